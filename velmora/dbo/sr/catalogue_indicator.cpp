// StarRocks: indicator values, every row of a window or the newest per series.
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora {

Table StarRocks::get_indicator_data(const TimeBound& start_time, const TimeBound& end_time,
                                    const IndicatorDataOptions& options) {
  const std::string_view table = options.realtime ? "indicator_table_realtime" : "indicator_table";
  sr::Conditions conditions;
  conditions.add(
      sr::window("trade_time", start_time, end_time, sr::kSecondMask,
                 options.use_last ? sr::WindowEnd::inclusive : sr::WindowEnd::exclusive));
  conditions.add(sr::in_filter("indicator_id", options.indicators));
  conditions.add(sr::in_filter("instrument_id", options.instruments));
  if (!options.types.empty()) {
    // Resolved by the warehouse: the registry never travels to the client.
    conditions.add("indicator_id IN (SELECT indicator_id FROM indicator_info WHERE " +
                   sr::in_filter("indicator_type", options.types) + ")");
  }
  if (!options.use_last) return query_large_data(sr::select_all(table, conditions));
  // The window applies before the numbering, so the row kept is the newest
  // inside it; the derived table needs its alias on some servers.
  return query_large_data(
      "SELECT * FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY instrument_id, indicator_id "
      "ORDER BY trade_time DESC) AS rn FROM " +
      std::string(table) + conditions.where() + ") t WHERE rn = 1");
}

}  // namespace velmora
