// The read path: one time point's file, completed through the fetch hook.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "velmora/core/errors.hpp"
#include "velmora/core/frame.hpp"
#include "velmora/core/parquet_projection.hpp"
#include "velmora/core/text.hpp"
#include "velmora/datacache/data_cache.hpp"
#include "velmora/datacache/name_set.hpp"
#include "velmora/datacache/record_lists.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {

namespace {

// Distinct entries of `wanted` that `have` lacks, in the caller's order.
std::vector<std::string> missing_from(const std::vector<std::string>& wanted,
                                      std::span<const std::string_view> have) {
  // Asking for what the file holds, in its order, is the common case.
  if (have.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), have.begin()))
    return {};
  const detail::BasicNameSet<std::string_view> present(have);
  std::vector<std::string> missing;
  std::unordered_set<std::string_view> listed;
  for (const auto& w : wanted) {
    if (!present.contains(w) && listed.insert(w).second) missing.push_back(w);
  }
  return missing;
}

// The caller's instruments as a fetch takes them: without repeats, first
// occurrences in order, since a repeat fetched would be stored twice. Only a
// fetch needs it: a hit filters by them, which repeats do not change.
std::vector<std::string> fetch_ids(const std::vector<std::string>& asked) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(asked.size());
  std::vector<std::string> out;
  out.reserve(asked.size());
  for (const std::string& id : asked) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// The fetch's trade_time in the table's zone (or none), wall clock kept: the
// facade zones only its all-NaN answers, and the append needs equal types.
Table with_trade_time_zone_of(Table fetched, const Table& table) {
  if (!table.has_column("trade_time") || !fetched.has_column("trade_time")) return fetched;
  const ColumnType& want = table.column("trade_time").type();
  const Column& have = fetched.column("trade_time");
  if (want.id != DataType::DateTime || have.dtype() != DataType::DateTime || have.type() == want)
    return fetched;
  const auto values = have.values<std::int64_t>();
  fetched.set_column(Column::from_values(
      have.name(), want, std::vector<std::int64_t>(values.begin(), values.end()), have.validity()));
  return fetched;
}

// A column of `rows` of `source`, a negative index giving null.
Column take_or_null(const Column& source, std::string name, std::span<const std::ptrdiff_t> rows) {
  Column out(std::move(name), source.type());
  out.reserve(rows.size());
  for (std::ptrdiff_t r : rows) {
    if (r < 0 || source.is_null(static_cast<std::size_t>(r)))
      out.push_null();
    else
      out.append(source.at(static_cast<std::size_t>(r)));
  }
  return out;
}

// Row k from `right` where it has one, else from `left`, in the left column's type.
Column take_merged(const Column& left_source, const Column& right_source,
                   std::span<const std::ptrdiff_t> left, std::span<const std::ptrdiff_t> right) {
  Column out(left_source.name(), left_source.type());
  out.reserve(left.size());
  for (std::size_t k = 0; k < left.size(); ++k) {
    const bool from_right = right[k] >= 0;
    const Column& source = from_right ? right_source : left_source;
    const auto row = static_cast<std::size_t>(from_right ? right[k] : left[k]);
    if (source.is_null(row))
      out.push_null();
    else
      out.append(source.at(row));
  }
  return out;
}

Column all_null(const Column& like, std::size_t n) {
  Column out(like.name(), like.type());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_null();
  return out;
}

// Rows of `fetched` below those of `table`, in the table's columns. Columns the
// caller will not see and the fetch lacks (the rest of a whole-file read) are null.
// A file written before its record may already hold fetched instruments: the
// fetch replaces their rows.
Table append_rows(const Table& table, const Table& fetched,
                  const std::unordered_set<std::string>& visible) {
  std::vector<Column> picked;
  picked.reserve(table.num_columns());
  for (const Column& c : table.columns()) {
    if (!fetched.has_column(c.name()) && !visible.contains(c.name())) {
      picked.push_back(all_null(c, fetched.num_rows()));
    } else {
      picked.push_back(fetched.column(c.name()));
    }
  }
  const auto fetched_ids = fetched.column("instrument_id").texts();
  const std::unordered_set<std::string_view> replaced(fetched_ids.begin(), fetched_ids.end());
  const Column& ids = table.column("instrument_id");
  std::vector<std::size_t> kept;
  kept.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids.is_null(i) || !replaced.contains(ids.text_at(i))) kept.push_back(i);
  }
  std::vector<Table> parts;
  parts.push_back(kept.size() == table.num_rows() ? table : table.take(kept));
  parts.emplace_back(std::move(picked));
  return Table::concat(std::move(parts));
}

