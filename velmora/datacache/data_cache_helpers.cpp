/*
 * Narrows a table's float64 columns to float32, and tells which wanted times, instruments or
 * factors a table lacks. The three checks walk the caller's list against what the table holds, so
 * their results keep the caller's order and repeats.
 */
#include <unordered_set>

#include "velmora/datacache/data_cache.hpp"

namespace velmora {

Table DataCache::f64_to_f32(const Table& df) {
  bool any = false;
  for (const Column& c : df.columns()) any = any || c.dtype() == DataType::Float64;
  if (!any) return df;
  std::vector<Column> columns;
  columns.reserve(df.num_columns());
  for (const Column& c : df.columns()) {
    if (c.dtype() != DataType::Float64) {
      columns.push_back(c);
      continue;
    }
    const auto values = c.values<double>();
    std::vector<float> narrowed(values.size());
    // Cells under a null are cast too; the validity passed on below keeps them null.
    for (std::size_t i = 0; i < values.size(); ++i) narrowed[i] = static_cast<float>(values[i]);
    columns.push_back(Column::from_values(c.name(), ColumnType(DataType::Float32),
                                          std::move(narrowed), c.validity()));
  }
  return Table(std::move(columns));
}

std::vector<std::chrono::microseconds> DataCache::get_missing_times(
    const Table& df, const std::vector<std::chrono::microseconds>& intra_time_list) {
  std::unordered_set<std::int64_t> present;
  const Column& times = df.column("trade_time");
  for (std::size_t i = 0; i < times.size(); ++i) {
    const Value v = times.at(i);
    // Only the time of day counts: 09:30 on any date is stored as 34,200,000,000 µs. Cells that
    // hold no DateTime, such as nulls, are passed over.
    if (const auto* t = std::get_if<DateTime>(&v)) present.insert(t->micros_of_day());
  }
  std::vector<std::chrono::microseconds> missing;
  for (const auto& t : intra_time_list) {
    if (!present.contains(t.count())) missing.push_back(t);
  }
  return missing;
}

std::vector<std::string> DataCache::get_missing_instruments(
    const Table& df, const std::vector<std::string>& instruments) {
  const Column& ids = df.column("instrument_id");
  // Holds views of the column's text rather than copies, so the column must stay unchanged while
  // the set is in use.
  std::unordered_set<std::string_view> present;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!ids.is_null(i)) present.insert(ids.text_at(i));
  }
  std::vector<std::string> missing;
  for (const auto& id : instruments) {
    if (!present.contains(id)) missing.push_back(id);
  }
  return missing;
}

std::vector<std::string> DataCache::get_missing_factors(const Table& df,
                                                        const std::vector<std::string>& factors) {
  std::vector<std::string> missing;
  for (const auto& f : factors) {
    // The column's presence is enough: one that holds only nulls is not reported as missing.
    if (!df.has_column(f)) missing.push_back(f);
  }
  return missing;
}

}  // namespace velmora
