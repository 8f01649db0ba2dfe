// The node-side codec: the `biz.msg` family in the message envelope.
//
// A trading node reaches the protocol through this one namespace: every class of
// the eight node-side schema files (`node_msg::PlaceOrder`, and those of
// `biz.msg.management` such as `node_msg::QryInstrumentReq`), the type codes
// `MsgType`, the registry `MSG_TYPE_MAP` and the three codec operations.
// `deserialize` always yields a node-side class; `serialize` frames a message of
// either family.
//
// All of it is constant after static initialisation and safe on any thread.
#pragma once

#include <cstdint>
#include <span>

#include "biz/msg/common.pb.h"
#include "biz/msg/management.pb.h"
#include "biz/msg/position.pb.h"
#include "biz/msg/query.pb.h"
#include "biz/msg/quote.pb.h"
#include "biz/msg/signal.pb.h"
#include "biz/msg/strategy.pb.h"
#include "biz/msg/trade.pb.h"
#include "velmora/protos/envelope.hpp"
#include "velmora/protos/message_family.hpp"
#include "velmora/protos/msg_type_name.hpp"

namespace velmora::node_msg {

// The module exposes the whole node-side schema; no two files define a
// top-level name twice, so the two packages do not collide.
using namespace ::biz::msg;              // NOLINT
using namespace ::biz::msg::management;  // NOLINT

// The type codes of the node side, as plain integer constants: one for each row
// of node_msg_table.hpp, under the row's name. Not all of them are registered
// (see `MSG_TYPE_MAP`).
struct MsgType {
  MsgType() = delete;
#define VELMORA_MSG_TYPE(code, name, Class) static constexpr std::int32_t name = code;
#define VELMORA_UNREGISTERED_MSG_TYPE(code, name) static constexpr std::int32_t name = code;
#include "velmora/protos/node_msg_table.hpp"
};

// Every constant of `MsgType` with its name, in code order.
[[nodiscard]] std::span<const protos::MsgTypeName> msg_type_names();

// Code -> node-side class for the 72 codes a node decodes; the other codes of
// `MsgType` (5009, 2902, 2903 and 2911 among them) stay unregistered.
extern const protos::TypeRegistry MSG_TYPE_MAP;

using protos::serialize;

// The decoding operations over `MSG_TYPE_MAP` (see message_family.hpp):
// `parse_proto_message(message_type, raw_message)` and
// `deserialize(raw_response)` / `deserialize(raw_response, message_type)`.
inline constexpr protos::ParseProtoMessage<MSG_TYPE_MAP> parse_proto_message{};
inline constexpr protos::Deserialize<MSG_TYPE_MAP> deserialize{};

}  // namespace velmora::node_msg
