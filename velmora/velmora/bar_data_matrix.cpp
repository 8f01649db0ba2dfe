// BarDataMatrix: construction, the empty matrix and the message form.
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "velmora/core/errors.hpp"
#include "velmora/velmora/bar_data_matrix.hpp"

namespace velmora {
namespace {

// Cells travel as little-endian doubles; on such a host the matrix's own
// memory is the wire form and moves with one copy.
static_assert(std::endian::native == std::endian::little,
              "the matrix message form is copied as host memory");

// Both times of a message pass through here. Cutting toward zero drops the fraction after the
// epoch (1,900,000 becomes 1,000,000) but moves an earlier time forward: -1,500,000 becomes
// -1,000,000, not -2,000,000.
std::int64_t whole_seconds_micros(const DateTime& time) {
  // Integer division cuts toward zero, as the message form asks.
  return time.epoch_micros() / kMicrosPerSecond * kMicrosPerSecond;
}

// The message carries instants only, with no zone beside them, so the zone a matrix was built with
// does not survive a trip through `to_proto` and `from_proto`.
DateTime local_wall_time(std::int64_t epoch_micros) {
  return DateTime::from_instant_local(epoch_micros);
}

}  // namespace

// Parameters and members share their names: inside the parentheses each name is the parameter.
// Code added to the body would see the moved-from parameter unless it writes `this->`.
BarDataMatrix::BarDataMatrix(std::int64_t msg_sequence, DateTime trade_time,
                             DateTime last_timestamp, std::vector<std::string> instrument_ids,
                             std::vector<std::string> cols, Matrix data_matrix)
    : msg_sequence(msg_sequence),
      trade_time(std::move(trade_time)),
      last_timestamp(std::move(last_timestamp)),
      instrument_ids(std::move(instrument_ids)),
      cols(std::move(cols)),
      data_matrix(std::move(data_matrix)) {}

BarDataMatrix BarDataMatrix::get_empty_matrix(std::vector<std::string> instrument_ids,
                                              std::vector<std::string> cols,
                                              const DateTime& trade_time,
                                              std::string_view timezone) {
  DateTime time = trade_time;
  if (!time.is_aware()) {
    // An aware `trade_time` skips this branch, so its own zone wins and `timezone` is ignored,
    // even a misspelt one.
    check_zone(timezone);
    time = time.with_zone(std::string(timezone));
  }
  // Both counts are taken before the vectors are moved into the result below.
  const auto rows = static_cast<Eigen::Index>(instrument_ids.size());
  const auto columns = static_cast<Eigen::Index>(cols.size());
  Matrix cells = Matrix::Constant(rows, columns, std::numeric_limits<double>::quiet_NaN());
  // Copied on its own line because the order in which call arguments are evaluated is not fixed:
  // read inside the call, `time` might already have been moved from.
  DateTime last = time;
  return BarDataMatrix(0, std::move(time), std::move(last), std::move(instrument_ids),
                       std::move(cols), std::move(cells));
}

client_msg::BarMatrix BarDataMatrix::to_proto() const {
  client_msg::BarMatrix message;
  message.set_msg_type(client_msg::MsgType::bar_matrix);
  message.set_msg_sequence(msg_sequence);
  message.set_trade_time(whole_seconds_micros(trade_time));
  message.set_last_timestamp(whole_seconds_micros(last_timestamp));
  message.mutable_instrument_ids()->Reserve(static_cast<int>(instrument_ids.size()));
  for (const std::string& id : instrument_ids) message.add_instrument_ids(id);
  message.mutable_cols()->Reserve(static_cast<int>(cols.size()));
  for (const std::string& label : cols) message.add_cols(label);
  // Two rows of three columns give 6 x 8 = 48 bytes. The shape is not written as such; the reader
  // derives it from the two label counts.
  const auto bytes = static_cast<std::size_t>(data_matrix.size()) * sizeof(double);
  // Built in place and moved in: the cells are copied once.
  message.set_data_matrix(std::string(reinterpret_cast<const char*>(data_matrix.data()), bytes));
  return message;
}

BarDataMatrix BarDataMatrix::from_proto(const client_msg::BarMatrix& proto_msg) {
  const auto rows = static_cast<std::size_t>(proto_msg.instrument_ids_size());
  const auto columns = static_cast<std::size_t>(proto_msg.cols_size());
  const std::string& bytes = proto_msg.data_matrix();
  std::size_t cells = 0;
  std::size_t expected = 0;
  // The second product runs only if the first did not overflow. Without these checks a wrapped
  // product could equal the real byte count and let huge label counts through.
  const bool fits = !__builtin_mul_overflow(rows, columns, &cells) &&
                    !__builtin_mul_overflow(cells, sizeof(double), &expected);
  if (!fits || bytes.size() != expected) {
    throw ValueError("data_matrix holds " + std::to_string(bytes.size()) + " bytes, not 8 x " +
                     std::to_string(rows) + " x " + std::to_string(columns));
  }

  Matrix matrix(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
  // An empty matrix may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (expected != 0) std::memcpy(matrix.data(), bytes.data(), expected);

  std::vector<std::string> ids(proto_msg.instrument_ids().begin(),
                               proto_msg.instrument_ids().end());
  std::vector<std::string> labels(proto_msg.cols().begin(), proto_msg.cols().end());
  return BarDataMatrix(proto_msg.msg_sequence(), local_wall_time(proto_msg.trade_time()),
                       local_wall_time(proto_msg.last_timestamp()), std::move(ids),
                       std::move(labels), std::move(matrix));
}

}  // namespace velmora
