// StarRocks: stock bars, and the pieces the futures bars share with them.
#include "velmora/dbo/sr/catalogue_kline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "velmora/core/errors.hpp"
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora {
namespace sr {
namespace {

// Builds stock bars from the long indicator table and supplies the statement, date and sorting
// helpers that the futures reads also use. get_kline checks its options, pivots six indicators
// into one row per instrument and time, adds trade_date and, for backward adjustment, reads the
// factor events and passes both to adjust_backward. sorted_by takes the cheapest route open to it:
// a table already in order is returned as it is, keys that key_codes can turn into integers are
// sorted as such, and the rest goes to Table::sort.
constexpr std::string_view kBarColumns[] = {"open_price",  "high_price", "low_price",
                                            "close_price", "volume",     "amount"};

// -1, 0, 1 for two rows of a key column, nulls first; nullopt for a type not compared here.
std::optional<int> compare_rows(const Column& c, std::size_t a, std::size_t b) {
  const bool na = c.is_null(a), nb = c.is_null(b);
  // Two nulls are equal, and a null sorts before any value.
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  const auto order = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (c.dtype()) {
    case DataType::Int64:
    case DataType::DateTime: {
      const auto v = c.values<std::int64_t>();
      return order(v[a], v[b]);
    }
    case DataType::Int32: {
      const auto v = c.values<std::int32_t>();
      return order(v[a], v[b]);
    }
    case DataType::Date: {
      const auto v = c.values<Date>();
      return order(v[a], v[b]);
    }
    case DataType::String: {
      const TextView v = c.texts();
      return order(v[a], v[b]);
    }
    default:
      return std::nullopt;
  }
}

// True when no row sorts before its predecessor; false also for key types not compared here.
bool in_order(const Table& table, std::span<const Table::SortKey> keys) {
  std::vector<const Column*> columns;
  for (const auto& key : keys) columns.push_back(&table.column(key.column));
  // Compares each row with the one before it, and the first key that differs decides. For (A,1),
  // (A,3), (B,2) the second pair is settled by A < B, so 3 against 2 is never looked at.
  for (std::size_t i = 1; i < table.num_rows(); ++i) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const std::optional<int> r = compare_rows(*columns[k], i - 1, i);
      // An order that cannot be checked counts as unsorted, so sorted_by goes on to sort.
      if (!r) return false;
      // Nulls stay first whichever the direction, as the sort keeps them.
      const bool nulls = columns[k]->is_null(i - 1) || columns[k]->is_null(i);
      const int c = keys[k].descending && !nulls ? -*r : *r;
      if (c > 0) return false;
      if (c < 0) break;
    }
  }
  return true;
}

// Each key as integers of the same order (texts by the rank of their value),
// nulls below every value; nullopt when a key is of a type not coded here.
std::optional<std::vector<std::vector<std::int64_t>>> key_codes(
    const Table& table, std::span<const Table::SortKey> keys) {
  constexpr std::int64_t kNull = std::numeric_limits<std::int64_t>::min();
  std::vector<std::vector<std::int64_t>> codes;
  const std::size_t n = table.num_rows();
  for (const auto& key : keys) {
    // The codes express ascending order only. One descending key sends the whole sort to
    // Table::sort.
    if (key.descending) return std::nullopt;
    const Column& c = table.column(key.column);
    std::vector<std::int64_t> out(n);
    switch (c.dtype()) {
      case DataType::Int64:
      case DataType::DateTime: {
        const auto v = c.values<std::int64_t>();
        // The smallest value would meet the null mark: leave such keys to the general sort.
        for (std::size_t i = 0; i < n; ++i) {
          if (!c.is_null(i) && v[i] == kNull) return std::nullopt;
          out[i] = c.is_null(i) ? kNull : v[i];
        }
        break;
      }
      case DataType::Int32: {
        const auto v = c.values<std::int32_t>();
        // Widened from 32 bits, so no value can equal the null mark and the check made for 64-bit
        // keys is not needed.
        for (std::size_t i = 0; i < n; ++i) out[i] = c.is_null(i) ? kNull : v[i];
        break;
      }
      case DataType::Date: {
        const auto v = c.values<Date>();
        for (std::size_t i = 0; i < n; ++i) out[i] = c.is_null(i) ? kNull : v[i].days();
        break;
      }
      case DataType::String: {
        const TextView v = c.texts();
        // Numbers the texts by first appearance, so "b", "a", "b" become 0, 1, 0. Only the
        // distinct texts are sorted afterwards, which spares comparing strings for every pair of
        // rows.
        std::unordered_map<std::string_view, std::int64_t> index;
        std::vector<std::string_view> distinct;
        for (std::size_t i = 0; i < n; ++i) {
          if (c.is_null(i)) {
            out[i] = kNull;
            continue;
          }
          const auto [it, fresh] =
              index.try_emplace(v[i], static_cast<std::int64_t>(distinct.size()));
          if (fresh) distinct.push_back(v[i]);
          out[i] = it->second;
        }
        // Lists the first-appearance numbers in the order of their texts: for "b" = 0 and "a" = 1
        // this is {1, 0}.
        std::vector<std::int64_t> by_first(distinct.size());
        std::iota(by_first.begin(), by_first.end(), std::int64_t{0});
        std::sort(by_first.begin(), by_first.end(), [&](std::int64_t a, std::int64_t b) {
          return distinct[static_cast<std::size_t>(a)] < distinct[static_cast<std::size_t>(b)];
        });
        std::vector<std::int64_t> rank(distinct.size());
        // Inverts that list, so that rank maps a first-appearance number to its sorted place. The
        // example rows 0, 1, 0 end up as 1, 0, 1.
        for (std::size_t r = 0; r < by_first.size(); ++r) {
          rank[static_cast<std::size_t>(by_first[r])] = static_cast<std::int64_t>(r);
        }
        for (std::size_t i = 0; i < n; ++i) {
          // The null mark must be left alone: it already sorts first and is no valid index into
          // rank.
          if (out[i] != kNull) out[i] = rank[static_cast<std::size_t>(out[i])];
        }
        break;
      }
      default:
        return std::nullopt;
    }
    codes.push_back(std::move(out));
  }
  return codes;
}

}  // namespace

