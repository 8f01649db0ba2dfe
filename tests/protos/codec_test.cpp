// The message envelope as both codecs write and read it.
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <typeinfo>

#include "tests/protos/bytes.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/protos/client_msg.hpp"
#include "velmora/protos/errors.hpp"
#include "velmora/protos/node_msg.hpp"

namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using velmora::testing::header_only;
using velmora::testing::hex_bytes;
using velmora::testing::to_hex;
namespace client_msg = velmora::client_msg;
namespace node_msg = velmora::node_msg;

// The text of the general error `fn` raises; fails if it raises another kind.
std::string unregistered_text(const std::function<void()>& fn) {
  // The exceptions caught here are velmora::Exception and classes derived from it. Anything else
  // passes through to the test framework, which reports it as a failure of the calling test.
  try {
    fn();
  } catch (const velmora::Exception& e) {
    // typeid on a reference gives the dynamic type, so a derived error such as DecodeError is
    // caught but still fails this check. The expectation is not fatal, and the text is returned
    // for the caller to compare as well.
    EXPECT_EQ(typeid(e), typeid(velmora::Exception)) << e.what();
    return e.what();
  }
  // Reached when `fn` returns normally. The empty string returned next also differs from the text
  // the callers expect, so the failure shows up at both places.
  ADD_FAILURE() << "no error raised";
  return {};
}

// The reference points into the object that `message` owns. Calling it on a temporary works within
// one full expression, as in `as<M>(deserialize(...)).msg_type()`, but the reference must not be
// kept after that.
template <class M>
const M& as(const std::unique_ptr<Message>& message) {
  // A wrong class is first recorded here without stopping. The cast below then throws
  // std::bad_cast, because a reference cast has no null result to give.
  EXPECT_EQ(message->GetDescriptor(), M::descriptor());
  return dynamic_cast<const M&>(*message);
}

TEST(Envelope, GoldenEncodingsBothWays) {
  client_msg::Ping ping;
  ping.set_msg_type(client_msg::MsgType::ping);
  // Copied after the type is set, so both pings carry type 2 and differ only in the sequence
  // number.
  client_msg::Ping ping_seq = ping;
  ping_seq.set_msg_sequence(5);
  client_msg::BarMatrix matrix;
  matrix.set_msg_type(client_msg::MsgType::bar_matrix);
  node_msg::Ping node_ping;
  node_msg::PlaceOrder order;
  order.set_msg_type(node_msg::MsgType::place_order);
  order.set_cl_order_id("A");
  order.set_order_qty(300);

  // `message` borrows a local of the test. `client_side` picks the decoder, since the two Ping
  // rows have identical bytes and nothing in the encoding tells the families apart.
  struct Row {
    const Message* message;
    const char* hex;
    bool client_side;
  };
  // The rows hold pointers, so what counts is that the type is set before the loop serializes the
  // message.
  node_ping.set_msg_type(node_msg::MsgType::ping);
  // The first four bytes count header plus body, the next four are the type code, both big-endian.
  // For the order, 0x12 is 18, 8 of header and 10 of body. In the body, 08 D1 0F is field 1 with
  // 2001 (0x51 + 15 * 128), 2A 01 41 is "A" in field 5, and F0 01 AC 02 is field 30 with 300 (44 +
  // 2 * 128).
  const Row rows[] = {
      {&ping, "00 00 00 0A 00 00 00 02 08 02", true},
      {&ping_seq, "00 00 00 0C 00 00 00 02 08 02 10 05", true},
      {&matrix, "00 00 00 0B 00 00 13 EB 08 EB 27", true},
      {&node_ping, "00 00 00 0A 00 00 00 02 08 02", false},
      {&order, "00 00 00 12 00 00 07 D1 08 D1 0F 2A 01 41 F0 01 AC 02", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message->GetDescriptor()->full_name());
    const std::string golden = hex_bytes(row.hex);
    // The reflection path (any message) and the typed path give the same bytes.
    EXPECT_EQ(to_hex(velmora::protos::serialize(*row.message)), to_hex(golden));
    // The static type here is Message, so this call cannot select an overload for a concrete
    // class. The typed calls are made after the loop.
    EXPECT_EQ(to_hex(client_msg::serialize(*row.message)), to_hex(golden));
    EXPECT_EQ(to_hex(node_msg::serialize(*row.message)), to_hex(golden));
    auto decoded =
        row.client_side ? client_msg::deserialize(golden) : node_msg::deserialize(golden);
    // Equals needs both messages to have the same descriptor, so a wrong `client_side` in a row
    // would break the comparison itself.
    EXPECT_TRUE(MessageDifferencer::Equals(*decoded, *row.message));
  }
  EXPECT_EQ(to_hex(client_msg::serialize(ping_seq)),
            "00 00 00 0C 00 00 00 02 08 02 10 05");  // typed path
  EXPECT_EQ(to_hex(node_msg::serialize(order)), to_hex(client_msg::serialize(order)));
}

