// The decoding operations of one message family, bound to its registry.
//
// The strategy side (`client_msg`) and the node side (`node_msg`) differ only
// in their tables: each builds its type codes, their names and its registry
// from one table of rows (client_msg_table.hpp, node_msg_table.hpp), and
// exposes these operations under its own namespace as constant function
// objects of the types below:
//
//   inline constexpr protos::ParseProtoMessage<MSG_TYPE_MAP> parse_proto_message{};
//   inline constexpr protos::Deserialize<MSG_TYPE_MAP> deserialize{};
//
// The registry is a template argument, so a decode loads the body parser
// straight from the family's flat table by the type code.
//
// Stateless; safe on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "velmora/protos/envelope.hpp"

namespace velmora::protos {

// A new message of the class registered for `message_type`, parsed from the
// bare body `raw_message`.
template <const TypeRegistry& Registry>
struct ParseProtoMessage {
  [[nodiscard]] std::unique_ptr<google::protobuf::Message> operator()(
      std::int64_t message_type, std::string_view raw_message) const {
    return protos::parse_proto_message(Registry, message_type, raw_message);
  }
};

// Decodes a whole envelope by its header's code, or, given `message_type`, the
// whole of `raw_response` as a body of that type. The one-argument form is the
// hot path: an empty optional built at every call costs a store forwarding
// stall that is a third of a small message's decode.
template <const TypeRegistry& Registry>
struct Deserialize {
  [[nodiscard]] std::unique_ptr<google::protobuf::Message> operator()(
      std::string_view raw_response) const {
    return protos::deserialize(Registry, raw_response);
  }
  [[nodiscard]] std::unique_ptr<google::protobuf::Message> operator()(
      std::string_view raw_response, std::optional<std::int64_t> message_type) const {
    return protos::deserialize(Registry, raw_response, message_type);
  }
};

}  // namespace velmora::protos
