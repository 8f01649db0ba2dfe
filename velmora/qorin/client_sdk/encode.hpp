// The envelope of everything the client sends, with its text checked first.
//
// The manager's parser refuses a body whose text fields are not UTF-8, so such
// a message is refused here, before anything is queued or sent, with a
// ValueError naming the field ("PlaceBatchOrder.orders[1].instrument_id is not
// valid UTF-8"). Every string field is checked, nested and repeated ones
// included; `bytes` fields carry no text and are not.
#pragma once

#include <google/protobuf/message.h>

#include <string>

#include "velmora/protos/client_msg.hpp"

namespace velmora::qorin::client_sdk {

// Throws ValueError for the first string field of `message` that is not UTF-8.
void check_text_fields(const google::protobuf::Message& message);

template <class M>
[[nodiscard]] std::string encode(const M& message) {
  check_text_fields(message);
  return client_msg::serialize(message);
}

}  // namespace velmora::qorin::client_sdk
