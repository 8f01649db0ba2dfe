// Column: typed values, validity and their conversions.
#include "velmora/core/table.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"

namespace velmora {

// There is no default label, so a compiler's switch warnings can point out an enumerator that is
// added without a name. A value outside the listed enumerators leaves the switch and gives
// "unknown".
const char* data_type_name(DataType type) noexcept {
  switch (type) {
    case DataType::Bool:
      return "bool";
    case DataType::Int32:
      return "int32";
    case DataType::Int64:
      return "int64";
    case DataType::Float32:
      return "float32";
    case DataType::Float64:
      return "float64";
    case DataType::String:
      return "string";
    case DataType::Date:
      return "date";
    case DataType::DateTime:
      return "datetime";
  }
  return "unknown";
}

// The zone is read for DateTime alone; other types print their plain name. A column in zone UTC
// gives "datetime[us, UTC]", and one without a zone gives "datetime[us]".
std::string ColumnType::to_string() const {
  if (id != DataType::DateTime) return data_type_name(id);
  return zone.empty() ? "datetime[us]" : "datetime[us, " + zone + "]";
}

namespace detail {
// Shared by the accessors that need one particular storage. `wanted` ends the message, as in "does
// not hold numbers".
void throw_storage_mismatch(const Column& column, const char* wanted) {
  throw TypeError("column " + quote_text(column.name()) + " of type " + column.type().to_string() +
                  " does not hold " + wanted);
}
}  // namespace detail

namespace {

// The noreturn mark matters: checked_int and the cases of Column::append end in this call, with no
// return or break after it.
[[noreturn]] void cannot_store(const Column& column, const Value& value) {
  throw TypeError("cannot store " + std::string(value.kind_name()) + " " + value.repr() +
                  " in column " + quote_text(column.name()) + " of type " +
                  column.type().to_string());
}

// Booleans count as 1 and 0. Every other kind is refused, so a double such as 3.0 throws although
// it is whole.
std::int64_t checked_int(const Column& column, const Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  cannot_store(column, value);
}

}  // namespace

// Int64 and DateTime share one vector type, so the storage alone does not tell a column's type;
// code that cares must look at type_.id. Bool takes a whole byte per row, because
// std::vector<bool> packs bits and could not be viewed as a span of values.
Column::Storage Column::empty_storage(DataType type) {
  switch (type) {
    case DataType::Bool:
      return std::vector<std::uint8_t>{};
    case DataType::Int32:
      return std::vector<std::int32_t>{};
    case DataType::Int64:
    case DataType::DateTime:
      return std::vector<std::int64_t>{};
    case DataType::Float32:
      return std::vector<float>{};
    case DataType::Float64:
      return std::vector<double>{};
    case DataType::String:
      return TextStorage{};
    case DataType::Date:
      return std::vector<Date>{};
  }
  return TextStorage{};
}

// data_ is chosen from type_, not from the parameter, which has been moved from by then. type_
// must therefore be declared before data_ in the class, since members are initialised in
// declaration order.
Column::Column(std::string name, ColumnType type)
    : name_(std::move(name)), type_(std::move(type)), data_(empty_storage(type_.id)) {}

// Counts storage slots, not mask entries: the mask may be absent, and a null row still owns a
// placeholder slot.
std::size_t Column::size() const noexcept {
  return std::visit([](const auto& v) { return v.size(); }, data_);
}

// An empty mask means that no row is null. Once present, it holds one byte per row, 1 for a value
// and 0 for a null.
std::size_t Column::null_count() const noexcept {
  if (validity_.empty()) return 0;
  return static_cast<std::size_t>(std::count(validity_.begin(), validity_.end(), std::uint8_t{0}));
}

void Column::ensure_validity() {
  if (validity_.empty()) validity_.assign(size(), 1);
}

// The mask has to be created before the placeholder is added. With three values and no mask, it
// becomes 1,1,1 and then gains the 0; in the other order size() would already be 4, and the mask
// would end up one entry too long.
void Column::push_null() {
  ensure_validity();
  std::visit([](auto& v) { v.emplace_back(); }, data_);
  validity_.push_back(0);
}

// A mask gets room only if it exists, so a column without nulls spends no memory on one.
void Column::reserve(std::size_t n) {
  std::visit([n](auto& v) { v.reserve(n); }, data_);
  if (!validity_.empty()) validity_.reserve(n);
}

// Converts by the column's type, not the value's. A null fits every type; a kind that the column
// cannot represent throws before anything is stored, so a failed append leaves the rows as they
// were.
void Column::append(const Value& value) {
  if (value.is_null()) {
    push_null();
    return;
  }
  switch (type_.id) {
    case DataType::Bool:
      if (const auto* b = std::get_if<bool>(&value)) return push<std::uint8_t>(*b ? 1 : 0);
      cannot_store(*this, value);
    case DataType::Int32: {
      const std::int64_t v = checked_int(*this, value);
      // The comparison is made in 64 bits, before narrowing: 2147483648 throws here, where the
      // cast below would turn it into a negative number.
      if (v < std::numeric_limits<std::int32_t>::min() ||
          v > std::numeric_limits<std::int32_t>::max()) {
        throw ValueError("value " + std::to_string(v) + " does not fit column " +
                         quote_text(name_) + " of type int32");
      }
      return push<std::int32_t>(static_cast<std::int32_t>(v));
    }
    case DataType::Int64:
      return push<std::int64_t>(checked_int(*this, value));
    case DataType::Float32:
      // Text, dates and times are turned away before to_double() is asked; integers and booleans
      // go on and are stored as floating-point numbers.
      if (value.is<std::string>() || value.is<Date>() || value.is<DateTime>())
        cannot_store(*this, value);
      return push<float>(static_cast<float>(value.to_double()));
    case DataType::Float64:
      if (value.is<std::string>() || value.is<Date>() || value.is<DateTime>())
        cannot_store(*this, value);
      return push<double>(value.to_double());
    case DataType::String:
      if (const auto* s = std::get_if<std::string>(&value)) return push_text(*s);
      cannot_store(*this, value);
    case DataType::Date:
      if (const auto* d = std::get_if<Date>(&value)) return push<Date>(*d);
      cannot_store(*this, value);
    case DataType::DateTime:
      if (const auto* t = std::get_if<DateTime>(&value)) {
        // A time in another zone is the same instant shown in this column's zone.
        if (t->zone() == type_.zone || t->zone().empty() || type_.zone.empty()) {
          return push<std::int64_t>(t->wall_micros());
        }
        return push<std::int64_t>(t->to_zone(type_.zone).wall_micros());
      }
      // A date becomes midnight at the start of that day, taken as a wall reading in the column's
      // zone, so no zone conversion applies.
      if (const auto* d = std::get_if<Date>(&value))
        return push<std::int64_t>(d->days() * kMicrosPerDay);
      cannot_store(*this, value);
  }
}

// The range check comes first because the mask and the storage are then indexed directly. Narrow
// types are widened on the way out, Int32 to 64-bit integers and Float32 to double, so the result
// may not have the column's exact width.
Value Column::at(std::size_t i) const {
  if (i >= size())
    throw IndexError("row " + std::to_string(i) + " out of range for column " + quote_text(name_));
  if (is_null(i)) return Value{};
  switch (type_.id) {
    case DataType::Bool:
      return Value(std::get<std::vector<std::uint8_t>>(data_)[i] != 0);
    case DataType::Int32:
      return Value(static_cast<std::int64_t>(std::get<std::vector<std::int32_t>>(data_)[i]));
    case DataType::Int64:
      return Value(std::get<std::vector<std::int64_t>>(data_)[i]);
    case DataType::Float32:
      return Value(static_cast<double>(std::get<std::vector<float>>(data_)[i]));
    case DataType::Float64:
      return Value(std::get<std::vector<double>>(data_)[i]);
    case DataType::String:
      // Builds an owned string, so the value does not depend on the column's storage afterwards.
      return Value(std::string(std::get<TextStorage>(data_)[i]));
    case DataType::Date:
      return Value(std::get<std::vector<Date>>(data_)[i]);
    case DataType::DateTime:
      return Value(
          DateTime::from_wall_micros(std::get<std::vector<std::int64_t>>(data_)[i], type_.zone));
  }
  return Value{};
}

// Nulls come back as NaN, so a caller that must tell a null from a stored NaN has to ask is_null()
// first. Unlike at(), it does not compare i with size(). Int64 values beyond 2^53 may be rounded:
// 9007199254740993 becomes 9007199254740992.
double Column::number_at(std::size_t i) const {
  if (is_null(i)) return std::numeric_limits<double>::quiet_NaN();
  switch (type_.id) {
    case DataType::Float64:
      return std::get<std::vector<double>>(data_)[i];
    case DataType::Float32:
      return std::get<std::vector<float>>(data_)[i];
    case DataType::Int64:
      return static_cast<double>(std::get<std::vector<std::int64_t>>(data_)[i]);
    case DataType::Int32:
      return std::get<std::vector<std::int32_t>>(data_)[i];
    case DataType::Bool:
      return std::get<std::vector<std::uint8_t>>(data_)[i];
    default:
      detail::throw_storage_mismatch(*this, "numbers");
  }
}

Column Column::slice(std::size_t offset, std::size_t length) const {
  const std::size_t n = size();
  // Clamping the offset first keeps n - offset from wrapping below zero. With 10 rows, offset 8
  // and length 5 give the last 2 rows, and any offset from 10 upwards gives an empty column.
  offset = std::min(offset, n);
  length = std::min(length, n - offset);
  Column out(name_, type_);
  std::visit(
      [&](const auto& src) {
        using V = std::decay_t<decltype(src)>;
        // TextStorage::append is given a first and an end row here, not a row and a length.
        if constexpr (std::is_same_v<V, TextStorage>) {
          std::get<V>(out.data_).append(src, offset, offset + length);
        } else {
          std::get<V>(out.data_).assign(src.begin() + offset, src.begin() + offset + length);
        }
      },
      data_);
  if (!validity_.empty())
    out.validity_.assign(validity_.begin() + offset, validity_.begin() + offset + length);
  return out;
}

// Rows may come in any order and may repeat, which is what a join with several matches needs. A
// row number outside the column throws, and since the result is built in `out`, this column is
// untouched.
Column Column::take(std::span<const std::size_t> rows) const {
  Column out(name_, type_);
  const std::size_t n = size();
  std::visit(
      [&](const auto& src) {
        using V = std::decay_t<decltype(src)>;
        auto& dst = std::get<V>(out.data_);
        dst.reserve(rows.size());
        const auto check = [n](std::size_t r) {
          if (r >= n) throw IndexError("row " + std::to_string(r) + " out of range");
        };
        // Texts vary in length, so a first pass adds up their sizes and the bytes can be reserved
        // in one go before copying.
        if constexpr (std::is_same_v<V, TextStorage>) {
          std::size_t bytes = 0;
          for (std::size_t r : rows) {
            check(r);
            bytes += src[r].size();
          }
          dst.reserve_bytes(bytes);
        }
        for (std::size_t r : rows) {
          check(r);
          dst.push_back(src[r]);
        }
      },
      data_);
  // The mask is indexed without a check because the loop above has already tested each row number.
  // If the source has a mask, the result gets one too, even if no chosen row is null.
  if (!validity_.empty()) {
    out.validity_.reserve(rows.size());
    for (std::size_t r : rows) out.validity_.push_back(validity_[r]);
  }
  return out;
}

// Nothing is converted: the types must be equal, which also guarantees that both columns hold the
// same storage alternative for std::get below.
void Column::extend(const Column& other) {
  if (other.type_ != type_) {
    throw ValueError("column " + quote_text(name_) + ": type " + other.type_.to_string() +
                     " does not match " + type_.to_string());
  }
  // Taken before the values are inserted, because the mask step below needs the old row count.
  const std::size_t before = size();
  std::visit(
      [&](auto& dst) {
        using V = std::decay_t<decltype(dst)>;
        const auto& src = std::get<V>(other.data_);
        if constexpr (std::is_same_v<V, TextStorage>) {
          dst.append(src, 0, src.size());
        } else {
          dst.insert(dst.end(), src.begin(), src.end());
        }
      },
      data_);
  // Two absent masks stay absent. Otherwise the side without one is filled with ones: 3 rows
  // without a mask followed by 2 rows with mask 1,0 give 1,1,1,1,0.
  if (!validity_.empty() || !other.validity_.empty()) {
    if (validity_.empty()) validity_.assign(before, 1);
    if (other.validity_.empty()) {
      validity_.resize(before + other.size(), 1);
    } else {
      validity_.insert(validity_.end(), other.validity_.begin(), other.validity_.end());
    }
  }
}

// Tries its routes in turn: a plain copy for an equal type, then text, then floating-point
// targets, then conversions that append() can check. What is left throws a TypeError, among it
// text to anything else, floating point to integer, and any cast to Bool from another type.
Column Column::cast(const ColumnType& type) const {
  if (type == type_) return *this;
  Column out(name_, type);
  out.reserve(size());
  const std::size_t n = size();
  if (type.id == DataType::String) {
    for (std::size_t i = 0; i < n; ++i) {
      if (is_null(i)) {
        out.push_null();
        continue;
      }
      const Value v = at(i);
      // Float32 cells arrive here as doubles, since at() widens them, so both float types are
      // written by format_float. Booleans are spelled in lower case, and the remaining kinds use
      // their repr().
      if (const auto* s = std::get_if<std::string>(&v))
        out.push_text(*s);
      else if (v.is<double>())
        out.push_text(format_float(std::get<double>(v)));
      else if (v.is<bool>())
        out.push_text(std::get<bool>(v) ? "true" : "false");
      else
        out.push_text(v.repr());
    }
    return out;
  }
  const bool numeric_source = type_.id == DataType::Bool || type_.id == DataType::Int32 ||
                              type_.id == DataType::Int64 || type_.id == DataType::Float32 ||
                              type_.id == DataType::Float64;
  const bool numeric_target = type.id == DataType::Int32 || type.id == DataType::Int64 ||
                              type.id == DataType::Float32 || type.id == DataType::Float64;
  if (numeric_source && numeric_target &&
      (type.id == DataType::Float32 || type.id == DataType::Float64)) {
    for (std::size_t i = 0; i < n; ++i) {
      // The null test must come before number_at(), which would turn a null into NaN and store it
      // as a real value.
      if (is_null(i))
        out.push_null();
      else if (type.id == DataType::Float64)
        out.push<double>(number_at(i));
      else
        out.push<float>(static_cast<float>(number_at(i)));
    }
    return out;
  }
  // Each cell goes through at() and append(), which brings their rules along: an Int64 value too
  // large for Int32 throws and ends the whole cast, a date becomes midnight, a time is moved to
  // the target's zone, and a null stays null.
  if ((numeric_source && numeric_target && type_.id != DataType::Float32 &&
       type_.id != DataType::Float64) ||
      (type_.id == DataType::Date && type.id == DataType::DateTime) ||
      (type_.id == DataType::DateTime && type.id == DataType::DateTime)) {
    for (std::size_t i = 0; i < n; ++i) out.append(at(i));
    return out;
  }
  throw TypeError("cannot cast column " + quote_text(name_) + " from " + type_.to_string() +
                  " to " + type.to_string());
}

// Compares content, not representation. Null positions are read through is_null(), so a column
// without a mask equals one whose mask is all ones.
bool operator==(const Column& a, const Column& b) {
  if (a.name_ != b.name_ || a.type_ != b.type_ || a.size() != b.size()) return false;
  const std::size_t n = a.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a.is_null(i) != b.is_null(i)) return false;
  }
  return std::visit(
      [&](const auto& av) {
        using V = std::decay_t<decltype(av)>;
        const auto& bv = std::get<V>(b.data_);
        for (std::size_t i = 0; i < n; ++i) {
          // The slot behind a null holds only a placeholder, so its content must not affect the
          // result.
          if (a.is_null(i)) continue;
          // NaN is unequal to itself in IEEE arithmetic; without this test a column containing NaN
          // would differ from its own copy.
          if constexpr (std::is_floating_point_v<typename V::value_type>) {
            if (std::isnan(av[i]) && std::isnan(bv[i])) continue;
          }
          if (!(av[i] == bv[i])) return false;
        }
        return true;
      },
      a.data_);
}

