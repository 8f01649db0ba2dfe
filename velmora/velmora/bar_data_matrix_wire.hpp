// BarDataMatrix straight to and from its message envelope, for the matrix
// streams: the cells are copied once, between the matrix and the envelope's
// bytes, with no `BarMatrix` message in between. Both give what the message
// form gives (`to_proto` and `client_msg::serialize`; `client_msg::deserialize`
// and `from_proto`), byte for byte and value for value.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "velmora/velmora/bar_data_matrix.hpp"

namespace velmora {

// An encoded envelope in memory that nothing zero-filled first.
class EnvelopeBytes {
 public:
  EnvelopeBytes(std::unique_ptr<char[]> data, std::size_t size) noexcept
      : data_(std::move(data)), size_(size) {}
  [[nodiscard]] std::string_view view() const noexcept { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_;
};

// `client_msg::serialize(matrix.to_proto())`, with the same errors.
[[nodiscard]] EnvelopeBytes matrix_envelope(const BarDataMatrix& matrix);

// `from_proto` of a `BarMatrix` body when the body has the layout an encoder
// writes and its cells fit its labels; nothing otherwise, and the caller takes
// protobuf's road, which then decides (the errors included).
[[nodiscard]] std::optional<BarDataMatrix> matrix_from_body(std::string_view body);

}  // namespace velmora