// Checks the frequency before it becomes part of an indicator id, and raises on anything outside
// the list. "1day" and "1d" are one frequency and both come out as "1d"; the others are unchanged.
std::string bar_freq(std::string_view freq) {
  constexpr std::string_view kAccepted[] = {"1min",  "5min", "10min", "15min",
                                            "1hour", "1day", "1d"};
  bool known = false;
  for (std::string_view f : kAccepted) known = known || f == freq;
  if (!known)
    throw Exception("freq must be ('1min', '5min', '10min', '15min', '1hour', '1day', '1d')");
  return freq == "1day" ? std::string("1d") : std::string(freq);
}

std::string bar_statement(const BarIds& ids, const TimeBound& start, const TimeBound& end,
                          std::span<const std::string> instruments) {
  std::string sql = "SELECT instrument_id, trade_time";
  // ids[i] fills kBarColumns[i], so both must keep the same order and length. The CASE lets a
  // value through only on rows of its own id, and the grouping folds the long rows of one
  // instrument and time into a single wide bar.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    sql += ", any_value(CASE WHEN indicator_id = " + literal(ids[i]) + " THEN value END) AS ";
    sql += kBarColumns[i];
  }
  Conditions conditions;
  conditions.add(half_open_window("trade_time", start, end, kSecondMask));
  // Without this filter, times at which an instrument has only other indicators would form groups
  // too, and show up as bars with all columns null.
  conditions.add(in_filter("indicator_id", ids));
  conditions.add(in_filter("instrument_id", instruments));
  sql += " FROM indicator_table" + conditions.where();
  sql += " GROUP BY instrument_id, trade_time ORDER BY trade_time";
  return sql;
}

