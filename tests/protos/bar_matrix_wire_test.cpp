// The BarMatrix body without the protobuf runtime: what the reader takes
// equals protobuf's parse, what it leaves is every other layout, and the
// writer's fields follow the serialised scalars byte for byte.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/protos/bytes.hpp"
#include "velmora/protos/bar_matrix_wire.hpp"
#include "velmora/protos/client_msg.hpp"

namespace {

using velmora::client_msg::BarMatrix;
using velmora::client_msg::read_bar_matrix;
using velmora::testing::hex_bytes;
using Strings = std::vector<std::string>;

std::vector<BarMatrix> messages() {
  std::vector<BarMatrix> out(1);  // all defaults: the empty body
  BarMatrix m;
  m.set_msg_type(5099);
  m.set_msg_sequence(-3);  // ten-byte varints
  m.set_trade_time(1'704'418'200'000'000);
  m.set_last_timestamp(-1);
  m.set_source(BarMatrix::FACTOR);
  m.add_instrument_ids("600519.XSHG");
  m.add_instrument_ids("");
  m.add_instrument_ids(std::string(300, 'x'));  // a two-byte length
  m.add_cols("因子");
  m.set_data_matrix(std::string(24, '\x7f'));
  out.push_back(m);
  m.set_msg_type(-1);
  m.clear_instrument_ids();
  m.clear_data_matrix();
  out.push_back(m);
  return out;
}

TEST(BarMatrixWire, ReadsWhatProtobufWritesAsProtobufParsesIt) {
  for (const BarMatrix& message : messages()) {
    const std::string body = message.SerializeAsString();
    const auto fields = read_bar_matrix(body);
    ASSERT_TRUE(fields) << message.ShortDebugString();
    EXPECT_EQ(fields->msg_type, message.msg_type());
    EXPECT_EQ(fields->msg_sequence, message.msg_sequence());
    EXPECT_EQ(fields->trade_time, message.trade_time());
    EXPECT_EQ(fields->last_timestamp, message.last_timestamp());
    EXPECT_EQ(fields->source, message.source());
    EXPECT_EQ(Strings(fields->instrument_ids.begin(), fields->instrument_ids.end()),
              Strings(message.instrument_ids().begin(), message.instrument_ids().end()));
    EXPECT_EQ(Strings(fields->cols.begin(), fields->cols.end()),
              Strings(message.cols().begin(), message.cols().end()));
    EXPECT_EQ(fields->data_matrix, message.data_matrix());

    // The scalars through protobuf, the labels by hand, then the cells: the same bytes.
    BarMatrix head = message;
    head.clear_instrument_ids();
    head.clear_cols();
    head.clear_data_matrix();
    const Strings ids(message.instrument_ids().begin(), message.instrument_ids().end());
    const Strings cols(message.cols().begin(), message.cols().end());
    std::string written = head.SerializeAsString();
    const std::size_t at = written.size();
    written.resize(
        at + velmora::client_msg::bar_matrix_labels_size(ids, cols, message.data_matrix().size()));
    char* end = velmora::client_msg::write_bar_matrix_labels(written.data() + at, ids, cols,
                                                             message.data_matrix().size());
    EXPECT_EQ(end, written.data() + written.size());
    EXPECT_EQ(written + message.data_matrix(), body);
  }
}

// Bodies in another layout, which protobuf may or may not take: the reader
// leaves each of them to protobuf.
TEST(BarMatrixWire, LeavesEveryOtherLayoutToProtobuf) {
  const std::vector<std::string> bodies = {
      "10 01 08 02",                          // msg_sequence before msg_type
      "08 01 08 02",                          // msg_type twice: protobuf keeps the last
      "30 01",                                // an unknown field
      "4a 01 61 42 01 62",                    // cols before instrument_ids
      "42 01 61 4a 01 62 42 01 63",           // instrument_ids in two runs
      "88 00 01",                             // a tag in a longer form than it needs
      "09 00 00 00 00 00 00 00 00",           // msg_type with another wire type
      "42 01 ff",                             // an id that is not UTF-8 (protobuf refuses it)
      "42 03 ed a0 80",                       // a surrogate
      "42 05 61",                             // a length beyond the body
      "10 ff ff ff ff ff ff ff ff ff ff 01",  // a varint of eleven bytes
      "52 00 52 00",                          // data_matrix twice
  };
  for (const std::string& hex : bodies) {
    EXPECT_FALSE(read_bar_matrix(hex_bytes(hex))) << hex;
  }
}

// A body's head, cut anywhere: short of the cells it waits, from them on it
// gives what the whole body reads as, up to the cells; without cells, or
// with a field after them, it is refused.
TEST(BarMatrixWire, ReadsTheHeadOfABodyCutAnywhere) {
  using velmora::client_msg::read_bar_matrix_head;
  using State = velmora::client_msg::BarMatrixHead::State;
  for (const BarMatrix& message : messages()) {
    const std::string body = message.SerializeAsString();
    const auto whole = read_bar_matrix(body);
    ASSERT_TRUE(whole);
    const std::size_t cells_at = body.size() - message.data_matrix().size();
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      const auto head = read_bar_matrix_head(std::string_view(body).substr(0, cut), body.size());
      if (message.data_matrix().empty()) {
        EXPECT_EQ(head.state, cut < body.size() ? State::incomplete : State::refused) << cut;
        continue;
      }
      if (cut < cells_at) {
        EXPECT_EQ(head.state, State::incomplete) << cut;
        continue;
      }
      ASSERT_EQ(head.state, State::ready) << cut;
      EXPECT_EQ(head.cells_at, cells_at);
      EXPECT_EQ(head.fields.msg_sequence, whole->msg_sequence);
      EXPECT_EQ(head.fields.trade_time, whole->trade_time);
      EXPECT_EQ(head.fields.instrument_ids, whole->instrument_ids);
      EXPECT_EQ(head.fields.cols, whole->cols);
    }
  }
  const std::string cells = hex_bytes("52 08 00 00 00 00 00 00 f0 3f");
  const std::vector<std::pair<std::string, std::size_t>> refused = {
      {hex_bytes("42 01 61") + cells + hex_bytes("10 05"), 0},  // a field after the cells
      {hex_bytes("42 01 61") + cells, 2},                       // cells short of the body's end
      {hex_bytes("42 01 ff"), 20},                              // a label that is not UTF-8
      {hex_bytes("42 09 61"), 5},                               // a label beyond the body
      {hex_bytes("10 01 08 02"), 10},                           // out of number order
  };
  for (const auto& [bytes, more] : refused) {
    EXPECT_EQ(read_bar_matrix_head(bytes, bytes.size() + more).state, State::refused)
        << bytes.size();
  }
}

}  // namespace
