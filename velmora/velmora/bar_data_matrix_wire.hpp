// BarDataMatrix straight to and from its message envelope, for the matrix
// streams, with no `BarMatrix` message in between: written, the cells are sent
// from the matrix itself; read from a whole entry, they are copied once into
// the matrix (long entries of a stream read have their cells received into the
// matrix instead: matrix_landing.hpp). Both give what the message form gives (`to_proto` and
// `client_msg::serialize`; `client_msg::deserialize` and `from_proto`), byte
// for byte and value for value.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/protos/bar_matrix_wire.hpp"
#include "velmora/velmora/bar_data_matrix.hpp"

namespace velmora {

// An envelope in two pieces: everything up to the cells, then the cells where
// they lie. Valid while the matrix lives and is not changed.
struct EnvelopePieces {
  std::string head;
  std::string_view cells;

  [[nodiscard]] std::array<std::string_view, 2> pieces() const noexcept { return {head, cells}; }
};

// `client_msg::serialize(matrix.to_proto())` as pieces, with the same errors.
[[nodiscard]] EnvelopePieces matrix_envelope(const BarDataMatrix& matrix);

// `from_proto` of a `BarMatrix` body when the body has the layout an encoder
// writes and its cells fit its labels; nothing otherwise, and the caller takes
// protobuf's road, which then decides (the errors included).
[[nodiscard]] std::optional<BarDataMatrix> matrix_from_body(std::string_view body);

// The matrix `from_body` makes of `fields` with cells of `cells_size` bytes,
// its cells not yet set; nothing unless they fit its labels.
[[nodiscard]] std::optional<BarDataMatrix> matrix_for_fields(
    const client_msg::BarMatrixFields& fields, std::size_t cells_size);

}  // namespace velmora
