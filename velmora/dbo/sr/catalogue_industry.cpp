// StarRocks: the industry classification of instruments on a date.
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora {

Table StarRocks::get_instrument_industry(const TimeBound& trade_date,
                                         const InstrumentIndustryOptions& options) {
  const std::string day = trade_date.strftime(sr::kDateMask);
  const std::string source = sr::equals("industry_source", options.industry_source);
  const std::string level = sr::equals("industry_level", options.industry_level);
  std::string date_condition;
  if (options.use_last) {
    // The latest date of the same source and level, the date itself included;
    // none before the first classification, which then matches no row.
    date_condition =
        "trade_date = (SELECT MAX(trade_date) FROM instrument_industry WHERE trade_date <= " +
        sr::literal(day) + " AND " + source + " AND " + level + ")";
  } else {
    date_condition = sr::equals("trade_date", day);
  }
  sr::Conditions conditions;
  conditions.add(std::move(date_condition)).add(source).add(level);
  return sr::unchecked_table(
      query(sr::select_all("instrument_industry", conditions), ReturnFormat::dataframe));
}

}  // namespace velmora
