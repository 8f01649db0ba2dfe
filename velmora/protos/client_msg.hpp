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
#include <span>

#include "pb_client/client.pb.h"
#include "velmora/protos/envelope.hpp"
#include "velmora/protos/message_family.hpp"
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

// The decoding operations over `MSG_TYPE_MAP` (see message_family.hpp):
// `parse_proto_message(message_type, raw_message)` and
// `deserialize(raw_response)` / `deserialize(raw_response, message_type)`.
inline constexpr protos::ParseProtoMessage<MSG_TYPE_MAP> parse_proto_message{};
inline constexpr protos::Deserialize<MSG_TYPE_MAP> deserialize{};

}  // namespace velmora::client_msg
