// A store table and the record stored in it, described once.
//
// A field table lists a table's columns in the table's order; an entry may
// also name the record member behind it and that member's place in the
// record's row form (the field order, which differs from the column order).
// Entries without a type are fields with no column; entries without a member
// are columns that no field fills. The DDL, the row form and the readers'
// column positions are all built from it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/core/errors.hpp"
#include "velmora/core/required.hpp"
#include "velmora/core/value.hpp"

namespace velmora::qorin::node_sdk::detail {

template <class T>
Value member_value(const T& value) {
  return Value(value);
}
template <class T>
Value member_value(const Required<T>& value) {
  return Value(value.get());
}
template <class T>
Value member_value(const std::optional<T>& value) {
  return value ? Value(*value) : Value();
}

template <class Record, auto Member>
Value read_member(const Record& record) {
  return member_value(record.*Member);
}

template <class Record>
struct FieldDef {
  std::string_view name;
  std::string_view sql_type;               // empty: a field with no column
  std::string_view constraints;            // NOT NULL, DEFAULT ..., after the type
  Value (*read)(const Record&) = nullptr;  // null: a column that no field fills
  int place = -1;                          // position in the row form
  // Whether a field fills the column: a function's address is no constant
  // expression under the sanitizers, so the checks below cannot test `read`.
  bool is_field = false;
};

// The record of a table that no record type describes.
struct NoRecord {};

template <class Record>
constexpr FieldDef<Record> column(std::string_view name, std::string_view sql_type,
                                  std::string_view constraints = {}) {
  return {name, sql_type, constraints, nullptr, -1, false};
}

template <class M>
struct member_of;
template <class Record, class T>
struct member_of<T Record::*> {
  using record = Record;
};

// A member of the record; `place` is its position in the row form.
template <auto Member, class Record = typename member_of<decltype(Member)>::record>
constexpr FieldDef<Record> member(std::string_view name, std::string_view sql_type,
                                  std::string_view constraints, int place) {
  return {name, sql_type, constraints, &read_member<Record, Member>, place, true};
}

template <class Record, std::size_t N>
constexpr std::size_t field_count(const std::array<FieldDef<Record>, N>& table) {
  std::size_t n = 0;
  for (const auto& f : table) n += f.is_field ? 1 : 0;
  return n;
}

// Every field has one place, the places run 0 ... n-1, and only fields have one.
template <class Record, std::size_t N>
constexpr bool places_are_the_field_order(const std::array<FieldDef<Record>, N>& table) {
  const std::size_t n = field_count(table);
  for (const auto& f : table) {
    if (f.is_field == (f.place < 0)) return false;
    if (f.place >= static_cast<int>(n)) return false;
  }
  for (std::size_t p = 0; p < n; ++p) {
    std::size_t hits = 0;
    for (const auto& f : table) hits += f.place == static_cast<int>(p) ? 1 : 0;
    if (hits != 1) return false;
  }
  return true;
}

// A column name with its position in the stored layout (the hint of `field`).
struct ColumnAt {
  const char* name;
  std::size_t hint;
};

// The column's position in the table; KeyError for a name that is not a
// column, which no constant expression can give.
template <class Record, std::size_t N>
constexpr ColumnAt column_at(const std::array<FieldDef<Record>, N>& table, const char* name) {
  std::size_t index = 0;
  for (const auto& f : table) {
    if (f.sql_type.empty()) continue;
    if (f.name == name) return {name, index};
    ++index;
  }
  throw KeyError(name);
}

template <class Record, std::size_t N>
constexpr const FieldDef<Record>& column_def(const std::array<FieldDef<Record>, N>& table,
                                             std::string_view name) {
  for (const auto& f : table) {
    if (!f.sql_type.empty() && f.name == name) return f;
  }
  throw KeyError(std::string(name));
}

// The position in the table of the field behind column `name`; KeyError for a
// name that no field fills, which no constant expression can give.
template <class Record, std::size_t N>
constexpr std::size_t field_index(const std::array<FieldDef<Record>, N>& table,
                                  std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i].is_field && table[i].name == name) return i;
  }
  throw KeyError(std::string(name));
}

// How many of the table's entries are columns.
template <class Record, std::size_t N>
constexpr std::size_t column_count(const std::array<FieldDef<Record>, N>& table) {
  std::size_t n = 0;
  for (const auto& f : table) n += f.sql_type.empty() ? 0 : 1;
  return n;
}

