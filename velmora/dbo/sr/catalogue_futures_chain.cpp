/*
 * Stitches reads of single contracts into continuous series. For each sub type chain_dominant
 * fetches the dominant rows, contract_periods reduces them to one span per contract, and the
 * caller's read fetches each span. dominant_piece then joins those rows back to the dominant rows,
 * which removes the days inside a span that the contract did not hold. The spans are right only if
 * the dominant rows arrive in trade_date order, as get_future_domain_info delivers them.
 */
#include "velmora/dbo/sr/catalogue_futures_chain.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "velmora/core/errors.hpp"
#include "velmora/core/table_join.hpp"
#include "velmora/dbo/sr/catalogue_kline.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora::sr {
namespace {

// A null gives no day, which lets the caller skip the row, while a cell of any other type raises
// an error. Date-times lose their time of day.
std::optional<Date> day_at(const Column& column, std::size_t row) {
  const Value cell = column.at(row);
  if (const auto* day = std::get_if<Date>(&cell)) return *day;
  if (const auto* time = std::get_if<DateTime>(&cell)) return time->date();
  if (cell.is_null()) return std::nullopt;
  throw not_a_trade_date(cell);
}

}  // namespace

std::vector<ContractPeriod> contract_periods(const Table& domain) {
  const Column& ids = domain.column("instrument_id");
  const Column& dates = domain.column("trade_date");
  std::vector<ContractPeriod> periods;
  // Maps an id to its position in periods. The positions hold only until the sort below, and the
  // keys are views into the domain's id column.
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < domain.num_rows(); ++i) {
    const std::optional<Date> day = day_at(dates, i);
    if (ids.is_null(i) || !day) continue;
    const auto [it, fresh] = index.try_emplace(ids.text_at(i), periods.size());
    if (fresh) {
      periods.push_back({std::string(ids.text_at(i)), *day, day->add_days(1)});
    } else {
      // Later rows move just the end, so gaps stay inside the span. A contract dominant on 2, 3
      // and 8 January gets [2 January, 9 January); the days from 4 to 7 are read as well and fall
      // out in the join.
      periods[it->second].end_date = day->add_days(1);
    }
  }
  std::sort(periods.begin(), periods.end(), [](const ContractPeriod& a, const ContractPeriod& b) {
    return a.instrument_id < b.instrument_id;
  });
  return periods;
}

std::string continuous_id(std::string_view sub_type, std::int64_t rank_id,
                          std::string_view market) {
  char digits[32];
  // The width pads but does not cut: "IF", 1 and "CCFX" give "IF0001.CCFX", while rank 12345 keeps
  // its five digits. The buffer has room for any 64-bit number.
  std::snprintf(digits, sizeof(digits), "%04lld", static_cast<long long>(rank_id));
  std::string out(sub_type);
  out += digits;
  out += '.';
  out += market;
  return out;
}

Table dominant_piece(std::vector<Table> chunks, const Table& domain, const std::string& label) {
  // Joined chunk by chunk: a chunk whose every row matches moves into the piece whole.
  const std::string keys[] = {"trade_date", "instrument_id"};
  std::vector<Table> joined;
  joined.reserve(chunks.size());
  for (Table& chunk : chunks) {
    // Must come before the join, which uses trade_date as a key.
    set_trade_date(chunk);
    joined.push_back(inner_join(std::move(chunk), domain, keys));
  }
  chunks.clear();
  Table piece = Table::concat(std::move(joined));

  const std::size_t n = piece.num_rows();
  Column ext("instrument_id_ext", DataType::String);
  ext.reserve(n);
  for (std::size_t i = 0; i < n; ++i) ext.push_text(label);
  std::vector<Column> columns;
  columns.reserve(piece.num_columns());
  columns.push_back(std::move(ext));
  for (std::size_t c = 0; c < piece.num_columns(); ++c) {
    // The dominant rows carry an instrument_id_ext of their own. A copy that came through the join
    // is skipped, or the name would appear twice beside the label column.
    if (piece.column(c).name() != "instrument_id_ext")
      columns.push_back(std::move(piece.column(c)));
  }
  return Table(std::move(columns));
}

Table chain_dominant(StarRocks& client, const SubTypes& sub_types,
                     const std::optional<TimeBound>& start_date,
                     const std::optional<TimeBound>& end_date, const FutureChainOptions& options,
                     const PeriodRead& read) {
  std::vector<Table> pieces;
  for (const std::string& sub_type : sub_types.items()) {
    const Table domain = client.get_future_domain_info({.instrument_sub_type = sub_type,
                                                        .start_date = start_date,
                                                        .end_date = end_date,
                                                        .market = options.market,
                                                        .rank_id = options.rank_id,
                                                        .domain_factor = options.domain_factor});
    if (domain.num_rows() == 0) continue;
    std::vector<Table> chunks;
    for (const ContractPeriod& period : contract_periods(domain)) {
      Table chunk = read(period);
      if (chunk.num_rows() > 0) chunks.push_back(std::move(chunk));
    }
    // Dominant rows without any data add no piece, so dominant_piece is never given an empty list.
    if (chunks.empty()) continue;
    pieces.push_back(dominant_piece(std::move(chunks), domain,
                                    continuous_id(sub_type, options.rank_id, options.market)));
  }
  if (pieces.empty()) return Table{};
  // Time is the last key: within a continuous id the rows stay grouped by contract, and run by
  // time only inside each contract.
  const Table::SortKey order[] = {{"instrument_id_ext"}, {"instrument_id"}, {"trade_time"}};
  return sorted_by(Table::concat(std::move(pieces)), order);
}

}  // namespace velmora::sr
