// The matrix builders: one warehouse query each, pivoted in one pass.
#include <algorithm>

#include "velmora/core/errors.hpp"
#include "velmora/velmora/calendar.hpp"
#include "velmora/velmora/long_to_matrix.hpp"
#include "velmora/velmora/velmora.hpp"

namespace velmora {

namespace {

// Shared last step of the single-time builders in this file. The id lists do double duty: each
// builder passes them to the query as filters and passes them here again, where they fix the order
// of rows and columns.
BarDataMatrix to_matrix(const Table& long_table, std::string_view id_column,
                        const std::vector<std::string>& instrument_ids,
                        const std::vector<std::string>& ids, const DateTime& trade_time,
                        const std::string& timezone) {
  // An empty result skips the pivot, which would look up columns and check their types even with
  // no rows to place. The empty matrix still carries the requested instruments and ids.
  if (long_table.num_rows() == 0) {
    return BarDataMatrix::get_empty_matrix(instrument_ids, ids, trade_time, timezone);
  }
  // With all_rows set, the empty row span is ignored and the whole table is pivoted.
  return detail::long_to_matrix(long_table, id_column, instrument_ids, ids, trade_time, {}, true);
}

}  // namespace

Calendar& Velmora::calendar() {
  // The lock is held through construction, including its warehouse read, so simultaneous first
  // callers wait for one load instead of each starting their own. If the constructor throws,
  // _calendar stays null and the next call tries again.
  const std::lock_guard lock(_calendar_mutex);
  if (!_calendar) _calendar = std::make_unique<Calendar>(*this);
  return *_calendar;
}

BarDataMatrix Velmora::get_indicator_matrix(const DateTime& trade_time,
                                            const std::vector<std::string>& indicators,
                                            const std::vector<std::string>& instrument_ids,
                                            std::int64_t expire_days, bool realtime) {
  // The window opens expire_days calendar days back, then moves to a trading day if it landed on
  // none. With Friday 2024-01-05 and Monday 2024-01-08 as adjacent trading days, a trade_time on
  // that Monday and expire_days = 1 give Sunday the 7th, so reading starts at midnight on Friday
  // the 5th.
  const Date day = calendar().get_latest_trade_date(trade_time.add_days(-expire_days).date());
  // The window can span several days, yet the pivot throws on a second row for the same instrument
  // and indicator. The read therefore has to yield at most one row per pair, which is what
  // use_last is passed for.
  const Table rows = starrocks().get_indicator_data(Calendar::date2datetime(day), trade_time,
                                                    {.indicators = indicators,
                                                     .instruments = instrument_ids,
                                                     .use_last = true,
                                                     .realtime = realtime});
  return to_matrix(rows, "indicator_id", instrument_ids, indicators, trade_time, setting.timezone);
}

BarDataMatrix Velmora::get_factor_matrix(const DateTime& trade_time,
                                         const std::vector<std::string>& factors,
                                         const std::vector<std::string>& instrument_ids) {
  // Start and end are the same instant, so there is no look-back here, unlike the indicator read.
  const Table rows = starrocks().get_factor_data(
      trade_time, trade_time, {.factors = factors, .instruments = instrument_ids});
  return to_matrix(rows, "factor_id", instrument_ids, factors, trade_time, setting.timezone);
}

BarDataMatrix Velmora::get_risk_factor_matrix(const std::string& version,
                                              const DateTime& trade_time,
                                              const std::vector<std::string>& factors,
                                              const std::vector<std::string>& instrument_ids) {
  const Table rows = starrocks().get_risk_factor_data(
      version, trade_time, trade_time, {.factors = factors, .instruments = instrument_ids});
  return to_matrix(rows, "factor_id", instrument_ids, factors, trade_time, setting.timezone);
}

BarDataMatrix Velmora::get_return_matrix(const DateTime& trade_time,
                                         const std::vector<std::string>& factors,
                                         const std::vector<std::string>& instrument_ids) {
  return get_return_matrix(trade_time, factors, instrument_ids, "forward");
}

BarDataMatrix Velmora::get_return_matrix(const DateTime& trade_time,
                                         const std::vector<std::string>& factors,
                                         const std::vector<std::string>& instrument_ids,
                                         const std::string& adj_method) {
  // adj_method only affects the query; the pivot is the same as for factors and also reads its
  // labels from factor_id.
  const Table rows = starrocks().get_return_data(
      trade_time, trade_time,
      {.factors = factors, .instruments = instrument_ids, .adj_method = adj_method});
  return to_matrix(rows, "factor_id", instrument_ids, factors, trade_time, setting.timezone);
}

std::vector<BarDataMatrix> Velmora::get_indicator_matrix_list(
    const Date& start_date, const Date& end_date, const std::vector<std::string>& indicators,
    const std::vector<std::string>& instrument_ids, std::int64_t expire_days) {
  // The start is widened as in get_indicator_matrix, so the earlier rows are part of the read.
  const Date widened = calendar().get_latest_trade_date(
      start_date.add_days(static_cast<std::int32_t>(-expire_days)));
  // The limit counts from the widened start, not from start_date. If widening gives 2024-01-05, an
  // end_date of 2024-02-04 is exactly 30 days away and passes, while 2024-02-05 throws.
  if (end_date.days() - widened.days() > 30) {
    throw AssertionError(widened.iso() + "~" + end_date.iso() + " > 30 days");
  }
  const Table rows = starrocks().get_indicator_data(
      Calendar::date2datetime(widened), Calendar::date2datetime(end_date),
      {.indicators = indicators, .instruments = instrument_ids});
  std::vector<BarDataMatrix> matrices;
  if (rows.num_rows() == 0) return matrices;
  // Rows grouped by their stored time, ascending; times before the start
  // date's midnight were read for the window but yield no matrix.
  const Column& times = rows.column("trade_time");
  // The stamps are read below as raw 64-bit integers, which is only meaningful for a date-time
  // column.
  if (times.dtype() != DataType::DateTime) {
    throw TypeError("column trade_time holds " + times.type().to_string() + ", not date-times");
  }
  const auto stamps = times.values<std::int64_t>();
  // Row numbers are sorted instead of the table itself. Rows with a null time belong to no group
  // and are left out.
  std::vector<std::size_t> order;
  order.reserve(rows.num_rows());
  for (std::size_t i = 0; i < rows.num_rows(); ++i) {
    if (!times.is_null(i)) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return stamps[a] < stamps[b]; });
  const std::int64_t start_micros = DateTime::from_date(start_date).wall_micros();
  // Each turn handles one run of equal stamps, from k up to but not including e. Sorted stamps 10,
  // 10, 20 give the runs [0, 2) and [2, 3).
  for (std::size_t k = 0; k < order.size();) {
    std::size_t e = k;
    while (e < order.size() && stamps[order[e]] == stamps[order[k]]) ++e;
    if (stamps[order[k]] >= start_micros) {
      const Value t = times.at(order[k]);
      // Repeated pairs are refused within one stamp only, so the same instrument and indicator may
      // appear at many times. If indicators is empty, each matrix takes its columns from its own
      // rows, and the columns can differ from one matrix to the next.
      matrices.push_back(detail::long_to_matrix(
          rows, "indicator_id", instrument_ids, indicators, std::get<DateTime>(t),
          std::span<const std::size_t>(order.data() + k, e - k), false));
    }
    k = e;
  }
  return matrices;
}

}  // namespace velmora
