// StarRocks: ETF records, components and cash components.
#include "velmora/core/errors.hpp"
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora {
namespace {

// A component id the component lists never return.
constexpr std::string_view kExcludedComponent = "159900";

}  // namespace

// Reads three ETF tables, each by collecting conditions and selecting all columns of the rows that
// meet them. The info read has no date window and goes through query, so it checks for itself that
// a table came back. The two component reads are bounded by trade_date and return what
// query_large_data gives.
Table StarRocks::get_etf_info(const std::vector<std::string>& etf_ids) {
  sr::Conditions conditions;
  conditions.add(sr::in_filter("instrument_id", etf_ids));
  QueryResult result = query(sr::select_all("etf_info", conditions), ReturnFormat::dataframe);
  // Only a result of another kind raises; a table without rows passes through.
  if (!result.is_table()) throw AssertionError();
  return std::move(result).table();
}

Table StarRocks::get_etf_component(const TimeBound& start_date, const TimeBound& end_date,
                                   const EtfComponentOptions& options) {
  sr::Conditions conditions;
  conditions.add(sr::half_open_window("trade_date", start_date, end_date, sr::kDateMask));
  conditions.add(sr::in_filter("instrument_id", options.instrument_ids));
  conditions.add(sr::in_filter("com_instrument_id", options.com_instrument_ids));
  // Also drops null components: the inequality does not hold for them.
  conditions.add("com_instrument_id <> " + sr::literal(kExcludedComponent));
  return query_large_data(sr::select_all("etf_components", conditions));
}

Table StarRocks::get_etf_cash_component(const TimeBound& start_date, const TimeBound& end_date,
                                        const std::vector<std::string>& instrument_ids) {
  sr::Conditions conditions;
  conditions.add(sr::half_open_window("trade_date", start_date, end_date, sr::kDateMask));
  conditions.add(sr::in_filter("instrument_id", instrument_ids));
  return query_large_data(sr::select_all("etf_cash_components", conditions));
}

}  // namespace velmora