// Full outer join on one merged instrument_id: the table's rows in order (once
// per match), then the fetch's unmatched rows in fetch order; the fetched
// columns follow the table's. A fetched column the table already has (a file
// written before its record) takes the fetched values where the fetch has the
// row; matched instrument ids are equal either way.
Table outer_join_on_instrument(const Table& table, const Table& fetched) {
  const Column& left_ids = table.column("instrument_id");
  const Column& right_ids = fetched.column("instrument_id");
  std::unordered_map<std::string_view, std::vector<std::size_t>> right_rows;
  for (std::size_t j = 0; j < right_ids.size(); ++j) {
    if (!right_ids.is_null(j)) right_rows[right_ids.text_at(j)].push_back(j);
  }
  std::vector<std::ptrdiff_t> left, right;
  std::vector<bool> matched(right_ids.size(), false);
  for (std::size_t i = 0; i < left_ids.size(); ++i) {
    const auto it = left_ids.is_null(i) ? right_rows.end() : right_rows.find(left_ids.text_at(i));
    if (it == right_rows.end()) {
      left.push_back(static_cast<std::ptrdiff_t>(i));
      right.push_back(-1);
      continue;
    }
    for (std::size_t j : it->second) {
      left.push_back(static_cast<std::ptrdiff_t>(i));
      right.push_back(static_cast<std::ptrdiff_t>(j));
      matched[j] = true;
    }
  }
  for (std::size_t j = 0; j < right_ids.size(); ++j) {
    if (!matched[j]) {
      left.push_back(-1);
      right.push_back(static_cast<std::ptrdiff_t>(j));
    }
  }
  std::vector<Column> columns;
  for (const Column& c : table.columns()) {
    if (c.name() == "instrument_id" || fetched.has_column(c.name())) {
      columns.push_back(take_merged(c, fetched.column(c.name()), left, right));
    } else {
      columns.push_back(take_or_null(c, c.name(), left));
    }
  }
  for (const Column& c : fetched.columns()) {
    if (c.name() == "instrument_id" || table.has_column(c.name())) continue;
    columns.push_back(take_or_null(c, c.name(), right));
  }
  return Table(std::move(columns));
}

// The rows whose instrument_id is asked for, in table order; only `columns`
// when given.
Table result_rows(Table table, const std::vector<std::string>& instrument_ids,
                  const std::vector<std::string>* columns) {
  std::vector<std::size_t> keep;
  if (table.num_columns() > 0) {
    const Column& ids = table.column("instrument_id");
    // The rows asked for, in the table's order, keep every row.
    if (ids.size() == instrument_ids.size() && ids.null_count() == 0) {
      const TextView cells = ids.texts();
      std::size_t i = 0;
      while (i < cells.size() && cells[i] == instrument_ids[i]) ++i;
      if (i == cells.size()) {
        return columns == nullptr ? std::move(table) : table.select(*columns);
      }
    }
  }
  const detail::NameSet wanted(instrument_ids);
  if (table.num_columns() > 0) {
    const Column& ids = table.column("instrument_id");
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (!ids.is_null(i) && wanted.contains(ids.text_at(i))) keep.push_back(i);
    }
  }
  if (keep.size() == table.num_rows()) {  // every row kept: no copy of the rows
    return columns == nullptr ? std::move(table) : table.select(*columns);
  }
  Table rows = table.take(keep);
  return columns == nullptr ? rows : rows.select(*columns);
}

}  // namespace

Table DataCache::_fetch(const DateTime& trade_time, const std::vector<std::string>& factors,
                        const std::vector<std::string>& instrument_ids, const Kwargs& extra) {
  for (const auto& [name, value] : extra) {
    if (name == "trade_time" || name == "factors" || name == "instrument_ids") {
      throw TypeError("the extra argument '" + name + "' repeats an argument of the fetch");
    }
  }
  return get_data_matrix(trade_time, factors, instrument_ids, extra);
}

