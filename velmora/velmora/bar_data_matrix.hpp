// BarDataMatrix: one bar's values, one row per instrument and one column per
// indicator, factor, predictor or return id, NaN where a value is missing.
//
// A plain record: the constructor takes all six fields and checks nothing. The
// operations rely on, and do not test, these invariants: `data_matrix` has
// `instrument_ids.size()` rows and `cols.size()` columns; labels are distinct
// and none is "instrument_id" or "trade_time".
//
// Table form (`to_df`, `from_df`): a text column "instrument_id", one float64
// column per label (in code-point order of the labels in `to_df`), and
// "trade_time". Message form (`to_proto`, `from_proto`): `client_msg::BarMatrix`
// (type code 5099) with the cells as row-major little-endian doubles and the
// times as whole seconds in microseconds since the epoch.
//
// Cells are always doubles: `from_df` converts bool, integer and float32
// columns. A value; copying copies the matrix. Thread-safe as values are.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/date_time.hpp"
#include "velmora/core/table.hpp"
#include "velmora/protos/client_msg.hpp"

namespace velmora {

struct BarDataMatrix {
  using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

  BarDataMatrix(std::int64_t msg_sequence, DateTime trade_time, DateTime last_timestamp,
                std::vector<std::string> instrument_ids, std::vector<std::string> cols,
                Matrix data_matrix);

  std::int64_t msg_sequence;
  DateTime trade_time;
  DateTime last_timestamp;
  std::vector<std::string> instrument_ids;  // row labels
  std::vector<std::string> cols;            // column labels
  Matrix data_matrix;

  // "instrument_id", the labels in code-point order (f10 before f9) as float64
  // columns, then "trade_time" in the matrix's zone. ValueError when the label
  // or id count differs from the matrix's shape, or a label repeats or is
  // "instrument_id" or "trade_time".
  [[nodiscard]] Table to_df() const;

  // All NaN, sequence 0, both times `trade_time`; a zone-less `trade_time`
  // takes `timezone` with its wall clock kept (ValueError for an unknown name,
  // checked only then).
  [[nodiscard]] static BarDataMatrix get_empty_matrix(std::vector<std::string> instrument_ids,
                                                      std::vector<std::string> cols,
                                                      const DateTime& trade_time,
                                                      std::string_view timezone = "Asia/Shanghai");

  // The rows of `instrument_ids` and the columns of `cols` (empty: every column
  // of `df` but "instrument_id", in table order) filled from `df`. No rows:
  // `get_empty_matrix` with the default zone. Otherwise KeyError without an
  // "instrument_id" column; nulls, ids and labels the table lacks give NaN; of
  // several rows of one id the first counts; TypeError naming a label column
  // that holds no numbers. Both times are `trade_time` as given.
  [[nodiscard]] static BarDataMatrix from_df(std::vector<std::string> instrument_ids,
                                             std::vector<std::string> cols,
                                             const DateTime& trade_time, const Table& df);

  // Type 5099, the sequence, the times cut to whole seconds (a zone-less time
  // read in the process zone), the labels and the cells; `source` untouched.
  [[nodiscard]] client_msg::BarMatrix to_proto() const;

  // ValueError, before anything is allocated, unless `data_matrix` holds
  // exactly 8 x rows x columns bytes. Times become zone-less wall-clock times
  // of the process zone, exact to the microsecond.
  [[nodiscard]] static BarDataMatrix from_proto(const client_msg::BarMatrix& proto_msg);
};

}  // namespace velmora
