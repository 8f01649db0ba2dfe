// Values as SQLite stores them for a column's declared type, and the binder
// that hands each statement its values.
#include "velmora/core/date_time_text.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database/drivers/result_builder.hpp"
#include "velmora/dbo/database/nul_text.hpp"
#include "velmora/dbo/database/rows.hpp"

namespace velmora::detail {

SqliteKind sqlite_kind(std::string_view declared_type) noexcept {
  std::string type = to_upper(strip(declared_type));
  // Drops a length or precision, so "datetime(6)" is recognised as DATETIME. The second strip
  // handles "DATETIME (6)", where the cut leaves a trailing space.
  if (const auto paren = type.find('('); paren != std::string::npos) type.resize(paren);
  type = std::string(strip(type));
  if (type == "DATE") return SqliteKind::Date;
  if (type == "DATETIME" || type == "TIMESTAMP") return SqliteKind::DateTime;
  if (type == "BOOLEAN" || type == "BOOL") return SqliteKind::Boolean;
  return SqliteKind::Plain;
}

Value sqlite_store_value(SqliteKind kind, const Value& value, std::string_view column) {
  if (value.is_null()) return value;
  // Handled before the switch, so a boolean is stored as 1 or 0 whatever the column's kind.
  if (const auto* b = std::get_if<bool>(&value))
    return Value(static_cast<std::int64_t>(*b ? 1 : 0));
  switch (kind) {
    case SqliteKind::Date:
      if (const auto* d = std::get_if<Date>(&value)) return Value(d->iso());
      // A date-time keeps only its day in a DATE column; the time of day is dropped.
      if (const auto* t = std::get_if<DateTime>(&value)) return Value(t->date().iso());
      throw TypeError("SQLite DATE column " + quote_text(column) +
                      " only accepts dates as input, not " + value.kind_name() + " " +
                      value.repr());
    case SqliteKind::DateTime: {
      std::string text;
      if (const auto* t = std::get_if<DateTime>(&value)) {
        append_datetime_text(text, t->wall_micros());
        return Value(std::move(text));
      }
      if (const auto* d = std::get_if<Date>(&value)) {
        // A plain date is stored as midnight of that day, so that the column holds one text form.
        // The cast makes the multiplication run in 64 bits, since microseconds per day exceed the
        // 32-bit range.
        append_datetime_text(text, static_cast<std::int64_t>(d->days()) * kMicrosPerDay);
        return Value(std::move(text));
      }
      throw TypeError("SQLite DATETIME column " + quote_text(column) +
                      " only accepts date-times and dates as input, not " + value.kind_name() +
                      " " + value.repr());
    }
    // Boolean and plain columns have no type check. Dates and date-times still become text
    // according to the value's own type, and everything else is stored unchanged.
    default:
      if (const auto* d = std::get_if<Date>(&value)) return Value(d->iso());
      if (const auto* t = std::get_if<DateTime>(&value)) {
        std::string text;
        append_datetime_text(text, t->wall_micros());
        return Value(std::move(text));
      }
      return value;
  }
}

Value sqlite_read_value(SqliteKind kind, Value stored, std::string_view column) {
  if (stored.is_null()) return stored;
  switch (kind) {
    case SqliteKind::Date:
      // Only text is parsed. A value stored in another form, such as an integer in a DATE column,
      // is returned as it is.
      if (const auto* s = std::get_if<std::string>(&stored)) {
        Date d;
        if (!dbo::parse_date(*s, d)) {
          // A date-time text in a DATE column still names its day.
          std::int64_t micros = 0;
          if (!dbo::parse_datetime(*s, micros)) {
            throw ValueError("column " + quote_text(column) + " holds " + quote_text(*s) +
                             ", which is not a date");
          }
          // Floor division keeps times before the epoch on the right day: -1 microsecond belongs
          // to day -1, while ordinary division would truncate it to day 0.
          d = Date::from_days(static_cast<std::int32_t>(floor_div(micros, kMicrosPerDay)));
        }
        return Value(d);
      }
      return stored;
    case SqliteKind::DateTime:
      if (const auto* s = std::get_if<std::string>(&stored)) {
        std::int64_t micros = 0;
        if (!dbo::parse_datetime(*s, micros)) {
          throw ValueError("column " + quote_text(column) + " holds " + quote_text(*s) +
                           ", which is not a date and time");
        }
        return Value(DateTime::from_wall_micros(micros));
      }
      return stored;
    case SqliteKind::Boolean:
      // Any non-zero integer reads as true, so a stored 2 comes back as true and not as a number.
      if (const auto* i = std::get_if<std::int64_t>(&stored)) return Value(*i != 0);
      return stored;
    default:
      return stored;
  }
}

ValueBinder::ValueBinder(const dbo::Dialect& dialect, const TableDefinition& table)
    : convert_(dialect.converts_typed_values()),
      refuse_nul_(dialect.refuses_nul_text()),
      table_(table) {
  // The declared types are parsed once here, so binding many rows only indexes into `kinds_`. It
  // stays empty when the dialect needs no conversion.
  if (convert_) {
    kinds_.reserve(table.columns.size());
    for (const auto& c : table.columns) kinds_.push_back(sqlite_kind(c.type));
  }
}

std::size_t ValueBinder::index_of(std::string_view column) const noexcept {
  for (std::size_t i = 0; i < table_.columns.size(); ++i) {
    if (table_.columns[i].name == column) return i;
  }
  // This is the largest `size_t`, so it fails the bounds checks in `at`: an unknown column is
  // treated as plain and has an empty name in errors.
  return static_cast<std::size_t>(-1);
}

// The result refers either to the caller's value or to an element of `arena_`, so it must not be
// used after its source is gone. Callers must not assume that it belongs to the binder.
const Value& ValueBinder::at(std::size_t column_index, const Value& value) {
  if (!convert_) {
    if (refuse_nul_) {
      refuse_nul_value(value, column_index < table_.columns.size()
                                  ? std::string_view(table_.columns[column_index].name)
                                  : std::string_view());
    }
    return value;
  }
  const SqliteKind kind = column_index < kinds_.size() ? kinds_[column_index] : SqliteKind::Plain;
  // Most values need no conversion: keep the caller's, uncopied.
  if (kind == SqliteKind::Plain && !value.is<bool>() && !value.is<Date>() &&
      !value.is<DateTime>()) {
    return value;
  }
  // A null is stored as null in every kind of column, so the caller's value serves without an
  // entry in `arena_`.
  if (kind != SqliteKind::Plain && value.is_null()) return value;
  const std::string_view name = column_index < table_.columns.size()
                                    ? std::string_view(table_.columns[column_index].name)
                                    : std::string_view();
  arena_.push_back(sqlite_store_value(kind, value, name));
  return arena_.back();
}

const Value& ValueBinder::operator()(std::string_view column, const Value& value) {
  // Without conversion the column's name is enough, so the linear search of `index_of` is skipped.
  if (!convert_) {
    if (refuse_nul_) refuse_nul_value(value, column);
    return value;
  }
  return at(index_of(column), value);
}

void sqlite_read_row(const TableDefinition& table, Row& row) {
  for (std::size_t i = 0; i < row.size() && i < table.columns.size(); ++i) {
    // Rows normally follow the table's column order, so the same position is tried first. If the
    // names differ, the lookup goes by name and throws when the table has no such column.
    const ColumnDefinition& c =
        row[i].first == table.columns[i].name ? table.columns[i] : table.column(row[i].first);
    const SqliteKind kind = sqlite_kind(c.type);
    if (kind != SqliteKind::Plain) {
      // The value is moved out and its converted form put back in the same place, so long texts
      // that need no change are not copied.
      row[i].second = sqlite_read_value(kind, std::move(row[i].second), c.name);
    }
  }
}
}  // namespace velmora::detail
