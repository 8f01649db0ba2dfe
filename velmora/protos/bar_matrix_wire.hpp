// The body of a `BarMatrix` read and written without the protobuf runtime, so
// that the megabytes of `data_matrix` are not copied into a message on the way.
//
// The reader takes only the layout an encoder writes: the fields in number
// order, each singular field at most once and each repeated one in a single
// run, every tag in its one-byte form with the schema's wire type, text fields
// valid UTF-8, no unknown field. A body in any other layout, valid or not, is
// left to protobuf's parse, whose verdict stands; on the bodies it takes, the
// reader yields exactly what protobuf's parse would.
//
// The writer writes the fields after `source` (instrument ids, labels, cells)
// as protobuf writes them, up to the cells' own bytes, which the caller sends
// from where they lie; they follow the serialised fields 1 to 5 directly,
// since protobuf writes fields in number order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::client_msg {

// A `BarMatrix` body's fields; the views point into the body.
struct BarMatrixFields {
  std::int32_t msg_type = 0;
  std::int64_t msg_sequence = 0;
  std::int64_t trade_time = 0;
  std::int64_t last_timestamp = 0;
  std::int32_t source = 0;
  std::vector<std::string_view> instrument_ids;
  std::vector<std::string_view> cols;
  std::string_view data_matrix;
};

// The fields of `body` when it has the layout above; nothing otherwise.
[[nodiscard]] std::optional<BarMatrixFields> read_bar_matrix(std::string_view body);

// What the first bytes of a body tell of it, for a reader that wants to place
// the cells before they arrive.
struct BarMatrixHead {
  enum class State {
    incomplete,  // the bytes end before the cells begin
    refused,     // no body of that size starting so is read with its cells last
    ready,       // `fields` (without the cells) and where the cells begin
  };
  State state = State::incomplete;
  BarMatrixFields fields;
  std::size_t cells_at = 0;  // the cells are the body's bytes from here to its end
};

// From the first bytes `head` of a body of `body_size` bytes. When ready, every
// body of that size starting with those bytes reads (read_bar_matrix) as
// `fields` with the cells from `cells_at` on; bodies without cells, or whose
// cells are not their last field, are refused.
[[nodiscard]] BarMatrixHead read_bar_matrix_head(std::string_view head, std::size_t body_size);

// The size of fields 8 and 9 and of the tag and length of field 10, which
// protobuf leaves out for no cells.
[[nodiscard]] std::size_t bar_matrix_labels_size(std::span<const std::string> instrument_ids,
                                                 std::span<const std::string> cols,
                                                 std::size_t data_size);

// Writes those bytes at `out`; returns their end, where `data_size` bytes of
// cells follow.
char* write_bar_matrix_labels(char* out, std::span<const std::string> instrument_ids,
                              std::span<const std::string> cols, std::size_t data_size);

}  // namespace velmora::client_msg
