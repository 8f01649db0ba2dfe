// How the request builders of BaseStrategy queue what they build: the one
// member template of the class, kept out of its public header together with
// the encoder it calls.
#pragma once

#include <string>

#include "velmora/core/uuid.hpp"
#include "velmora/qorin/client_sdk/base_strategy.hpp"
#include "velmora/qorin/client_sdk/encode.hpp"

namespace velmora::qorin::client_sdk {

template <class M>
std::string BaseStrategy::queue_request(ChannelType channel, M& request) {
  request.set_request_id(uuid1());
  hand_over(channel, encode(request));
  return request.request_id();
}

}  // namespace velmora::qorin::client_sdk
