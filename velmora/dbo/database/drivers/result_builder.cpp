/*
 * Parses text cells into typed data and collects them column by column. A text cell goes through
 * append_text_cell or text_cell_value, which pick a parser by TextKind, then either push into a
 * ColumnBuilder or return a Value. The parsers report bad text by returning false, and these two
 * functions turn that into a ValueError or, for a zero date, a null. A builder holds the values in
 * one vector and a validity vector that stays empty until the first null; inferred builders also
 * delay choosing the vector until a value arrives. ResultLayout decides beforehand which result
 * columns feed which label.
 */
#include "velmora/dbo/database/drivers/result_builder.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"

namespace velmora::dbo {

namespace {

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, so a leap day
// falls at the end of its year and the month lengths follow one linear formula. For 1970-01-01, y
// becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
constexpr std::int32_t days_from_civil(int y, unsigned m, unsigned d) noexcept {
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is shifted by 399 first to round down; yoe
  // then stays within 0 to 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int>(doe) - 719468;
}

constexpr bool leap(int y) noexcept {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Needs m in 1 to 12, since it indexes the table directly; read_date checks the month before
// calling.
constexpr unsigned days_in_month(int y, unsigned m) noexcept {
  constexpr unsigned table[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : table[m - 1];
}

// Exactly `n` digits at `p`.
bool digits(const char* p, const char* end, int n, int& out) noexcept {
  // The length is checked before any read, so callers may pass a p close to or at end. `out` is
  // written only on success.
  if (end - p < n) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    const char c = p[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Reads "YYYY-MM-DD" at p (a year of four or more digits); advances p.
bool read_date(const char*& p, const char* end, std::int32_t& days) noexcept {
  const char* q = p;
  int year = 0;
  int n = 0;
  // Six digits at most keeps the year well inside int. A seventh digit ends the loop and then
  // fails the '-' test below.
  while (q < end && *q >= '0' && *q <= '9' && n < 6) {
    year = year * 10 + (*q - '0');
    ++q;
    ++n;
  }
  if (n < 4 || q >= end || *q != '-') return false;
  ++q;
  int month = 0, day = 0;
  if (!digits(q, end, 2, month) || q + 2 >= end || q[2] != '-') return false;
  q += 3;
  if (!digits(q, end, 2, day)) return false;
  q += 2;
  // The order matters: the month range must be settled before days_in_month uses it. Month 00 or
  // day 00 fails here, which is how a zero date reaches the callers' fallback.
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) {
    return false;
  }
  days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // p moves only after the whole date has been accepted, so a failed read leaves the caller's
  // position unchanged.
  p = q;
  return true;
}

}  // namespace

bool parse_int64(std::string_view text, std::int64_t& out) noexcept {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // std::from_chars does not accept a leading '+', so it is stepped over here.
  if (begin != end && *begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, out);
  // Requiring ptr == end rejects trailing characters: "12x" fails although 12 was read. `out` may
  // already be overwritten then, so use it only after true.
  return ec == std::errc() && ptr == end;
}

bool parse_double(std::string_view text, double& out) noexcept {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, out);
  if (ec == std::errc() && ptr == end) return true;
  if (ec == std::errc::result_out_of_range && ptr == end) {
    // Subnormal or huge text: let strtod give the nearest value.
    out = std::strtod(std::string(text).c_str(), nullptr);
    return true;
  }
  return false;
}

bool parse_date(std::string_view text, Date& out) noexcept {
  const char* p = text.data();
  const char* end = p + text.size();
  std::int32_t days = 0;
  if (!read_date(p, end, days) || p != end) return false;
  out = Date::from_days(days);
  return true;
}

// Combines the day count and the time of day into microseconds since 1970-01-01 of the wall clock,
// with no zone applied. A date alone means midnight. wall_micros is set only on success.
bool parse_datetime(std::string_view text, std::int64_t& wall_micros,
                    std::string_view* rest) noexcept {
  const char* p = text.data();
  const char* end = p + text.size();
  std::int32_t days = 0;
  if (!read_date(p, end, days)) return false;
  std::int64_t micros = 0;
  if (p < end && (*p == ' ' || *p == 'T')) {
    ++p;
    int h = 0, m = 0, s = 0;
    if (!digits(p, end, 2, h)) return false;
    p += 2;
    if (p >= end || *p != ':' || !digits(p + 1, end, 2, m)) return false;
    p += 3;
    // Seconds are optional, and a fraction is looked for only after seconds.
    if (p < end && *p == ':') {
      if (!digits(p + 1, end, 2, s)) return false;
      p += 3;
      if (p < end && *p == '.') {
        ++p;
        int n = 0;
        std::int64_t frac = 0;
        while (p < end && *p >= '0' && *p <= '9') {
          // Digits past the sixth are consumed but not added, so the fraction is cut and not
          // rounded: ".1234567" gives 123456.
          if (n < 6) {
            frac = frac * 10 + (*p - '0');
          }
          ++n;
          ++p;
        }
        if (n == 0) return false;
        // Scales short fractions up to microseconds: ".5" has n = 1 and is multiplied by ten five
        // times, giving 500000.
        for (int i = n; i < 6; ++i) frac *= 10;
        micros = frac;
      }
    }
    // Hour 24 and second 60 pass and carry over in the sum below, so "2024-01-01 24:00:00" becomes
    // midnight of 2024-01-02.
    if (h > 24 || m > 59 || s > 60) return false;
    micros += (static_cast<std::int64_t>(h) * 3600 + m * 60 + s) * kMicrosPerSecond;
  }
  // A caller that passes `rest` takes charge of the remaining text; without it, leftover
  // characters make the read fail.
  if (rest != nullptr) {
    *rest = std::string_view(p, static_cast<std::size_t>(end - p));
  } else if (p != end) {
    return false;
  }
  wall_micros = static_cast<std::int64_t>(days) * kMicrosPerDay + micros;
  return true;
}

// The sign is required and applies to the whole sum: "-05:30" gives -(5 * 3600 + 30 * 60) =
// -19800.
bool parse_utc_offset(std::string_view text, std::int64_t& seconds) noexcept {
  const char* p = text.data();
  const char* end = p + text.size();
  if (p >= end || (*p != '+' && *p != '-')) return false;
  const int sign = *p == '-' ? -1 : 1;
  ++p;
  int h = 0, m = 0, s = 0;
  if (!digits(p, end, 2, h)) return false;
  p += 2;
  if (p < end && *p == ':') {
    if (!digits(p + 1, end, 2, m)) return false;
    p += 3;
    if (p < end && *p == ':') {
      if (!digits(p + 1, end, 2, s)) return false;
      p += 3;
    }
  }
  if (p != end) return false;
  seconds = sign * (static_cast<std::int64_t>(h) * 3600 + m * 60 + s);
  return true;
}

// ---- ColumnBuilder ----

ColumnBuilder::ColumnBuilder(ColumnType type)
    : type_(std::move(type)), data_(Column::empty_storage(type_.id)) {}

// Starts as an empty string column with settled_ false. That storage is a placeholder: become()
// replaces it once the first value, or finish(), decides the type.
ColumnBuilder ColumnBuilder::inferred(std::string name) {
  ColumnBuilder b;
  b.type_ = ColumnType(DataType::String);
  b.data_ = TextStorage{};
  b.inferred_ = true;
  b.settled_ = false;
  b.name_ = std::move(name);
  return b;
}

// Before the type is known a null is just counted, because there is no final vector to hold its
// placeholder yet.
void ColumnBuilder::push_null() {
  if (!settled_) {
    ++pending_nulls_;
    return;
  }
  // The first null creates the validity vector, with a 1 for each value already stored. This must
  // come before the placeholder is added, or size() would count the null's own row too. Three
  // values and then a null give {1, 1, 1, 0}.
  if (validity_.empty()) validity_.assign(size(), 1);
  // A null still occupies a default element, which keeps row numbers in data_ and validity_
  // aligned.
  std::visit([](auto& v) { v.emplace_back(); }, data_);
  validity_.push_back(0);
}

void ColumnBuilder::reserve(std::size_t n) {
  std::visit([n](auto& v) { v.reserve(n); }, data_);
}

// Counts stored elements, so nulls held in pending_nulls_ are not included until the type is
// settled.
std::size_t ColumnBuilder::size() const noexcept {
  return std::visit([](const auto& v) { return v.size(); }, data_);
}

void ColumnBuilder::become(DataType type) {
  type_ = ColumnType(type);
  data_ = Column::empty_storage(type);
  // Must be set before the loop: with settled_ still false, push_null would raise pending_nulls_
  // on each pass and the loop would not end. Two leading nulls and then 7 give validity {0, 0, 1}.
  settled_ = true;
  for (std::size_t i = 0; i < pending_nulls_; ++i) push_null();
  pending_nulls_ = 0;
}

void ColumnBuilder::mixed(DataType incoming) const {
  throw TypeError("column " + quote_text(name_) + " mixes " + type_.to_string() + " and " +
                  ColumnType(incoming).to_string() + " values");
}

// Integers arriving in a column that already holds floats are converted, so those beyond 2^53 in
// magnitude may be rounded.
void ColumnBuilder::push_inferred_int(std::int64_t value) {
  if (!settled_) become(DataType::Int64);
  switch (type_.id) {
    case DataType::Int64:
      return push<std::int64_t>(value);
    case DataType::Float64:
      return push<double>(static_cast<double>(value));
    default:
      mixed(DataType::Int64);
  }
}

void ColumnBuilder::push_inferred_double(double value) {
  if (!settled_) become(DataType::Float64);
  if (type_.id == DataType::Int64) {
    // Integers so far: the column widens to float64, as a frame library would.
    auto& ints = std::get<std::vector<std::int64_t>>(data_);
    // The new vector is complete before data_ is assigned, because that assignment destroys the
    // vector `ints` refers to. validity_ needs no change as the row count is the same: 1, null,
    // 2.5 ends as {1.0, 0.0, 2.5} with {1, 0, 1}.
    std::vector<double> doubles(ints.begin(), ints.end());
    type_ = ColumnType(DataType::Float64);
    data_ = std::move(doubles);
  }
  if (type_.id != DataType::Float64) mixed(DataType::Float64);
  push<double>(value);
}

// Text never widens a numeric column and numbers never turn into text; either order of arrival
// ends in mixed().
void ColumnBuilder::push_inferred_text(std::string_view value) {
  if (!settled_) become(DataType::String);
  if (type_.id != DataType::String) mixed(DataType::String);
  push_text(value);
}

// Moves the buffers out, so a builder can be finished once and must not be used afterwards. An
// inferred column without values becomes a string column of its pending nulls.
Column ColumnBuilder::finish(std::string name) {
  if (!settled_) become(DataType::String);
  // `name` is moved into `out` here, which is why the calls below read it back through out.name().
  Column out(std::move(name), type_);
  std::visit(
      [&](auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, TextStorage>) {
          v.shrink_to_fit();
          out = Column::from_texts(out.name(), std::move(v), std::move(validity_));
        } else {
          using T = typename V::value_type;
          // type_ is passed along because the element type alone does not identify the column:
          // both Int64 and DateTime cells are pushed as std::int64_t.
          out = Column::from_values<T>(out.name(), type_, std::move(v), std::move(validity_));
        }
      },
      data_);
  return out;
}

// ---- text cells ----

ColumnType column_type_of(TextKind kind) {
  switch (kind) {
    case TextKind::Bool:
      return DataType::Bool;
    case TextKind::Int32:
      return DataType::Int32;
    case TextKind::Int64:
      return DataType::Int64;
    case TextKind::Float32:
      return DataType::Float32;
    case TextKind::Float64:
      return DataType::Float64;
    case TextKind::String:
    case TextKind::Bytea:
      return DataType::String;
    case TextKind::Date:
      return DataType::Date;
    case TextKind::DateTime:
      return DataType::DateTime;
    case TextKind::DateTimeUtc:
      return ColumnType(DataType::DateTime, "UTC");
  }
  return DataType::String;
}

namespace {

// Quotes at most the first 64 bytes of the cell, so a huge value does not swell the message.
[[noreturn]] void unreadable(TextKind kind, std::string_view text, std::string_view column) {
  throw ValueError("cannot read " + column_type_of(kind).to_string() + " value " +
                   quote_text(text.substr(0, 64)) + " of column " + quote_text(column));
}

// Tests the prefix alone, so "0000-00-00 00:00:00" counts as well. Callers ask only after the
// normal parse has failed.
bool zero_date(std::string_view text) noexcept {
  return text.starts_with("0000-00-00");
}

// Text without the "\x" prefix is returned unchanged. With it, each pair of hex digits makes one
// byte: "\x4a" gives 4 << 4 | 10 = 74.
std::string bytea_bytes(std::string_view text) {
  if (!text.starts_with("\\x")) return std::string(text);
  std::string out;
  out.reserve((text.size() - 2) / 2);
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(nibble(text[i]) << 4 | nibble(text[i + 1]));
  }
  return out;
}

// Matches exact lower-case spellings; "TRUE" or an empty cell returns false and ends in a
// ValueError at the callers.
bool read_bool(std::string_view text, bool& out) noexcept {
  if (text == "t" || text == "true" || text == "1") {
    out = true;
    return true;
  }
  if (text == "f" || text == "false" || text == "0") {
    out = false;
    return true;
  }
  return false;
}

bool read_utc_micros(std::string_view text, std::int64_t& micros) noexcept {
  std::string_view rest;
  if (!parse_datetime(text, micros, &rest)) return false;
  std::int64_t offset = 0;
  // Text without an offset is taken as UTC already.
  if (!rest.empty() && !parse_utc_offset(rest, offset)) return false;
  // The offset counts seconds east of UTC, so it is subtracted: "2024-01-01 08:00:00+08" less
  // 28800 seconds is 2024-01-01 00:00:00.
  micros -= offset * kMicrosPerSecond;
  return true;
}

}  // namespace

// The builder must have been made for column_type_of(kind). The push<T> calls name the exact
// element type, and std::get throws std::bad_variant_access if the storage holds another.
void append_text_cell(ColumnBuilder& column, TextKind kind, std::string_view text,
                      std::string_view column_name) {
  switch (kind) {
    case TextKind::Bool: {
      bool b = false;
      if (!read_bool(text, b)) unreadable(kind, text, column_name);
      return column.push<std::uint8_t>(b ? 1 : 0);
    }
    case TextKind::Int32: {
      std::int64_t v = 0;
      // Parsed at 64 bits and then range-checked, so 2147483648 raises an error where a bare cast
      // would change the value.
      if (!parse_int64(text, v) || v < std::numeric_limits<std::int32_t>::min() ||
          v > std::numeric_limits<std::int32_t>::max()) {
        unreadable(kind, text, column_name);
      }
      return column.push<std::int32_t>(static_cast<std::int32_t>(v));
    }
    case TextKind::Int64: {
      std::int64_t v = 0;
      if (!parse_int64(text, v)) unreadable(kind, text, column_name);
      return column.push<std::int64_t>(v);
    }
    case TextKind::Float32: {
      double v = 0;
      if (!parse_double(text, v)) unreadable(kind, text, column_name);
      return column.push<float>(static_cast<float>(v));
    }
    case TextKind::Float64: {
      double v = 0;
      if (!parse_double(text, v)) unreadable(kind, text, column_name);
      return column.push<double>(v);
    }
    case TextKind::String:
      return column.push_text(text);
    case TextKind::Bytea:
      return column.push_text(bytea_bytes(text));
    case TextKind::Date: {
      Date d;
      if (!parse_date(text, d)) {
        if (zero_date(text)) return column.push_null();
        unreadable(kind, text, column_name);
      }
      return column.push<Date>(d);
    }
    case TextKind::DateTime: {
      std::int64_t micros = 0;
      if (!parse_datetime(text, micros)) {
        if (zero_date(text)) return column.push_null();
        unreadable(kind, text, column_name);
      }
      return column.push<std::int64_t>(micros);
    }
    case TextKind::DateTimeUtc: {
      std::int64_t micros = 0;
      // There is no zero-date fallback for this kind: such text raises ValueError, unlike Date and
      // DateTime.
      if (!read_utc_micros(text, micros)) unreadable(kind, text, column_name);
      return column.push<std::int64_t>(micros);
    }
  }
}

// Follows the same parsing rules as append_text_cell but returns one Value, with an empty Value as
// the null. Both integer kinds yield a 64-bit integer and both float kinds a double.
Value text_cell_value(TextKind kind, std::string_view text, std::string_view column_name) {
  switch (kind) {
    case TextKind::Bool: {
      bool b = false;
      if (!read_bool(text, b)) unreadable(kind, text, column_name);
      return Value(b);
    }
    case TextKind::Int32:
    case TextKind::Int64: {
      std::int64_t v = 0;
      if (!parse_int64(text, v)) unreadable(kind, text, column_name);
      return Value(v);
    }
    case TextKind::Float32:
    case TextKind::Float64: {
      double v = 0;
      if (!parse_double(text, v)) unreadable(kind, text, column_name);
      return Value(v);
    }
    case TextKind::String:
      return Value(std::string(text));
    case TextKind::Bytea:
      return Value(bytea_bytes(text));
    case TextKind::Date: {
      Date d;
      if (!parse_date(text, d)) {
        if (zero_date(text)) return Value{};
        unreadable(kind, text, column_name);
      }
      return Value(d);
    }
    case TextKind::DateTime: {
      std::int64_t micros = 0;
      if (!parse_datetime(text, micros)) {
        if (zero_date(text)) return Value{};
        unreadable(kind, text, column_name);
      }
      return Value(DateTime::from_wall_micros(micros));
    }
    case TextKind::DateTimeUtc: {
      std::int64_t micros = 0;
      if (!read_utc_micros(text, micros)) unreadable(kind, text, column_name);
      return Value(DateTime::from_wall_micros(micros, "UTC"));
    }
  }
  return Value{};
}

// Labels {a, b, a} give names {a, b} and slot {-1, 1, 0}: the third column takes over position 0
// and the first is shadowed. Each name thus keeps exactly one live column, so builders made per
// name receive one cell per row. The nested scans are quadratic in the number of columns.
void ResultLayout::build(const std::vector<std::string>& labels) {
  names.clear();
  slot.assign(labels.size(), -1);
  for (std::size_t c = 0; c < labels.size(); ++c) {
    int found = -1;
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == labels[c]) {
        found = static_cast<int>(k);
        break;
      }
    }
    if (found < 0) {
      found = static_cast<int>(names.size());
      names.push_back(labels[c]);
    }
    // The last column of a label wins; earlier ones of that label are shadowed.
    for (std::size_t e = 0; e < c; ++e) {
      if (slot[e] == found) slot[e] = -1;
    }
    slot[c] = found;
  }
}

}  // namespace velmora::dbo
