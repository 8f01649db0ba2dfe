// StarRocks: factor values by factor id and type, risk factors and forward returns.
#include <string_view>
#include <unordered_set>
#include <utility>

#include "velmora/core/table_join.hpp"
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora {
namespace {

// Reads factor values, risk factors and forward returns over a time window. get_factor_data works
// in steps: the registry turns the asked ids and types into factor numbers, the values are read by
// number, and a join puts the factor id in the number's place. The other two reads filter on
// factor_id directly and need no registry.
bool listed(const std::unordered_set<std::string_view>& items, const Column& column,
            std::size_t row) {
  return !column.is_null(row) && items.count(column.text_at(row)) > 0;
}

// What a read whose ids or types select no factor returns.
Table no_factors() {
  return Table({Column("factor_id", DataType::String), Column("instrument_id", DataType::String),
                Column("trade_time", DataType::String), Column("value", DataType::Float64)});
}

}  // namespace

Table StarRocks::get_factor_data(const TimeBound& start_time, const TimeBound& end_time,
                                 const FactorDataOptions& options) {
  const std::string registry_columns[] = {"factor_no", "factor_id", "factor_type"};
  Table registry = factor_info().select(registry_columns);

  sr::Conditions conditions;
  conditions.add(sr::window("trade_time", start_time, end_time, sr::kSecondMask));
  if (!options.factors.empty() || !options.types.empty()) {
    // The sets hold views into the caller's option strings, which outlive this call.
    const std::unordered_set<std::string_view> factors(options.factors.begin(),
                                                       options.factors.end());
    const std::unordered_set<std::string_view> types(options.types.begin(), options.types.end());
    const Column& ids = registry.column("factor_id");
    const Column& kinds = registry.column("factor_type");
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < registry.num_rows(); ++i) {
      // An empty list sets no limit, and when both are given both must match: ids {a, b} with type
      // {x} keep a only if its type is x. A null id or type is never listed.
      if (!factors.empty() && !listed(factors, ids, i)) continue;
      if (!types.empty() && !listed(types, kinds, i)) continue;
      kept.push_back(i);
    }
    // The registry itself is narrowed, so the join further down sees just the factors kept here.
    registry = registry.take(kept);
    std::vector<std::int64_t> numbers;
    const Column& number_column = registry.column("factor_no");
    for (std::size_t i = 0; i < registry.num_rows(); ++i) {
      // Rows without a number cannot select any values and are left out of the filter.
      if (!number_column.is_null(i)) numbers.push_back(number_column.at(i).to_int());
    }
    // Ids or types were asked for and none led to a number, so factor_table is not queried at all.
    if (numbers.empty()) return no_factors();
    conditions.add(sr::in_filter("factor_no", numbers));
  }
  conditions.add(sr::in_filter("instrument_id", options.instruments));

  Table values = query_large_data(
      "SELECT factor_no, instrument_id, trade_time, value FROM factor_table" + conditions.where());
  if (values.num_rows() == 0) return values;

  // Only the id travels across: the type would be copied to every row and dropped.
  const std::string join_columns[] = {"factor_no", "factor_id"};
  // Being an inner join, this drops values whose factor_no the registry lacks. That matters when
  // no ids or types were given, since the query then had no filter on the number.
  Table joined = inner_join(values, registry.select(join_columns), {"factor_no"});
  std::vector<Column> out;
  for (std::string_view name : {"factor_id", "instrument_id", "trade_time", "value"}) {
    // The list of names fixes the column order, the same as in no_factors, and leaves factor_no
    // behind. The columns are moved out, so joined must not be read afterwards.
    out.push_back(std::move(joined.column(name)));
  }
  return Table(std::move(out));
}

Table StarRocks::get_risk_factor_data(std::string_view version, const TimeBound& start_time,
                                      const TimeBound& end_time,
                                      const RiskFactorDataOptions& options) {
  sr::Conditions conditions;
  // The version is a required filter, unlike the id lists in the options.
  conditions.add(sr::equals("version", version));
  conditions.add(sr::window("trade_time", start_time, end_time, sr::kSecondMask));
  conditions.add(sr::in_filter("factor_id", options.factors));
  conditions.add(sr::in_filter("instrument_id", options.instruments));
  return query_large_data(sr::select_all("risk_factor_table", conditions));
}

Table StarRocks::get_return_data(const TimeBound& start_time, const TimeBound& end_time,
                                 const ReturnDataOptions& options) {
  sr::Conditions conditions;
  conditions.add(sr::window("trade_time", start_time, end_time, sr::kSecondMask));
  conditions.add(sr::in_filter("factor_id", options.factors));
  conditions.add(sr::in_filter("instrument_id", options.instruments));
  return query_large_data(sr::select_all("forward_return_table", conditions));
}

}  // namespace velmora