void set_trade_date(Table& table) {
  const Column& time = table.column("trade_time");
  const std::size_t n = time.size();
  std::vector<Date> days(n);
  // Copied from trade_time so that a null time gives a null trade_date; the day computed for such
  // a row is mere filler.
  std::vector<std::uint8_t> validity = time.validity();
  if (time.dtype() == DataType::DateTime) {
    const auto micros = time.values<std::int64_t>();
    for (std::size_t i = 0; i < n; ++i) {
      // Rounds down rather than towards zero: -1 microsecond belongs to day -1, where plain
      // division would put it on day 0.
      days[i] = Date::from_days(static_cast<std::int32_t>(floor_div(micros[i], kMicrosPerDay)));
    }
  } else if (time.dtype() == DataType::Date) {
    const auto dates = time.values<Date>();
    days.assign(dates.begin(), dates.end());
  } else {
    // Texts are not parsed: a trade_time that is neither a date nor a date-time raises an error.
    throw TypeError("trade_time is " + time.type().to_string() + ", not a time");
  }
  table.set_column(
      Column::from_values("trade_date", DataType::Date, std::move(days), std::move(validity)));
}

Table sorted_by(Table table, std::span<const Table::SortKey> keys) {
  // The table was taken by value and is moved back out, so input already in order costs just the
  // check.
  if (in_order(table, keys)) return table;
  const auto codes = key_codes(table, keys);
  if (!codes) return table.sort(keys);
  std::vector<std::size_t> order(table.num_rows());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts row numbers instead of rows, and the table is rearranged once at the end. Being stable,
  // it keeps rows that are equal on every key in the order they came.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (const auto& key : *codes) {
      if (key[a] != key[b]) return key[a] < key[b];
    }
    return false;
  });
  return table.take(order);
}

}  // namespace sr

Table StarRocks::get_kline(std::string_view freq, const KlineOptions& options) {
  const std::string f = sr::bar_freq(freq);
  const TimeBound start = options.start_time.value_or(DateTime::from_parts(1900, 1, 1));
  const TimeBound end = options.end_time.value_or(_now());
  // The options are checked before any query runs. An absent adj_method passes both tests and
  // means unadjusted bars.
  if (options.adj_method && *options.adj_method != "forward" && *options.adj_method != "backward") {
    throw Exception("adj_method must be ('forward', 'backward', None)");
  }
  if (options.adj_method == "forward") {
    throw NotImplementedError("forward method not implemented yet");
  }
  // Stock ids put the frequency first, as in 1d_stat_open, while the futures ids end with it. The
  // order again has to match kBarColumns.
  const sr::BarIds ids = {f + "_stat_open",  f + "_stat_high",   f + "_stat_low",
                          f + "_stat_close", f + "_stat_volume", f + "_stat_amount"};
  Table bars = query_large_data(sr::bar_statement(ids, start, end, options.instruments));
  // Leaves before trade_date is added, so an empty read keeps only the columns of the query.
  if (bars.num_rows() == 0) return bars;
  sr::set_trade_date(bars);
  if (!options.adj_method) return bars;

  sr::Conditions conditions;
  // The events are bounded by the day of the end time, that day included, but not by the start:
  // those before the first bar are read too.
  conditions.add("ex_date <= " + sr::literal(end.strftime(sr::kDateMask)));
  conditions.add(sr::in_filter("instrument_id", options.instruments));
  const Table events =
      query_large_data("SELECT instrument_id, ex_date, ex_cum_factor FROM ex_factor_info" +
                       conditions.where() + " ORDER BY instrument_id, ex_date");
  // No events for these instruments means nothing to adjust by, and the bars go back as read.
  if (events.num_rows() == 0) return bars;
  return sr::adjust_backward(std::move(bars), events);
}

}  // namespace velmora
