// Value: one cell of a record; Row: an ordered record ("records" results).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/core/date_time.hpp"

namespace velmora {

using ValueVariant =
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Date, DateTime>;

class Value : public ValueVariant {
 public:
  using ValueVariant::ValueVariant;
  Value() = default;
  Value(std::nullptr_t) : ValueVariant(std::monostate{}) {}
  // Without these a literal text would become a bool and an int would not fit.
  Value(const char* text) : ValueVariant(std::string(text)) {}
  Value(std::string_view text) : ValueVariant(std::string(text)) {}
  Value(int number) : ValueVariant(static_cast<std::int64_t>(number)) {}
  Value(long number) : ValueVariant(static_cast<std::int64_t>(number)) {}
  Value(long long number) : ValueVariant(static_cast<std::int64_t>(number)) {}
  Value(unsigned number) : ValueVariant(static_cast<std::int64_t>(number)) {}
  Value(float number) : ValueVariant(static_cast<double>(number)) {}

  [[nodiscard]] bool is_null() const noexcept {
    return std::holds_alternative<std::monostate>(*this);
  }
  template <class T>
  [[nodiscard]] bool is() const noexcept {
    return std::holds_alternative<T>(*this);
  }
  // Throws TypeError naming the held kind when it is not T.
  template <class T>
  [[nodiscard]] const T& as() const;

  // Numbers (bool, int, float) as a double; throws TypeError for other kinds.
  [[nodiscard]] double to_double() const;
  // Whole numbers and bools as int64; throws TypeError for other kinds.
  [[nodiscard]] std::int64_t to_int() const;

  // A developer-facing text: None, True, 12, 1.5, 'text', 2024-01-02, 2024-01-02 09:30:00.
  [[nodiscard]] std::string repr() const;
  [[nodiscard]] const char* kind_name() const noexcept;

  [[nodiscard]] const ValueVariant& variant() const noexcept { return *this; }
};

[[noreturn]] void throw_value_kind(const Value& value, const char* wanted);

namespace detail {
// Readable names of the value and storage kinds, for error texts.
template <class T>
constexpr const char* kind_label() noexcept {
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "bool (uint8)";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "int32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "int";
  else if constexpr (std::is_same_v<T, float>)
    return "float32";
  else if constexpr (std::is_same_v<T, double>)
    return "float";
  else if constexpr (std::is_same_v<T, std::string>)
    return "str";
  else if constexpr (std::is_same_v<T, Date>)
    return "date";
  else if constexpr (std::is_same_v<T, DateTime>)
    return "datetime";
  else
    return "another kind";
}
}  // namespace detail

template <class T>
const T& Value::as() const {
  if (const T* held = std::get_if<T>(this)) return *held;
  throw_value_kind(*this, detail::kind_label<T>());
}

using Row = std::vector<std::pair<std::string, Value>>;

// The value under a name in a row; throws KeyError naming it.
[[nodiscard]] const Value& row_get(const Row& row, std::string_view name);
// The value under a name, or nullptr.
[[nodiscard]] const Value* row_find(const Row& row, std::string_view name) noexcept;
// Sets or appends.
void row_set(Row& row, std::string_view name, Value value);

}  // namespace velmora
