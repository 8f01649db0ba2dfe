// StarRocks: factor and indicator metadata, and the cached factor registry.
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora {
namespace {

// An empty factor list drops its condition, but resample_type is compared even when it is empty.
// Factors a and b with type 1m give WHERE factor_id IN ('a', 'b') AND resample_type = '1m'.
std::string registry_statement(std::string_view table, const std::vector<std::string>& factors,
                               std::string_view resample_type) {
  sr::Conditions conditions;
  conditions.add(sr::in_filter("factor_id", factors));
  conditions.add(sr::equals("resample_type", resample_type));
  return sr::select_all(table, conditions);
}

// A registry read: ids first, then types.
std::string ids_and_types(std::string_view table, std::string_view id_column,
                          const std::vector<std::string>& ids, std::string_view type_column,
                          const std::vector<std::string>& types) {
  // Each empty list drops out on its own; with both empty there is no WHERE clause and the whole
  // table is read.
  sr::Conditions conditions;
  conditions.add(sr::in_filter(id_column, ids));
  conditions.add(sr::in_filter(type_column, types));
  return sr::select_all(table, conditions);
}

}  // namespace

// The table is read on the first successful call and handed out by reference afterwards, so later
// changes in the warehouse are not seen through it. This method never replaces a filled cache, so
// it does not itself invalidate a reference it gave out earlier.
const Table& StarRocks::factor_info() {
  // The lock is held across the query too. Callers arriving during the first read wait for it and
  // then share its result instead of starting their own.
  const std::lock_guard lock(_factor_info_mutex);
  // Filled only after the read returned, so a failure leaves nothing cached.
  if (!_factor_info) _factor_info.emplace(query_large_data("SELECT * FROM factor_info"));
  return *_factor_info;
}

// A result that is not a table ends in a TypeError from checked_table, carrying the result written
// out as text.
Table StarRocks::get_factor_type() {
  return sr::checked_table(
      query("SELECT factor_type, factor_type_desc, update_time FROM factor_type",
            ReturnFormat::dataframe));
}

Table StarRocks::get_indicator_type() {
  return sr::checked_table(
      query("SELECT indicator_type, indicator_type_desc, update_time FROM indicator_type",
            ReturnFormat::dataframe));
}

// Queries on every call and neither reads nor fills the cache behind factor_info(), so it can
// return newer rows than that one does.
Table StarRocks::get_factor_info(const FactorInfoOptions& options) {
  return sr::checked_table(query(
      ids_and_types("factor_info", "factor_id", options.factors, "factor_type", options.types),
      ReturnFormat::dataframe));
}

Table StarRocks::get_indicator_info(const IndicatorInfoOptions& options) {
  return sr::checked_table(query(ids_and_types("indicator_info", "indicator_id", options.indicators,
                                               "indicator_type", options.types),
                                 ReturnFormat::dataframe));
}

// The three registry reads from here on differ in table name alone; a change to their filters
// belongs in registry_statement.
Table StarRocks::get_seq_factor_info(std::string_view resample_type,
                                     const std::vector<std::string>& factors) {
  return sr::checked_table(query(registry_statement("seq_factor_info", factors, resample_type),
                                 ReturnFormat::dataframe));
}

Table StarRocks::get_future_seq_factor_info(std::string_view resample_type,
                                            const std::vector<std::string>& factors) {
  return sr::checked_table(query(registry_statement("seq_factor_info_fut", factors, resample_type),
                                 ReturnFormat::dataframe));
}

Table StarRocks::get_seq_y_info(std::string_view resample_type,
                                const std::vector<std::string>& factors) {
  return sr::checked_table(
      query(registry_statement("seq_y_info", factors, resample_type), ReturnFormat::dataframe));
}

}  // namespace velmora
