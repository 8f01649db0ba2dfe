// SQL text with bound values, as the statement builders of Database write it.
//
// A SqlText is SQL with placeholder slots and the values bound to them, in
// order. It is rendered for one client library: "$1", "$2", ... on PostgreSQL,
// "?" on MySQL and SQLite. Values are held by the text (`bind`) or borrowed
// from the caller (`bind_ref`: the value must outlive every use of the text),
// so that bulk writes bind the caller's values without copying them.
// Identifiers are always quoted with `quote_identifier`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/value.hpp"
#include "velmora/dbo/database/dialect.hpp"

namespace velmora {

class SqlText {
 public:
  SqlText() = default;
  explicit SqlText(std::string_view text) : text_(text) {}

  SqlText& operator+=(std::string_view text) {
    text_ += text;
    return *this;
  }
  SqlText& bind(Value value);
  SqlText& bind_ref(const Value& value);
  SqlText& operator+=(const SqlText& other);

  [[nodiscard]] std::string render(const dbo::Dialect& dialect) const;
  [[nodiscard]] std::string render(dbo::SqlFamily family) const {
    return render(dbo::Dialect::of(family));
  }
  [[nodiscard]] std::vector<const Value*> params() const;
  [[nodiscard]] std::size_t param_count() const noexcept { return slots_.size(); }
  [[nodiscard]] bool empty() const noexcept { return text_.empty(); }
  // The text with "?" in every slot, whatever the client library.
  [[nodiscard]] std::string generic_text() const { return render(dbo::SqlFamily::SQLite); }

 private:
  struct Slot {
    std::size_t offset;  // position in text_
    const Value* ref;    // borrowed value, or nullptr
    std::size_t owned;   // index into owned_ when ref is nullptr
  };
  std::string text_;
  std::vector<Slot> slots_;
  std::vector<Value> owned_;
};

// The family's dialect's quote_identifier.
[[nodiscard]] inline std::string quote_identifier(dbo::SqlFamily family, std::string_view name) {
  return dbo::Dialect::of(family).quote_identifier(name);
}

}  // namespace velmora