// The mask is not consulted, so null rows appear as their placeholder texts; callers tell them
// apart with is_null(). The same holds for text_at().
TextView Column::texts() const {
  if (type_.id != DataType::String) detail::throw_storage_mismatch(*this, "str");
  return TextView(std::get<TextStorage>(data_));
}

std::string_view Column::text_at(std::size_t i) const {
  if (type_.id != DataType::String) detail::throw_storage_mismatch(*this, "str");
  return std::get<TextStorage>(data_)[i];
}

void Column::push_text(std::string_view value) {
  if (type_.id != DataType::String) detail::throw_storage_mismatch(*this, "str");
  std::get<TextStorage>(data_).push_back(value);
  // Keeps the mask as long as the storage once there is one; before the first null none is
  // started.
  if (!validity_.empty()) validity_.push_back(1);
}

// `bytes` is what is still to come, so the bytes already held are added to it. Columns of other
// types ignore the call.
void Column::reserve_text_bytes(std::size_t bytes) {
  if (auto* cells = std::get_if<TextStorage>(&data_)) {
    cells->reserve_bytes(cells->byte_size() + bytes);
  }
}

// Takes over both arguments without copying cells. The mask must be empty or have one entry per
// cell, since later reads index it by row. The column is made before the check so that the error
// can carry its name.
Column Column::from_texts(std::string name, TextStorage cells, std::vector<std::uint8_t> validity) {
  Column column(std::move(name), ColumnType(DataType::String));
  if (!validity.empty() && validity.size() != cells.size()) {
    detail::throw_storage_mismatch(column, "a validity mask of the values' length");
  }
  column.data_ = std::move(cells);
  column.validity_ = std::move(validity);
  return column;
}

namespace {
// Goes over the cells twice, first to add up their bytes and then to copy them, so that rows and
// bytes are each reserved once.
template <class Cells>
TextStorage text_storage_of(const Cells& cells) {
  TextStorage out;
  std::size_t bytes = 0;
  for (const auto& c : cells) bytes += c.size();
  out.reserve(cells.size());
  out.reserve_bytes(bytes);
  for (const auto& c : cells) out.push_back(c);
  return out;
}
}  // namespace

// Copies the viewed texts, so the caller's buffers need not outlive the column; the mask's length
// is checked by the overload that it calls.
Column Column::from_texts(std::string name, std::span<const std::string_view> cells,
                          std::vector<std::uint8_t> validity) {
  return from_texts(std::move(name), text_storage_of(cells), std::move(validity));
}

Column Column::from_texts(std::string name, std::span<const std::string> cells,
                          std::vector<std::uint8_t> validity) {
  return from_texts(std::move(name), text_storage_of(cells), std::move(validity));
}

}  // namespace velmora
