/*
 * Merges partial records into a table and writes the results back whole. The batch's distinct
 * non-null keys are collected first, the rows stored under them are read, and each record is laid
 * over its stored row; full rows then go out as chunked INSERT OR REPLACE statements. Record keys
 * and stored keys meet in hash containers, so `key_value_equal` and `key_value_hash` together
 * decide which records find a row. Values bound to the multi-key look-up and to the writes first
 * pass through `as_literal_value`, which must stay in step with `append_sql_value`.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "velmora/core/date_time_text.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/qorin/node_sdk/manager_sqllite.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora::qorin::node_sdk {

namespace {

void append_sql_value(std::string& out, const Value& val) {
  struct Visitor {
    std::string& out;
    void operator()(std::monostate) const { out += "NULL"; }
    void operator()(bool b) const { out += b ? "True" : "False"; }
    void operator()(std::int64_t i) const { out += std::to_string(i); }
    void operator()(double d) const {
      // SQL has no literal for NaN or infinity, so both become NULL, as in `as_literal_value`.
      if (std::isnan(d) || std::isinf(d)) {
        out += "NULL";
      } else {
        out += format_float(d);
      }
    }
    void operator()(const DateTime& t) const {
      out += '\'';
      const std::size_t start = out.size();
      append_datetime_text(out, t.wall_micros());
      // Whole seconds: the fraction goes, and the zone was never written.
      const std::size_t point = out.rfind('.');
      // `out` may hold earlier text with a dot of its own, such as 1.5; the test against `start`
      // keeps a date-time without a fraction from cutting that text off.
      if (point != std::string::npos && point > start) out.resize(point);
      out += '\'';
    }
    void operator()(const Date& d) const {
      out += '\'';
      append_date_text(out, d);
      out += '\'';
    }
    void operator()(const std::string& s) const {
      out += '\'';
      for (char c : s) {
        // Doubling the quote keeps it inside the literal: O'Neil becomes 'O''Neil'.
        if (c == '\'') out += '\'';
        out += c;
      }
      out += '\'';
    }
  };
  std::visit(Visitor{out}, val.variant());
}

// The value that `append_sql_value`'s literal of `val` stores: NULL for NaN
// and infinities, 1 or 0 for booleans, whole-second text for date-times, ISO
// text for dates; other values unchanged.
void as_literal_value(Value& val) {
  if (const bool* b = std::get_if<bool>(&val)) {
    val = Value(std::int64_t{*b ? 1 : 0});
  } else if (const double* d = std::get_if<double>(&val)) {
    if (std::isnan(*d) || std::isinf(*d)) val = Value();
  } else if (const DateTime* t = std::get_if<DateTime>(&val)) {
    std::string text;
    append_datetime_text(text, t->wall_micros());
    // `text` starts empty here, so a dot found can only belong to this date-time and needs no
    // start check.
    const std::size_t point = text.rfind('.');
    if (point != std::string::npos) text.resize(point);
    val = Value(std::move(text));
  } else if (const Date* day = std::get_if<Date>(&val)) {
    std::string text;
    append_date_text(text, *day);
    val = Value(std::move(text));
  }
}

// Key values compare as the merge needs: numbers by value (1 == 1.0 == true),
// text exactly, dates and date-times only with their own kind.
using KeyTuple = std::vector<Value>;

// True only when `d` is a whole number that int64 holds; `as_int` is left alone otherwise.
bool integral_double(double d, std::int64_t& as_int) {
  // The upper bound is 2^63, one past the largest int64, hence the strict less-than. Casting a
  // double outside the range is undefined, so the test comes before the cast, and its negated form
  // also turns away NaN, which fails both comparisons.
  if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) return false;
  const auto i = static_cast<std::int64_t>(d);
  if (static_cast<double>(i) != d) return false;
  as_int = i;
  return true;
}

// Sorts a value into integral, fractional or not a number at all. A whole double counts as
// integral, so 1, 1.0 and true all give `i` = 1; `d` is set only for doubles, and `i` is
// meaningful only when `is_int` is true.
bool number_of(const Value& v, bool& is_int, std::int64_t& i, double& d) {
  if (const bool* b = std::get_if<bool>(&v)) {
    is_int = true;
    i = *b ? 1 : 0;
    return true;
  }
  if (const std::int64_t* n = std::get_if<std::int64_t>(&v)) {
    is_int = true;
    i = *n;
    return true;
  }
  if (const double* x = std::get_if<double>(&v)) {
    is_int = integral_double(*x, i);
    d = *x;
    return true;
  }
  return false;
}

bool key_value_equal(const Value& a, const Value& b) {
  bool ai = false;
  bool bi = false;
  std::int64_t an = 0;
  std::int64_t bn = 0;
  double ad = 0;
  double bd = 0;
  const bool a_num = number_of(a, ai, an, ad);
  const bool b_num = number_of(b, bi, bn, bd);
  // A number never equals a non-number, so 1 and the text '1' are different keys. NaN reaches the
  // last comparison here and does not equal even itself.
  if (a_num || b_num) {
    if (!(a_num && b_num)) return false;
    if (ai && bi) return an == bn;
    if (ai || bi) return false;  // an integral value never equals a fractional one
    return ad == bd;
  }
  if (a.index() != b.index()) return false;
  // The cast selects the comparison of the underlying variant; the kinds are already known to be
  // the same.
  return static_cast<const ValueVariant&>(a) == static_cast<const ValueVariant&>(b);
}

std::size_t key_value_hash(const Value& v) {
  bool is_int = false;
  std::int64_t i = 0;
  double d = 0;
  if (number_of(v, is_int, i, d)) {
    return is_int ? std::hash<std::int64_t>{}(i) : std::hash<double>{}(d);
  }
  struct Visitor {
    std::size_t operator()(std::monostate) const { return 0x9e3779b9U; }
    std::size_t operator()(const std::string& s) const { return std::hash<std::string>{}(s); }
    std::size_t operator()(const Date& x) const {
      return std::hash<std::int64_t>{}(x.days()) ^ 0x5bd1e995U;
    }
    std::size_t operator()(const DateTime& x) const {
      return std::hash<std::int64_t>{}(x.wall_micros()) ^ std::hash<std::string>{}(x.zone());
    }
    // Numbers have returned above; these overloads are here because std::visit needs one for each
    // alternative.
    std::size_t operator()(bool) const { return 0; }
    std::size_t operator()(std::int64_t) const { return 0; }
    std::size_t operator()(double) const { return 0; }
  };
  return std::visit(Visitor{}, v.variant());
}

struct KeyHash {
  std::size_t operator()(const KeyTuple& key) const noexcept {
    std::size_t h = key.size();
    // Multiplying before the xor makes the position count, so that (1, 2) and (2, 1) normally hash
    // apart.
    for (const Value& v : key) h = h * 1000003U ^ key_value_hash(v);
    return h;
  }
};

struct KeyEqual {
  bool operator()(const KeyTuple& a, const KeyTuple& b) const noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!key_value_equal(a[i], b[i])) return false;
    }
    return true;
  }
};

bool has_null(const KeyTuple& key) {
  for (const Value& v : key) {
    if (v.is_null()) return true;
  }
  return false;
}

// Builds the key in the order of `keys`. A column the record lacks becomes null, so `has_null`
// treats missing and null keys alike.
KeyTuple record_key(const Row& record, const std::vector<std::string>& keys) {
  KeyTuple key;
  key.reserve(keys.size());
  for (const std::string& k : keys) {
    const Value* v = row_find(record, k);
    key.push_back(v == nullptr ? Value() : *v);
  }
  return key;
}

// A stored row laid out by column position.
using StoredRow = std::vector<Value>;

}  // namespace

std::string ManagerSqlLite::_sql_value(const Value& val) {
  std::string out;
  append_sql_value(out, val);
  return out;
}

bool ManagerSqlLite::batch_replace_update(std::string_view table_name,
                                          const std::vector<Row>& records,
                                          const std::vector<std::string>& keys,
                                          std::int64_t chunk_size) {
  // Checked before the empty batch returns, so a bad size throws even with no records. The write
  // loop relies on it too: a step of 0 would never advance.
  if (chunk_size < 1) {
    throw ValueError("chunk_size must be at least 1, got " + std::to_string(chunk_size));
  }
  if (records.empty()) return false;

  const TableDefinition table = _get_table(table_name);
  const std::size_t ncols = table.columns.size();
  // The views point into the names held by `table`, which must stay alive and unchanged while this
  // map is used.
  std::unordered_map<std::string_view, std::size_t> column_index;
  column_index.reserve(ncols * 2);
  for (std::size_t i = 0; i < ncols; ++i) column_index.emplace(table.columns[i].name, i);

  const auto start = std::chrono::steady_clock::now();

  // Repeated keys collapse here, so each is looked up once. Keys with a null are left out: SQL's
  // IN never matches null.
  std::unordered_set<KeyTuple, KeyHash, KeyEqual> key_tuples;
  key_tuples.reserve(records.size());
  for (const Row& record : records) {
    KeyTuple key = record_key(record, keys);
    if (!has_null(key)) key_tuples.insert(std::move(key));
  }

  std::vector<Row> existing_rows;
  if (!key_tuples.empty()) {
    if (keys.size() == 1) {
      ValueList key_vals;
      key_vals.reserve(key_tuples.size());
      for (const KeyTuple& key : key_tuples) key_vals.push_back(key.front());
      existing_rows = select(table_name, {}, {{keys.front(), FilterValue(std::move(key_vals))}});
    } else {
      // Bound, as the writes are: a key text holding a NUL would end a
      // literal early.
      std::vector<Value> bound;
      bound.reserve(key_tuples.size() * keys.size());
      for (const KeyTuple& key : key_tuples) {
        for (const Value& v : key) {
          bound.push_back(v);
          // Converts the copy in `bound`; the set's own keys are const and keep their original
          // kinds.
          as_literal_value(bound.back());
        }
      }
      const std::string head =
          "SELECT * FROM " + std::string(table_name) + " WHERE (" + join(keys, ", ") + ") IN (";
      std::string one_tuple = "(";
      for (std::size_t i = 0; i < keys.size(); ++i) one_tuple += i == 0 ? "?" : ", ?";
      one_tuple += ')';
      {
        ConnectionScope conn = _get_connection();
        // Split so that no statement binds more values than the engine allows.
        const std::size_t per_statement =
            std::max<std::size_t>(1, conn.max_parameters() / keys.size());
        const std::size_t tuples = key_tuples.size();
        std::string sql;
        std::size_t sql_tuples = 0;
        for (std::size_t at = 0; at < tuples; at += per_statement) {
          const std::size_t n = std::min(per_statement, tuples - at);
          // The text depends only on the tuple count: 1000 tuples at 499 each run as 499, 499 and
          // 2, and build it twice.
          if (n != sql_tuples) {
            sql_tuples = n;
            sql.assign(head);
            for (std::size_t t = 0; t < n; ++t) {
              if (t > 0) sql += ", ";
              sql += one_tuple;
            }
            sql += ')';
          }
          const std::span<const Value> params(bound.data() + at * keys.size(), n * keys.size());
          std::vector<Row> found = conn.records(sql, params);
          if (existing_rows.empty()) {
            existing_rows = std::move(found);
          } else {
            existing_rows.insert(existing_rows.end(), std::make_move_iterator(found.begin()),
                                 std::make_move_iterator(found.end()));
          }
        }
      }
      // Rows from `conn.records` have not passed through `select`. Their kinds matter for the
      // match below, where a date held as text would not equal a Date key.
      _read_typed(table, existing_rows);
    }
  }

  // Key tuple of each stored row to the row; a later row wins.
  std::unordered_map<KeyTuple, StoredRow, KeyHash, KeyEqual> existing_map;
  existing_map.reserve(existing_rows.size());
  // Stored rows come only from a look-up that ran, which failed on a key that
  // is not a column; without one the records are written as they are.
  std::vector<std::size_t> key_positions;
  if (!existing_rows.empty()) {
    key_positions.reserve(keys.size());
    for (const std::string& k : keys) key_positions.push_back(column_index.at(k));
  }
  for (Row& row : existing_rows) {
    StoredRow stored(ncols);
    // Columns normally arrive in table order, so the name at the same position is tried before the
    // hash look-up; `at` throws for a name the table lacks.
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::size_t at =
          (i < ncols && row[i].first == table.columns[i].name) ? i : column_index.at(row[i].first);
      stored[at] = std::move(row[i].second);
    }
    KeyTuple key;
    key.reserve(keys.size());
    for (std::size_t p : key_positions) key.push_back(stored[p]);
    existing_map.insert_or_assign(std::move(key), std::move(stored));
  }
  existing_rows.clear();

  std::vector<StoredRow> merged;
  merged.reserve(records.size());
  for (const Row& record : records) {
    const KeyTuple key = record_key(record, keys);
    const auto found = has_null(key) ? existing_map.end() : existing_map.find(key);
    // Starts from a copy of the stored row, or from all nulls when none matched. Stored (7, 10, 5)
    // under a record giving only key 7 and second column 12 becomes (7, 12, 5); a null given
    // explicitly overwrites too. Records sharing a key each start from the stored row, not from
    // one another.
    StoredRow row = found == existing_map.end() ? StoredRow(ncols) : found->second;
    for (const auto& [name, value] : record) {
      const auto it = column_index.find(name);
      if (it != column_index.end()) row[it->second] = value;
    }
    merged.push_back(std::move(row));
  }

  std::vector<std::string> names;
  names.reserve(ncols);
  for (const ColumnDefinition& c : table.columns) names.push_back(c.name);
  const std::string head =
      "INSERT OR REPLACE INTO " + std::string(table_name) + " (" + join(names, ", ") + ") VALUES ";

  // Each cell is bound as the value its literal reads back as, so that a chunk
  // is one prepared statement (reused for every full chunk) instead of text
  // that the engine must parse literal by literal.
  for (StoredRow& row : merged) {
    for (Value& cell : row) as_literal_value(cell);
  }
  std::int64_t chunk_count = 0;
  {
    ConnectionScope conn = _get_connection();
    // At most `chunk_size` rows, and never more values than the engine binds.
    const std::size_t fit =
        std::max<std::size_t>(1, conn.max_parameters() / std::max<std::size_t>(1, ncols));
    // With 20 columns and a limit of 999, `fit` is 49, so a `chunk_size` of 500 still writes 49
    // rows at a time; 120 rows go out as 49, 49 and 22.
    const std::size_t step = std::min(static_cast<std::size_t>(chunk_size), fit);
    std::string sql;
    std::size_t sql_rows = 0;
    std::vector<const Value*> params;
    for (std::size_t i = 0; i < merged.size(); i += step) {
      const std::size_t end = std::min(merged.size(), i + step);
      if (end - i != sql_rows) {
        sql_rows = end - i;
        sql.assign(head);
        std::string one = "(";
        for (std::size_t c = 0; c < ncols; ++c) one += c == 0 ? "?" : ", ?";
        one += ')';
        for (std::size_t r = 0; r < sql_rows; ++r) {
          if (r > 0) sql += ", ";
          sql += one;
        }
      }
      params.clear();
      for (std::size_t r = i; r < end; ++r) {
        // Holds pointers into `merged`, row by row in column order to match the placeholders, so
        // `merged` must not change before `run` returns.
        for (const Value& cell : merged[r]) params.push_back(&cell);
      }
      // An exception here ends the batch; outside a transaction the chunks already run stay
      // written.
      conn.run(sql, params);
      ++chunk_count;
    }
  }

  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  logger.info("batch_replace_update {}: {} rows, {} chunks, {}s", table_name, records.size(),
              chunk_count, format_elapsed(elapsed, 3));
  return true;
}

}  // namespace velmora::qorin::node_sdk