// proto3 does not write a scalar field that holds its default. The body is therefore empty, the
// length is 8 and the code is 0, which neither family registers.
TEST(Envelope, UnsetMsgTypeIsFramedButDoesNotDecode) {
  EXPECT_EQ(to_hex(client_msg::serialize(client_msg::Ping{})), "00 00 00 08 00 00 00 00");
  EXPECT_EQ(to_hex(node_msg::serialize(node_msg::LoginReq{})), "00 00 00 08 00 00 00 00");
  EXPECT_EQ(
      unregistered_text([] { (void)client_msg::deserialize(hex_bytes("00000008 00000000")); }),
      "message type 0 not registered");
  EXPECT_EQ(unregistered_text([] { (void)node_msg::deserialize(hex_bytes("00000008 00000000")); }),
            "message type 0 not registered");
}

// The header's code picks the class and nothing else: it is never written into
// the message nor compared with the body's msg_type, and the length is never read.
TEST(Envelope, DecoderTrustsOnlyTheHeaderCodeAndTheUnitsEnd) {
  // The header says 2 while the body is empty, so the class is Ping but its field keeps the
  // default 0.
  const auto empty = client_msg::deserialize(hex_bytes("00 00 00 08 00 00 00 02"));
  EXPECT_EQ(as<client_msg::Ping>(empty).msg_type(), 0);
  EXPECT_EQ(
      as<node_msg::Ping>(node_msg::deserialize(hex_bytes("00 00 00 08 00 00 00 02"))).msg_type(),
      0);
  // The header's 2 selects Ping and the body's 08 03 sets the field to 3; both stand side by side
  // without an error.
  EXPECT_EQ(
      as<client_msg::Ping>(client_msg::deserialize(hex_bytes("0000000A 00000002 0803"))).msg_type(),
      3);
  // The real envelope is 12 bytes long. Lengths of zero, far too much and too little all give the
  // same message.
  for (const char* length : {"00 00 00 00", "FF FF FF FF", "00 00 00 01"}) {
    const auto ping = client_msg::deserialize(hex_bytes(length) + hex_bytes("00000002 0802 1005"));
    EXPECT_EQ(as<client_msg::Ping>(ping).msg_sequence(), 5) << length;
  }
  // Two envelopes in one unit are one body: the second header is no valid field.
  const std::string twice = hex_bytes("0000000A 00000002 0802 0000000A 00000002 0802");
  EXPECT_THROW((void)client_msg::deserialize(twice), velmora::protos::DecodeError);
}

TEST(Envelope, ShortBuffersDecodeWithZerosForMissingHeaderBytes) {
  struct Row {
    const char* hex;
    std::uint32_t code;
  };
  // Present bytes keep their places from the top, so a lone 05 gives 0x05000000. The row ending in
  // 00 02 gives 131072; if the bytes were packed to the low end instead, it would be 2 and decode
  // as a ping.
  const Row rows[] = {
      {"", 0},
      {"02", 0},
      {"00 00 00 0A", 0},
      {"00 00 00 0A 05", 0x05000000},
      {"00 00 00 0A 00 02", 0x00020000},
      {"00 00 00 0A 00 00 02", 0x00000200},
      {"FF FF FF FF 00 00 00", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.hex);
    const std::string raw = hex_bytes(row.hex);
    EXPECT_EQ(velmora::protos::envelope_type_code(raw), row.code);
    // With fewer than eight bytes there is nothing after the header, so the body is empty instead
    // of running past the end.
    EXPECT_TRUE(velmora::protos::envelope_body(raw).empty());
    const std::string text = "message type " + std::to_string(row.code) + " not registered";
    EXPECT_EQ(unregistered_text([&] { (void)client_msg::deserialize(raw); }), text);
    EXPECT_EQ(unregistered_text([&] { (void)node_msg::deserialize(raw); }), text);
  }
}

