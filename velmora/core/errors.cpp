/*
 * Flattens an error and its nested causes into text, recursing once per cause derived from
 * std::exception.
 */
#include "velmora/core/errors.hpp"

namespace velmora {

const char* exception_type_name(const std::exception& error) noexcept {
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return own->type_name();
  return "std::exception";
}

namespace {

void append_chain(const std::exception& error, std::string& out) {
  // Empty only for the outermost error, so no newline leads the text.
  if (!out.empty()) out += '\n';
  out += exception_type_name(error);
  const char* text = error.what();
  if (text != nullptr && *text != '\0') {
    out += ": ";
    out += text;
  }
  try {
    // Returns quietly when nothing is nested, which ends the recursion.
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    append_chain(cause, out);
  } catch (...) {
    out += "\nunknown exception";
  }
}

}  // namespace

std::string describe_exception(const std::exception& error) {
  std::string out;
  append_chain(error, out);
  return out;
}

}  // namespace velmora