Table DataCache::read_from_cache(const DateTime& trade_time,
                                 const std::vector<std::string>& factors,
                                 const std::vector<std::string>& instrument_ids,
                                 const Kwargs& extra) {
  const std::string path = get_cache_filepath(trade_time);
  logger.debug("Data path: {}", path);
  std::error_code ec;
  if (!cache_only && !std::filesystem::exists(path, ec)) {
    logger.debug("{} not exist，download from Velmora", path);
    Table fetched = _fetch(trade_time, factors, fetch_ids(instrument_ids), extra);
    update_datacache(path, fetched, {UpdateLevel::META, UpdateLevel::DF});
    return result_rows(std::move(fetched), instrument_ids, nullptr);
  }
  if (!std::filesystem::exists(path, ec)) throw FileNotFoundError(path);
  logger.debug("{} hit cache", path);

  std::vector<std::string> requested;
  if (!factors.empty()) {
    requested = {"instrument_id", "trade_time"};
    requested.insert(requested.end(), factors.begin(), factors.end());
  }
  // The columns the caller sees: a projection when every requested column is
  // stored, else the whole file.
  frame::detail::ProjectedRead read = frame::detail::read_parquet_or_whole(path, requested);
  bool whole = read.whole;
  Table table = f64_to_f32(std::move(read.table));
  std::vector<std::string> visible = requested.empty() || whole ? table.column_names() : requested;
  // A record or file that this cache writes keeps every stored column: before
  // it builds one, a projection gives way to the whole file. A hit writes nothing.
  const auto read_whole = [&] {
    if (whole || !update_cache) return;
    table = f64_to_f32(frame::read_parquet(path));
    whole = true;
  };

  std::optional<detail::RecordLists> record = detail::read_record_lists(meta_db, path);
  if (!record) {
    logger.debug("Update meta info");
    read_whole();
    update_datacache(path, table, {UpdateLevel::META});
    record = detail::read_record_lists(meta_db, path);
    if (!record) {
      throw RuntimeError("Not found meta info: " + path +
                         ", need sync_all_meta_info or set update_cache=True");
    }
  }
  const std::vector<std::string_view>& factor_list = record->factor_list;
  const std::vector<std::string_view>& instrument_list = record->instrument_list;
  const std::vector<std::string> missing_factors =
      factors.empty() ? std::vector<std::string>{} : missing_from(factors, factor_list);
  const std::vector<std::string> missing_instruments =
      missing_from(instrument_ids, instrument_list);

  // The merges below take the whole file and the names the caller sees.
  std::unordered_set<std::string> visible_set;
  if (!cache_only && (!missing_instruments.empty() || !missing_factors.empty())) {
    read_whole();
    visible_set = {visible.begin(), visible.end()};
  }
  if (!missing_instruments.empty()) {
    const std::string list = format_list(missing_instruments);
    if (cache_only) {
      logger.warning("cache_only=True, missing instrument: {}", list);
    } else {
      logger.warning("missing instrument: {}", list);
      Table fetched =
          _fetch(trade_time, std::vector<std::string>(factor_list.begin(), factor_list.end()),
                 missing_instruments, extra);
      if (table.num_rows() > 0 && fetched.num_rows() > 0) {
        table = append_rows(table, with_trade_time_zone_of(std::move(fetched), table), visible_set);
      } else if (fetched.num_rows() > 0) {
        table = std::move(fetched);
        visible = table.column_names();
        visible_set = {visible.begin(), visible.end()};
      } else {
        logger.warning(
            "missing instrument {} returned empty data, they will not be included in the result",
            list);
      }
    }
  }
  if (!missing_factors.empty()) {
    const std::string list = format_list(missing_factors);
    if (cache_only) throw RuntimeError("cache_only=True, missing factors: " + list);
    logger.warning("missing factor: {}", list);
    Table fetched = _fetch(trade_time, missing_factors, fetch_ids(instrument_ids), extra);
    if (fetched.has_column("trade_time")) (void)fetched.remove_column("trade_time");
    table = outer_join_on_instrument(table, fetched);
    for (const Column& c : fetched.columns()) {
      if (c.name() != "instrument_id" && visible_set.insert(c.name()).second)
        visible.push_back(c.name());
    }
  }
  if (!cache_only && (!missing_instruments.empty() || !missing_factors.empty())) {
    update_datacache(path, table, {UpdateLevel::META, UpdateLevel::DF});
  }
  return result_rows(std::move(table), instrument_ids, whole ? &visible : nullptr);
}

}  // namespace velmora