// The names of the table's columns, in its order.
template <const auto& Table>
inline constexpr auto kColumnNames = [] {
  std::array<std::string_view, column_count(Table)> out{};
  std::size_t i = 0;
  for (const auto& f : Table) {
    if (!f.sql_type.empty()) out[i++] = f.name;
  }
  return out;
}();

// The row of the table's fields at the positions `At`, in that order.
template <const auto& Table, const auto& At, class Record>
Row row_of(const Record& record) {
  Row row;
  row.reserve(At.size());
  [&]<std::size_t... P>(std::index_sequence<P...>) {
    (row.emplace_back(Table[At[P]].name, Table[At[P]].read(record)), ...);
  }
  (std::make_index_sequence<At.size()>{});
  return row;
}

// The positions of the table's fields in field order.
template <const auto& Table>
inline constexpr auto kFieldOrder = [] {
  std::array<std::size_t, field_count(Table)> out{};
  for (std::size_t i = 0; i < Table.size(); ++i) {
    if (Table[i].place >= 0) out[static_cast<std::size_t>(Table[i].place)] = i;
  }
  return out;
}();

// The positions of the fields behind the columns `Names`, in that order.
template <const auto& Table, const auto& Names>
inline constexpr auto kFieldsNamed = [] {
  std::array<std::size_t, Names.size()> out{};
  for (std::size_t i = 0; i < Names.size(); ++i) out[i] = field_index(Table, Names[i]);
  return out;
}();

// The record's row form: every field in field order, absent ones as null.
template <const auto& Table, class Record>
Row row_form(const Record& record) {
  return row_of<Table, kFieldOrder<Table>>(record);
}

// Some of the record's fields, in the order of `Names`.
template <const auto& Table, const auto& Names, class Record>
Row fields_row(const Record& record) {
  return row_of<Table, kFieldsNamed<Table, Names>>(record);
}

// The record in the table's layout: its columns in the table's order, each of
// them filled by a field.
template <const auto& Table, class Record>
Row stored_row(const Record& record) {
  return fields_row<Table, kColumnNames<Table>>(record);
}

// The position of `name` in `names`, checked when built.
template <std::size_t N>
consteval std::size_t position_in(const std::array<std::string_view, N>& names,
                                  std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  throw KeyError(std::string(name));
}

// Every name is a column of the table.
template <class Record, std::size_t N>
constexpr bool are_columns(const std::array<FieldDef<Record>, N>& table,
                           std::span<const std::string_view> names) {
  for (const std::string_view name : names) {
    bool found = false;
    for (const auto& f : table) found = found || (!f.sql_type.empty() && f.name == name);
    if (!found) return false;
  }
  return true;
}

// A record's key list, a new list each call.
inline std::vector<std::string> key_list(std::span<const std::string_view> key) {
  return {key.begin(), key.end()};
}

// `PRIMARY KEY ("a", "b")`.
std::string primary_key(std::span<const std::string_view> key);

std::string create_table_head(std::string_view name);
void append_column(std::string& sql, std::string_view name, std::string_view sql_type,
                   std::string_view constraints);
void end_create_table(std::string& sql, std::string_view constraint);

// `CREATE TABLE IF NOT EXISTS` with the table's columns in its order, one a
// line, and the table constraint last.
template <class Record, std::size_t N>
std::string create_table(std::string_view name, const std::array<FieldDef<Record>, N>& table,
                         std::string_view constraint) {
  std::string sql = create_table_head(name);
  for (const auto& f : table) {
    if (!f.sql_type.empty()) append_column(sql, f.name, f.sql_type, f.constraints);
  }
  end_create_table(sql, constraint);
  return sql;
}

// The same for a table of some of these columns, declared as here, in the
// order given.
template <class Record, std::size_t N>
std::string create_table(std::string_view name, const std::array<FieldDef<Record>, N>& table,
                         std::span<const std::string_view> columns, std::string_view constraint) {
  std::string sql = create_table_head(name);
  for (const std::string_view c : columns) {
    const FieldDef<Record>& f = column_def(table, c);
    append_column(sql, f.name, f.sql_type, f.constraints);
  }
  end_create_table(sql, constraint);
  return sql;
}

}  // namespace velmora::qorin::node_sdk::detail
