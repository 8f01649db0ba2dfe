/*
 * Converts between a matrix and its envelope bytes while copying the cells as little as possible.
 * Writing builds the header, scalar fields and labels in one string and leaves the cells as a view
 * of the matrix; reading sizes a matrix from the parsed labels and then copies the cells in. Input
 * the direct path does not handle goes to the protobuf message when writing and gives an empty
 * optional when reading. Scalar fields pass through `to_proto` and `from_proto` in both
 * directions, so the time rules live in one place.
 */
#include "velmora/velmora/bar_data_matrix_wire.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/utf8.hpp"
#include "velmora/protos/client_msg.hpp"

namespace velmora {
namespace {

bool all_utf8(const std::vector<std::string>& texts) {
  return std::all_of(texts.begin(), texts.end(),
                     [](const std::string& text) { return valid_utf8(text); });
}

}  // namespace

EnvelopePieces matrix_envelope(const BarDataMatrix& matrix) {
  // The scalar fields are the message form's own: the times cut as `to_proto`
  // cuts them.
  const BarDataMatrix scalars(matrix.msg_sequence, matrix.trade_time, matrix.last_timestamp, {}, {},
                              {});
  // Built without labels or cells, so its size and bytes cover the scalar fields alone.
  const client_msg::BarMatrix head = scalars.to_proto();
  const std::string_view cells(
      reinterpret_cast<const char*>(matrix.data_matrix.data()),
      static_cast<std::size_t>(matrix.data_matrix.size()) * sizeof(double));
  const std::size_t scalars_size = head.ByteSizeLong();
  const std::size_t labels_size =
      client_msg::bar_matrix_labels_size(matrix.instrument_ids, matrix.cols, cells.size());
  const std::size_t body_size = scalars_size + labels_size + cells.size();
  // Labels that are not UTF-8 and bodies beyond 2 GiB: what protobuf says of them.
  if (body_size > static_cast<std::size_t>(INT_MAX) || !all_utf8(matrix.instrument_ids) ||
      !all_utf8(matrix.cols)) {
    // Here the first piece holds the whole envelope and the second is empty, so a caller that
    // sends both pieces in order needs no special case.
    return {client_msg::serialize(matrix.to_proto()), {}};
  }
  // Sized exactly, since the writers below fill it through a raw pointer. The cells are not part
  // of it, yet the length in the header counts them.
  EnvelopePieces out{std::string(protos::kEnvelopeHeaderSize + scalars_size + labels_size, '\0'),
                     cells};
  char* at = out.head.data();
  protos::write_envelope_header(at,
                                static_cast<std::uint32_t>(protos::kEnvelopeHeaderSize + body_size),
                                static_cast<std::uint32_t>(head.msg_type()));
  at += protos::kEnvelopeHeaderSize;
  if (!head.SerializeToArray(at, static_cast<int>(scalars_size))) {
    return {client_msg::serialize(matrix.to_proto()), {}};
  }
  // Takes the cell byte count because a protobuf bytes field states its length ahead of its
  // content, and that content is the second piece.
  client_msg::write_bar_matrix_labels(at + scalars_size, matrix.instrument_ids, matrix.cols,
                                      cells.size());
  return out;
}

std::optional<BarDataMatrix> matrix_for_fields(const client_msg::BarMatrixFields& fields,
                                               std::size_t cells_size) {
  const std::size_t rows = fields.instrument_ids.size();
  const std::size_t columns = fields.cols.size();
  std::size_t cells = 0;
  std::size_t expected = 0;
  // Two ids and three labels require a `cells_size` of 48. An overflow is treated like a mismatch.
  if (__builtin_mul_overflow(rows, columns, &cells) ||
      __builtin_mul_overflow(cells, sizeof(double), &expected) || cells_size != expected) {
    return std::nullopt;
  }
  // The sequence and the times go through `from_proto` itself, so that both
  // roads convert the times alike.
  client_msg::BarMatrix head;
  head.set_msg_sequence(fields.msg_sequence);
  head.set_trade_time(fields.trade_time);
  head.set_last_timestamp(fields.last_timestamp);
  // With no labels and no cells this passes the size check in `from_proto` as a 0 x 0 matrix;
  // labels and shape are set afterwards.
  BarDataMatrix matrix = BarDataMatrix::from_proto(head);
  matrix.instrument_ids.assign(fields.instrument_ids.begin(), fields.instrument_ids.end());
  matrix.cols.assign(fields.cols.begin(), fields.cols.end());
  // `resize` leaves the new cells uninitialised, so the caller must write all `cells_size` bytes
  // before the matrix is read.
  matrix.data_matrix.resize(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
  return matrix;
}

std::optional<BarDataMatrix> matrix_from_body(std::string_view body) {
  const std::optional<client_msg::BarMatrixFields> fields = client_msg::read_bar_matrix(body);
  if (!fields) return std::nullopt;
  std::optional<BarDataMatrix> matrix = matrix_for_fields(*fields, fields->data_matrix.size());
  // The copy fits because `matrix_for_fields` has already matched this byte count to the shape.
  if (matrix && !fields->data_matrix.empty()) {
    std::memcpy(matrix->data_matrix.data(), fields->data_matrix.data(), fields->data_matrix.size());
  }
  return matrix;
}

}  // namespace velmora
