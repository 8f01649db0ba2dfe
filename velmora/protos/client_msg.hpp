// The strategy-side codec: the `pb_client` family in the message envelope.
//
// Strategy-side code reaches the protocol through this one namespace: every
// class and top-level enum value of the `pb_client` schema (`client_msg::Ping`,
// `client_msg::MD_SNAPSHOT`), the type codes `MsgType`, the registry
// `MSG_TYPE_MAP` and the three codec operations. `deserialize` always yields a
// `pb_client` class; `serialize` frames a message of either family.
//
// All of it is constant after static initialisation and safe on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "pb_client/client.pb.h"
#include "velmora/protos/envelope.hpp"
#include "velmora/protos/msg_type_name.hpp"

namespace velmora::client_msg {

using namespace ::pb_client;  // NOLINT: the module exposes the whole schema

// The type codes of the strategy side, as plain integer constants: one for each
// row of client_msg_table.hpp, under the row's name.
struct MsgType {
  MsgType() = delete;
#define VELMORA_MSG_TYPE(code, name, Class) static constexpr std::int32_t name = code;
#include "velmora/protos/client_msg_table.hpp"
};

// Every constant of `MsgType` with its name, in code order.
[[nodiscard]] std::span<const protos::MsgTypeName> msg_type_names();

// Code -> `pb_client` class, one entry per `MsgType` constant.
extern const protos::TypeRegistry MSG_TYPE_MAP;

using protos::serialize;

// The decoding operations of envelope.hpp over `MSG_TYPE_MAP`.
//
// A new message of the class registered for `message_type`, parsed from the bare
// body `raw_message`.
[[nodiscard]] inline std::unique_ptr<google::protobuf::Message> parse_proto_message(
    std::int64_t message_type, std::string_view raw_message) {
  return protos::parse_proto_message(MSG_TYPE_MAP, message_type, raw_message);
}

// Decodes a whole envelope by its header's code, or, given `message_type`, the
// whole of `raw_response` as a body of that type.
[[nodiscard]] inline std::unique_ptr<google::protobuf::Message> deserialize(
    std::string_view raw_response) {
  return protos::deserialize(MSG_TYPE_MAP, raw_response);
}
[[nodiscard]] inline std::unique_ptr<google::protobuf::Message> deserialize(
    std::string_view raw_response, std::optional<std::int64_t> message_type) {
  return protos::deserialize(MSG_TYPE_MAP, raw_response, message_type);
}

}  // namespace velmora::client_msg
