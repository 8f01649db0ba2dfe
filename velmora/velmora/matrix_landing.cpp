/*
 * Takes the cells of a matrix string into a BarDataMatrix while the reply is still arriving, and
 * hands that matrix over afterwards. place() reads the labels, makes a matrix to fit them and
 * stores it in landed_ with the address and size of the kept head. claim() finds it again by that
 * same address and size, so the head bytes must not move between the two calls.
 */
#include "velmora/velmora/matrix_landing.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "velmora/protos/bar_matrix_wire.hpp"
#include "velmora/protos/client_msg.hpp"
#include "velmora/protos/envelope.hpp"
#include "velmora/velmora/bar_data_matrix_wire.hpp"

namespace velmora {

// The cells' memory must stay where the reader puts bytes as `landed_` grows.
static_assert(std::is_nothrow_move_constructible_v<BarDataMatrix>);

redis::BulkTarget::Decision MatrixLanding::place(std::string_view head, std::size_t length) {
  using Kind = Decision::Kind;
  if (head.size() < protos::kEnvelopeHeaderSize) return {Kind::wait};
  if (protos::envelope_type_code(head) != client_msg::MsgType::bar_matrix) return {Kind::decline};
  const std::size_t body_size = length - protos::kEnvelopeHeaderSize;
  const client_msg::BarMatrixHead read =
      client_msg::read_bar_matrix_head(protos::envelope_body(head), body_size);
  if (read.state == client_msg::BarMatrixHead::State::incomplete) return {Kind::wait};
  if (read.state == client_msg::BarMatrixHead::State::refused) return {Kind::decline};
  const std::size_t cells = body_size - read.cells_at;
  std::optional<BarDataMatrix> matrix = matrix_for_fields(read.fields, cells);
  // Cells that do not fit are the usual decoding's to refuse.
  if (!matrix || cells == 0) return {Kind::decline};
  // cells_at counts from the body's start, so the header size is added to get the offset in the
  // whole string.
  const std::size_t kept = protos::kEnvelopeHeaderSize + read.cells_at;
  landed_.push_back({head.data(), kept, std::move(*matrix)});
  // The pointer is taken after the move into landed_, from the stored matrix.
  return {Kind::take, kept, reinterpret_cast<char*>(landed_.back().matrix.data_matrix.data())};
}

std::optional<BarDataMatrix> MatrixLanding::claim(std::string_view data) {
  const auto it = std::find_if(landed_.begin(), landed_.end(), [data](const Landed& landed) {
    return landed.head == data.data() && landed.kept == data.size();
  });
  if (it == landed_.end()) return std::nullopt;
  std::optional<BarDataMatrix> out(std::move(it->matrix));
  // The entry goes with its matrix, so a second claim for the same head finds nothing.
  landed_.erase(it);
  return out;
}

}  // namespace velmora
