/*
 * Reads a cell as a number or as text, and finds or sets the cells of a row by name. The number
 * conversions try the alternatives they accept one by one and end in throw_value_kind, which puts
 * the value's kind and repr in its TypeError. Rows are searched from the front, so of repeated
 * names the first is the one read or replaced.
 */
#include "velmora/core/value.hpp"

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"

namespace velmora {

const char* Value::kind_name() const noexcept {
  // The case numbers are positions in ValueVariant: reordering its alternatives means changing
  // them too.
  switch (index()) {
    case 0:
      return "null";
    case 1:
      return "bool";
    case 2:
      return "int";
    case 3:
      return "float";
    case 4:
      return "str";
    case 5:
      return "date";
    default:
      return "datetime";
  }
}

void throw_value_kind(const Value& value, const char* wanted) {
  throw TypeError(std::string("expected ") + wanted + ", got " + value.kind_name() + " " +
                  value.repr());
}

double Value::to_double() const {
  if (const auto* d = std::get_if<double>(this)) return *d;
  // Above 2^53 an integer may round to a neighbouring double.
  if (const auto* i = std::get_if<std::int64_t>(this)) return static_cast<double>(*i);
  if (const auto* b = std::get_if<bool>(this)) return *b ? 1.0 : 0.0;
  throw_value_kind(*this, "a number");
}

// A double is refused even when it is whole: 2.0 throws, while true gives 1.
std::int64_t Value::to_int() const {
  if (const auto* i = std::get_if<std::int64_t>(this)) return *i;
  if (const auto* b = std::get_if<bool>(this)) return *b ? 1 : 0;
  throw_value_kind(*this, "an integer");
}

std::string Value::repr() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return format_float(d); }
    std::string operator()(const std::string& s) const { return quote_text(s); }
    std::string operator()(const Date& d) const { return d.iso(); }
    std::string operator()(const DateTime& t) const { return t.iso(); }
  };
  return std::visit(Visitor{}, variant());
}

const Value* row_find(const Row& row, std::string_view name) noexcept {
  for (const auto& [key, value] : row) {
    if (key == name) return &value;
  }
  return nullptr;
}

// The reference points into the row, so a later row_set that appends may leave it dangling.
const Value& row_get(const Row& row, std::string_view name) {
  if (const Value* v = row_find(row, name)) return *v;
  throw KeyError(std::string(name));
}

void row_set(Row& row, std::string_view name, Value value) {
  for (auto& [key, existing] : row) {
    if (key == name) {
      existing = std::move(value);
      return;
    }
  }
  row.emplace_back(std::string(name), std::move(value));
}

}  // namespace velmora
