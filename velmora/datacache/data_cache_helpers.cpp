#include <unordered_set>

#include "velmora/datacache/data_cache.hpp"

namespace velmora {

namespace {

Column narrowed(const Column& c) {
  const auto values = c.values<double>();
  std::vector<float> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(values[i]);
  return Column::from_values(c.name(), ColumnType(DataType::Float32), std::move(out), c.validity());
}

bool has_float64(const Table& df) {
  for (const Column& c : df.columns())
    if (c.dtype() == DataType::Float64) return true;
  return false;
}

}  // namespace

Table DataCache::f64_to_f32(const Table& df) {
  if (!has_float64(df)) return df;
  std::vector<Column> columns;
  columns.reserve(df.num_columns());
  for (const Column& c : df.columns())
    columns.push_back(c.dtype() == DataType::Float64 ? narrowed(c) : c);
  return Table(std::move(columns));
}

Table DataCache::f64_to_f32(Table&& df) {
  if (!has_float64(df)) return std::move(df);
  for (std::size_t i = 0; i < df.num_columns(); ++i) {
    if (df.column(i).dtype() == DataType::Float64) df.set_column(narrowed(df.column(i)));
  }
  return std::move(df);
}

std::vector<std::chrono::microseconds> DataCache::get_missing_times(
    const Table& df, const std::vector<std::chrono::microseconds>& intra_time_list) {
  std::unordered_set<std::int64_t> present;
  const Column& times = df.column("trade_time");
  for (std::size_t i = 0; i < times.size(); ++i) {
    const Value v = times.at(i);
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
    if (!df.has_column(f)) missing.push_back(f);
  }
  return missing;
}

}  // namespace velmora
