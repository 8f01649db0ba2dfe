// The JSON text of an order's algorithm parameters as the store keeps it, and
// the reading back of the two members the order reports carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velmora/protos/node_msg.hpp"

namespace velmora::qorin::node_sdk::detail {

// One line, the eleven members in a fixed order, ", " between members and
// ": " after keys; texts JSON-escaped with every non-ASCII character as \uXXXX
// (lower-case hex, surrogate pairs beyond the basic plane); doubles in their
// shortest form (0.0, 1e-05) or the bare words NaN, Infinity, -Infinity.
[[nodiscard]] std::string algo_params_text(const node_msg::AlgoParams& params);

// `begin_time` and `end_time` of such a text when present, integral and not 0.
// The bare words NaN, Infinity and -Infinity outside strings read as null.
// Throws the JSON reader's error for text that is not JSON, TypeError for JSON
// that is not an object.
struct AlgoTimes {
  std::optional<std::int64_t> begin_time;
  std::optional<std::int64_t> end_time;
};
[[nodiscard]] AlgoTimes read_algo_times(std::string_view text);

}  // namespace velmora::qorin::node_sdk::detail