TEST(Envelope, UnregisteredCodesAreNamedInDecimal) {
  // The header code is unsigned: FFFFFFFF is reported as 4294967295, not as -1.
  EXPECT_EQ(
      unregistered_text([] { (void)client_msg::deserialize(hex_bytes("0000000A FFFFFFFF")); }),
      "message type 4294967295 not registered");
  EXPECT_EQ(unregistered_text([] { (void)node_msg::deserialize(hex_bytes("0000000A FFFFFFFF")); }),
            "message type 4294967295 not registered");
  // An explicit code is signed and replaces the header, so this two-byte buffer is not read for a
  // code at all.
  EXPECT_EQ(unregistered_text([] { (void)client_msg::deserialize(hex_bytes("0802"), -5); }),
            "message type -5 not registered");
  // The node family lists a name for 6014 but no class, and a name alone does not make a code
  // decodable.
  EXPECT_EQ(unregistered_text([] { (void)node_msg::parse_proto_message(6014, ""); }),
            "message type 6014 not registered");
  // The full 64-bit value appears in the text. Cut down to 32 bits it would have become 0.
  EXPECT_EQ(unregistered_text([] { (void)client_msg::parse_proto_message(INT64_MIN, ""); }),
            "message type -9223372036854775808 not registered");
  // An explicit code, 0 included, overrides a perfectly good header.
  EXPECT_EQ(unregistered_text(
                [] { (void)client_msg::deserialize(hex_bytes("0000000A 00000002 0802"), 0); }),
            "message type 0 not registered");
}

TEST(Envelope, ExplicitTypeMakesTheWholeBufferTheBody) {
  EXPECT_EQ(as<client_msg::Ping>(client_msg::deserialize(hex_bytes("08 02"), 2)).msg_type(), 2);
  EXPECT_EQ(as<node_msg::Ping>(node_msg::deserialize(hex_bytes("08 02"), 2)).msg_type(), 2);
  // 18 is the tag of field 3 as a varint and 03 its value, hence the status of 3.
  const auto pong = client_msg::parse_proto_message(client_msg::MsgType::pong, hex_bytes("1803"));
  EXPECT_EQ(as<client_msg::Pong>(pong).status(), 3);
  // A whole envelope given this way is not stripped: its header is parsed too.
  EXPECT_THROW((void)client_msg::deserialize(hex_bytes("0000000A 00000002 0802"), 2),
               velmora::protos::DecodeError);
}

TEST(Envelope, CorruptBodiesRaiseADecodeErrorOfTheirOwn) {
  // In order: a tag without a value, a length-delimited field without its length, a field claiming
  // five bytes with one present, field number 0, and a varint of eleven bytes where ten is the
  // limit.
  for (const char* body : {"08", "0A", "12 05 41", "00", "08 FF FF FF FF FF FF FF FF FF FF 01"}) {
    SCOPED_TRACE(body);
    const std::string raw = hex_bytes("00000000 00000002") + hex_bytes(body);
    try {
      (void)client_msg::deserialize(raw);
      ADD_FAILURE() << "decoded";
    } catch (const velmora::protos::DecodeError& e) {
      EXPECT_EQ(std::string(e.what()).find("not registered"), std::string::npos);
      EXPECT_EQ(std::string(e.what()), "the message body does not decode as 'pb_client.Ping'");
    }
    EXPECT_THROW((void)node_msg::deserialize(raw), velmora::Exception);
  }
  // proto3 text fields must be UTF-8; the runtime refuses the body otherwise.
  EXPECT_THROW((void)client_msg::deserialize(hex_bytes("0000000B 0000270F 12 01 FF")),
               velmora::protos::DecodeError);
}

