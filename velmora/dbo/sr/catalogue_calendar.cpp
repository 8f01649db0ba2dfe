// StarRocks: the trading days of a market.
#include "velmora/core/errors.hpp"
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora {

// Reads the calendar rows of one market that are flagged as trading days in the window and returns
// their dates. A date column without nulls is copied in one go; any other is walked cell by cell,
// cutting date-times to their day and raising an error on anything else, nulls included. The query
// asks for no order, so the days come as the result lists them.
std::vector<Date> StarRocks::get_trading_days(const TimeBound& start_date,
                                              const TimeBound& end_date, std::string_view market) {
  sr::Conditions conditions;
  conditions.add(sr::window("trade_date", start_date, end_date, sr::kDateMask));
  conditions.add(sr::equals("market", market));
  conditions.add(sr::equals("is_trade", std::int64_t{1}));
  QueryResult result =
      query(sr::select_all("research.trade_calendar", conditions), ReturnFormat::dataframe);
  std::vector<Date> days;
  // A result that is no table and a table without rows both give an empty list, before the column
  // is looked up.
  if (!result.is_table() || result.table().num_rows() == 0) return days;
  const Column& column = result.table().column("trade_date");
  if (column.dtype() == DataType::Date && column.null_count() == 0) {
    const auto values = column.values<Date>();
    days.assign(values.begin(), values.end());
    return days;
  }
  days.reserve(column.size());
  for (std::size_t i = 0; i < column.size(); ++i) {
    const Value cell = column.at(i);
    if (const auto* day = std::get_if<Date>(&cell)) {
      days.push_back(*day);
    } else if (const auto* time = std::get_if<DateTime>(&cell)) {
      days.push_back(time->date());
    } else {
      throw sr::not_a_trade_date(cell);
    }
  }
  return days;
}

}  // namespace velmora
