// StarRocks: exchange snapshots of stocks and futures.
#include <algorithm>

#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora {
namespace {

// Days are compared in compact form with the end day excluded; equal days read that one day.
std::string snapshot_statement(std::string_view table, const TimeBound& start_date,
                               const TimeBound& end_date,
                               const std::vector<std::string>& instruments) {
  sr::Conditions conditions;
  conditions.add(sr::window("md_date", start_date, end_date, sr::kCompactDateMask));
  conditions.add(sr::in_filter("instrument_id", instruments));
  return sr::select_all(table, conditions);
}

}  // namespace

Table StarRocks::get_md_snapshot(const TimeBound& start_date, const TimeBound& end_date,
                                 const MdSnapshotOptions& options) {
  Table snapshots = query_large_data(
      snapshot_statement("md_snapshot", start_date, end_date, options.instruments));
  const auto& markets = options.markets;
  // `markets` decides only whether the futures table is read as well; it is not a condition in
  // either statement. An empty list reads both tables, and a list without CCFX stops after the
  // first.
  if (!markets.empty() && std::find(markets.begin(), markets.end(), "CCFX") == markets.end()) {
    return snapshots;
  }
  Table futures = query_large_data(
      snapshot_statement("md_snapshot_fut", start_date, end_date, options.instruments));
  // Dropped before the tables are joined, so the futures side brings no md_type column into the
  // result.
  if (futures.has_column("md_type")) (void)futures.remove_column("md_type");
  // With no futures rows the stock table goes back as it was read, without columns that only the
  // futures table has.
  if (futures.num_rows() == 0) return snapshots;
  return Table::concat_diagonal(snapshots, futures);
}

// Returns the futures rows as read, md_type included, and does not look at `options.markets`.
Table StarRocks::get_future_md_snapshot(const TimeBound& start_date, const TimeBound& end_date,
                                        const MdSnapshotOptions& options) {
  return query_large_data(
      snapshot_statement("md_snapshot_fut", start_date, end_date, options.instruments));
}

}  // namespace velmora
