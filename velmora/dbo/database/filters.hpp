// The keyword filters of Database::select and Database::delete_, and the
// ordering of select.
//
//   db.select("orders", {}, {{"status", "new"},                        // = value
//                            {"cancel_time", nullptr},                 // IS NULL
//                            {"account", ValueList{"a1", "a2"}},       // IN (empty: no condition)
//                            {"price", Operators{{"gte", 10}, {"lt", 20}}}});
//   db.select("orders", "-trade_date");             // ORDER BY "trade_date" DESC
//   db.select("orders", {"-trade_date", "order_id"});
//
// Operator keys are lower-cased before the look-up: "gt" ">" "lt" "<" "gte"
// ">=" "lte" "<=" "!=" "<>" "not" "=" "in" "notin" "like" "ilike" "notlike"
// "between" ".." "startswith" "endswith"; any other key raises ValueError
// "Unsupported: " followed by the key as written.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/core/value.hpp"

namespace velmora {

// A list, tuple or set of values.
using ValueList = std::vector<Value>;

// The operand of one operator: a single value or a list of values.
class Operand {
 public:
  Operand() = default;
  template <class T>
  requires std::constructible_from<Value, T> &&
      (!std::same_as<std::decay_t<T>, ValueList>)Operand(T&& value)
      : value_(Value(std::forward<T>(value))) {}          // NOLINT
  Operand(ValueList items) : value_(std::move(items)) {}  // NOLINT

  [[nodiscard]] bool is_list() const noexcept { return value_.index() == 1; }
  [[nodiscard]] const Value& value() const { return std::get<Value>(value_); }
  [[nodiscard]] const ValueList& items() const { return std::get<ValueList>(value_); }

 private:
  std::variant<Value, ValueList> value_;
};

// Operator key to operand, in the order written.
using Operators = std::vector<std::pair<std::string, Operand>>;

// What a filter says about its column: a plain value (null meaning IS NULL),
// a list (IN), or operators.
class FilterValue {
 public:
  FilterValue() = default;  // null
  template <class T>
  requires std::constructible_from<Value, T> &&
      (!std::same_as<std::decay_t<T>, ValueList>)&&(!std::same_as<std::decay_t<T>, Operators>)
          FilterValue(T&& value)
      : value_(Value(std::forward<T>(value))) {}              // NOLINT
  FilterValue(ValueList items) : value_(std::move(items)) {}  // NOLINT
  FilterValue(Operators ops) : value_(std::move(ops)) {}      // NOLINT

  [[nodiscard]] bool is_value() const noexcept { return value_.index() == 0; }
  [[nodiscard]] bool is_list() const noexcept { return value_.index() == 1; }
  [[nodiscard]] bool is_operators() const noexcept { return value_.index() == 2; }
  [[nodiscard]] const Value& value() const { return std::get<Value>(value_); }
  [[nodiscard]] const ValueList& items() const { return std::get<ValueList>(value_); }
  [[nodiscard]] const Operators& operators() const { return std::get<Operators>(value_); }

 private:
  std::variant<Value, ValueList, Operators> value_;
};

// Column name to filter value, in the order the caller wrote them.
using Filters = std::vector<std::pair<std::string, FilterValue>>;

// Absent, one column name, or a list of names; a leading "-" orders a column
// descending. One text is one name: it is never split at commas.
class OrderBy {
 public:
  OrderBy() = default;
  template <class S>
  requires std::convertible_to<const S&, std::string_view> OrderBy(const S& name) {  // NOLINT
    // An empty text orders nothing, as an absent one.
    if (!std::string_view(name).empty()) names_.emplace_back(std::string_view(name));
  }
  OrderBy(std::vector<std::string> names) : names_(std::move(names)) {}  // NOLINT
  OrderBy(std::initializer_list<const char*> names) {                    // NOLINT
    for (const char* n : names) names_.emplace_back(n);
  }

  [[nodiscard]] const std::vector<std::string>& names() const noexcept { return names_; }
  [[nodiscard]] bool empty() const noexcept { return names_.empty(); }

 private:
  std::vector<std::string> names_;
};

}  // namespace velmora
