// The strategy client's own settings record and its queue channels; its errors
// (errors.hpp) come with it.
//
//   client_sdk::Setting setting{.user_id = "u1", .password = secret, .strategy_id = 7,
//                               .interval = 1000, .quote_sub_url = "tcp://…:9001",
//                               .event_sub_url = "tcp://…:9002",
//                               .client_dealer_url = "tcp://…:9003"};
//
// Every field is required. The record is separate from the research `Setting`;
// the client keeps it as given and never logs `password`.
#pragma once

#include <cstdint>
#include <string>

#include "velmora/core/required.hpp"
#include "velmora/qorin/client_sdk/errors.hpp"

namespace velmora::qorin::client_sdk {

struct Setting {
  Required<std::string> user_id;
  Required<std::string> password;
  Required<std::int64_t> strategy_id;
  Required<std::int64_t> interval;  // period of `calc`, milliseconds
  Required<std::string> quote_sub_url;
  Required<std::string> event_sub_url;
  Required<std::string> client_dealer_url;
};

// The tag of an outgoing-queue entry: `Query` leaves on the client socket,
// `Subscribe` on the quote socket; the worker drops the others.
enum class ChannelType : int { Subscribe = 1, Quote = 3, Query = 4, Reply = 5, Event = 6 };

}  // namespace velmora::qorin::client_sdk