// A peer's bad text is the caller's news (the DecodeError), not a line on the
// process's stderr; the runtime's other reports still get through.
TEST(Envelope, RefusedTextFieldsWriteNothingToStderr) {
  // 0x270F is 9999, the error message in both families, so one buffer serves both decoders. FF can
  // never occur in UTF-8.
  const std::string bad_text = hex_bytes("0000000B 0000270F 12 01 FF");
  // OrderEvent's nested Order with cl_order_id "\xC3(": field 3 on the strategy
  // side, 10 on the node side.
  const std::string bad_client_order = hex_bytes("00000000 000007DC 1A 04 12 02 C3 28");
  // The outer tags are 3 * 8 + 2 = 1A and 10 * 8 + 2 = 52. C3 opens a two-byte character, but 28
  // is not a continuation byte.
  const std::string bad_node_order = hex_bytes("00000000 000007DC 52 04 12 02 C3 28");
  ::testing::internal::CaptureStderr();
  EXPECT_THROW((void)client_msg::deserialize(bad_text), velmora::protos::DecodeError);
  EXPECT_THROW((void)node_msg::deserialize(bad_text), velmora::protos::DecodeError);
  EXPECT_THROW((void)client_msg::deserialize(bad_client_order), velmora::protos::DecodeError);
  EXPECT_THROW((void)node_msg::deserialize(bad_node_order), velmora::protos::DecodeError);
  // Reading the captured text also ends the capture, which has to happen before the next one
  // starts.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  client_msg::Ping ping;
  // A word is no value for an integer field, so the parser reports an error that names the message
  // type. This shows that stderr reporting has not been switched off for the whole process.
  EXPECT_FALSE(google::protobuf::TextFormat::ParseFromString("msg_type: oops", &ping));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("pb_client.Ping"), std::string::npos);
}

TEST(Envelope, EncodingRefusesMessagesWithoutAnUnsignedMsgType) {
  client_msg::Ping negative;
  negative.set_msg_type(-1);
  EXPECT_THROW((void)client_msg::serialize(negative), velmora::ValueError);
  // The cast sends the same message down the reflection path, which has to refuse it too.
  EXPECT_THROW((void)client_msg::serialize(static_cast<const Message&>(negative)),
               velmora::ValueError);
  node_msg::Ping node_negative;
  node_negative.set_msg_type(INT32_MIN);
  EXPECT_THROW((void)node_msg::serialize(node_negative), velmora::ValueError);
  // Records that never travel alone have no msg_type to frame them by.
  EXPECT_THROW((void)client_msg::serialize(client_msg::UserInfo{}), velmora::ValueError);
  EXPECT_THROW((void)node_msg::serialize(node_msg::Order{}), velmora::ValueError);
  // The code fills four bytes: 1 << 32 is one too large, while 0xFFFFFFFF below is the largest
  // that fits. The code comes from the argument, so the ping's unset type does not matter.
  EXPECT_THROW((void)velmora::protos::encode_envelope(client_msg::Ping{}, 1LL << 32),
               velmora::ValueError);
  EXPECT_EQ(to_hex(velmora::protos::encode_envelope(client_msg::Ping{}, 0xFFFFFFFFLL)),
            "00 00 00 08 FF FF FF FF");
}

TEST(Envelope, FamiliesFrameAlikeButDecodeIntoTheirOwnClasses) {
  node_msg::OrderEvent event;
  event.set_msg_type(node_msg::MsgType::order_event);
  event.set_node_name("node-1");
  event.mutable_order()->set_cl_order_id("c1");
  const std::string raw = node_msg::serialize(event);
  EXPECT_EQ(raw, client_msg::serialize(event));
  // Just the class is checked on this side. The nested order has field number 10 in the node
  // family and 3 in the client family, so equal contents cannot be expected.
  EXPECT_EQ(client_msg::deserialize(raw)->GetDescriptor()->full_name(), "pb_client.OrderEvent");
  EXPECT_EQ(node_msg::deserialize(raw)->GetDescriptor()->full_name(), "biz.msg.OrderEvent");
  EXPECT_TRUE(MessageDifferencer::Equals(*node_msg::deserialize(raw), event));
}

TEST(Envelope, EveryDecodeYieldsANewMessage) {
  const std::string raw = header_only(client_msg::MsgType::ping);
  auto first = client_msg::deserialize(raw);
  auto second = client_msg::deserialize(raw);
  EXPECT_NE(first.get(), second.get());
  // Changing one result must reach neither the other result nor the class's shared default
  // instance, which would leak values into later messages.
  dynamic_cast<client_msg::Ping&>(*first).set_msg_sequence(9);
  EXPECT_EQ(dynamic_cast<client_msg::Ping&>(*second).msg_sequence(), 0);
  EXPECT_EQ(client_msg::Ping::default_instance().msg_sequence(), 0);
}

}  // namespace
