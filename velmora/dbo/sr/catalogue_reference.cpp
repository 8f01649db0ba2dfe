// StarRocks: universes, instrument reference records and instrument lists.
#include "velmora/core/errors.hpp"
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"
#include "velmora/dbo/sr/sql.hpp"

namespace velmora {
namespace {

// Used only when the caller leaves `fields` unset; a list that is set but empty does not fall back
// to it.
const std::vector<std::string> kDefaultInstrumentFields = {
    "trade_date", "instrument_id", "lot_size", "price_tick", "contract_unit", "symbol"};

}  // namespace

Table StarRocks::get_universe(const TimeBound& trade_date,
                              const std::optional<std::string>& universe) {
  sr::Conditions conditions;
  conditions.add(sr::equals("trade_date", trade_date.strftime(sr::kDateMask)));
  // An absent universe and an empty one mean the same: rows of all universes for that day.
  if (universe && !universe->empty()) conditions.add(sr::equals("universe", *universe));
  return sr::unchecked_table(
      query(sr::select_all("universe", conditions), ReturnFormat::dataframe));
}

Table StarRocks::get_instrument_info(const TimeBound& trade_date,
                                     const InstrumentInfoOptions& options) {
  // Names are quoted, so a field can only name a column; an empty list leaves
  // an empty select list, which the warehouse refuses.
  const std::vector<std::string>& fields =
      options.fields ? *options.fields : kDefaultInstrumentFields;
  std::string select_list;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) select_list += ", ";
    select_list += sr::quote_identifier(fields[i]);
  }
  sr::Conditions conditions;
  conditions.add(sr::equals("trade_date", trade_date.strftime(sr::kDateMask)));
  // Empty text means no filter for both market and instrument_type, so with neither given the day
  // alone limits the rows.
  if (!options.market.empty()) conditions.add(sr::equals("market", options.market));
  if (!options.instrument_type.empty()) {
    conditions.add(sr::equals("instrument_type", options.instrument_type));
  }
  return sr::unchecked_table(
      query("SELECT " + select_list + " FROM instrument_info" + conditions.where(),
            ReturnFormat::dataframe));
}

// The ids come back distinct, but the statement has no ORDER BY, so callers cannot rely on their
// order.
std::vector<std::string> StarRocks::get_instrument_list(
    const TimeBound& trade_date, const std::vector<std::string>& indicators) {
  // The next midnight is included: a row stamped there counts for the day.
  const Date day = trade_date.date();
  sr::Conditions conditions;
  // For 2024-01-02 the range runs from '2024-01-02' to '2024-01-03' with both ends included. A row
  // stamped exactly 2024-01-03 00:00:00 therefore counts for the 2nd and, when asked, for the 3rd
  // as well.
  conditions.add("trade_time >= " + sr::literal(day.strftime(sr::kDateMask)));
  conditions.add("trade_time <= " + sr::literal(day.add_days(1).strftime(sr::kDateMask)));
  conditions.add(sr::in_filter("indicator_id", indicators));
  const Table table = sr::unchecked_table(
      query("SELECT DISTINCT instrument_id FROM indicator_table" + conditions.where(),
            ReturnFormat::dataframe));
  std::vector<std::string> instruments;
  // unchecked_table gives a table without columns when the query returned none; the lookup of
  // instrument_id below needs the column to exist.
  if (table.num_columns() == 0) return instruments;
  const Column& column = table.column("instrument_id");
  // The type is tested before texts() reads the column, so another type fails with an error that
  // names it.
  if (column.dtype() != DataType::String) {
    throw TypeError("instrument_id is a " + column.type().to_string() + " column, not text");
  }
  instruments.reserve(column.size());
  // Each id is copied into an owned string because the views refer to `table`, which is destroyed
  // on return.
  for (const std::string_view id : column.texts()) instruments.emplace_back(id);
  return instruments;
}

}  // namespace velmora
