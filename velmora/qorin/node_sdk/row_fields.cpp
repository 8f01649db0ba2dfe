/*
 * Writes a row as text, in the row's own order, with quoted names and each value's repr(); an
 * empty row gives {}.
 */
#include "velmora/qorin/node_sdk/row_fields.hpp"

#include "velmora/core/text.hpp"

namespace velmora::qorin::node_sdk::detail {

std::string format_row(const Row& row) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : row) {
    if (!first) out += ", ";
    first = false;
    out += quote_text(name);
    out += ": ";
    out += value.repr();
  }
  out += '}';
  return out;
}

}  // namespace velmora::qorin::node_sdk::detail
