/*
 * Searches text for a NUL character and raises ValueError naming the column. The row check asks
 * the dialect first and returns at once where such text is accepted; the checks of a single text
 * or value leave that question to their caller.
 */
#include "velmora/dbo/database/nul_text.hpp"

#include <cstring>
#include <string>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"

namespace velmora::detail {

void refuse_nul_text(std::string_view text, std::string_view column) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    throw ValueError("column " + quote_text(column) +
                     ": the value holds a NUL character, which PostgreSQL text cannot store");
  }
}

void refuse_nul_value(const Value& value, std::string_view column) {
  if (const auto* text = std::get_if<std::string>(&value)) refuse_nul_text(*text, column);
}

void refuse_nul_rows(const dbo::Dialect& dialect, const TableDefinition& table,
                     std::span<const Row> rows) {
  if (!dialect.refuses_nul_text()) return;
  for (const Row& row : rows) {
    for (const auto& [name, value] : row) {
      // The column look-up comes last in the test, so it is made only for text that does hold a
      // NUL.
      const auto* text = std::get_if<std::string>(&value);
      if (text != nullptr && std::memchr(text->data(), '\0', text->size()) != nullptr &&
          table.has_column(name)) {
        refuse_nul_text(*text, name);
      }
    }
  }
}

}  // namespace velmora::detail
