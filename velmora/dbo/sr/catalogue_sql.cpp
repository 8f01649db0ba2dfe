/*
 * Turns caller values into SQL text and query results into tables. The filter functions each
 * return one condition as text, or an empty string when a list filter has no items. Conditions
 * drops the empty ones and joins the rest with AND, and select_all places the resulting clause
 * behind the table name. Values pass through literal on the way, while column and table names are
 * copied unquoted, so those must come from the code and not from a caller. After the query,
 * checked_table and unchecked_table unwrap the result and differ in what they do when it holds no
 * table.
 */
#include "velmora/dbo/sr/catalogue_sql.hpp"

#include <utility>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/sr/sql.hpp"

namespace velmora::sr {
namespace {

template <class Item>
std::string in_list(std::string_view column, std::span<const Item> items) {
  // An empty text rather than "IN ()", which is not valid SQL; Conditions::add then skips it, so
  // no items means no filter.
  if (items.empty()) return {};
  std::string out(column);
  out += " IN (";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    // The overload follows the item type: texts come out quoted, integers bare.
    out += literal(items[i]);
  }
  out += ')';
  return out;
}

std::string compare(std::string_view column, std::string_view op, const std::string& text) {
  std::string out(column);
  out += ' ';
  out += op;
  out += ' ';
  out += literal(text);
  return out;
}

}  // namespace

std::string literal(std::string_view text) {
  return quote_string(text);
}

std::string literal(std::int64_t number) {
  return std::to_string(number);
}

std::string in_filter(std::string_view column, std::span<const std::string> items) {
  return in_list(column, items);
}

std::string in_filter(std::string_view column, std::span<const std::int64_t> items) {
  return in_list(column, items);
}

std::string equals(std::string_view column, std::string_view text) {
  return std::string(column) + " = " + literal(text);
}

std::string equals(std::string_view column, std::int64_t number) {
  return std::string(column) + " = " + literal(number);
}

// With a day mask, 09:30 and 15:00 of one day both become the same text and select that day by
// equality. Without this case the exclusive form would ask for >= and < the same text and match
// nothing.
std::string window(std::string_view column, const TimeBound& start, const TimeBound& end,
                   std::string_view mask, WindowEnd end_kind) {
  const std::string from = start.strftime(mask);
  const std::string to = end.strftime(mask);
  // Texts, not values: bounds that differ only below the mask's finest field meet.
  if (from == to) return compare(column, "=", from);
  return compare(column, ">=", from) + " AND " +
         compare(column, end_kind == WindowEnd::inclusive ? "<=" : "<", to);
}

// Has no equality case, so two bounds that fall together under the mask give an empty range.
std::string half_open_window(std::string_view column, const TimeBound& start, const TimeBound& end,
                             std::string_view mask) {
  return compare(column, ">=", start.strftime(mask)) + " AND " +
         compare(column, "<", end.strftime(mask));
}

// Skipping empty text here lets callers add optional filters without testing them, and keeps a
// stray AND out of the clause.
Conditions& Conditions::add(std::string condition) {
  if (!condition.empty()) parts_.push_back(std::move(condition));
  return *this;
}

std::string Conditions::joined() const {
  std::string out;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (i > 0) out += " AND ";
    out += parts_[i];
  }
  return out;
}

std::string Conditions::where() const {
  // The leading space lets the clause be appended directly to a table name, and an empty set adds
  // nothing at all.
  return empty() ? std::string() : " WHERE " + joined();
}

std::string select_all(std::string_view table, const Conditions& conditions) {
  return "SELECT * FROM " + std::string(table) + conditions.where();
}

// Tables and plain records are both brought to rows first, so they print alike: one row with id 1
// and a null b becomes one mapping in a list, and no rows give "[]".
std::string describe(const QueryResult& result) {
  if (!result.has_value()) return "None";
  std::string out = "[";
  const std::vector<Row> records =
      result.is_table() ? result.table().to_records() : result.records();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ", ";
    out += '{';
    for (std::size_t j = 0; j < records[i].size(); ++j) {
      if (j > 0) out += ", ";
      out += quote_text(records[i][j].first) + ": " + records[i][j].second.repr();
    }
    out += '}';
  }
  return out + "]";
}

// The result is taken by value and its table moved out, so a caller that passes a temporary hands
// over its rows. The error text is built from the still intact result.
Table checked_table(QueryResult result) {
  if (!result.is_table()) throw TypeError(describe(result));
  return std::move(result).table();
}

Table unchecked_table(QueryResult result) {
  return result.is_table() ? std::move(result).table() : Table();
}

// Builds the error without throwing it; the caller has to throw what it gets back.
TypeError not_a_trade_date(const Value& cell) {
  return TypeError("trade_date holds " + cell.repr() + ", not a date");
}

}  // namespace velmora::sr
