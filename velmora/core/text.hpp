// Text forms shared by log lines, messages and generated SQL.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Shortest text that reads back as the same double, written positionally for
// 1e-4 <= |x| < 1e16 with ".0" kept ("3.0", "0.0001"), otherwise with a signed
// exponent of at least two digits ("1e-05", "1.5e+16"); "nan", "inf", "-inf".
[[nodiscard]] std::string format_float(double value);

// Seconds rounded to `digits` decimals in their shortest form, with at least
// one fraction digit: "0.0", "0.07", "1.5", "12.35" (two digits).
[[nodiscard]] std::string format_elapsed(double seconds, int digits = 2);

// A text quoted as a developer reads it: 'abc', with quotes and control
// characters escaped ("it's" keeps double quotes, as in "it's").
[[nodiscard]] std::string quote_text(std::string_view text);

// A list of texts as ['a', 'b'].
[[nodiscard]] std::string format_list(std::span<const std::string> items);

// Joins items with a separator.
[[nodiscard]] std::string join(std::span<const std::string> items, std::string_view separator);

// Leading and trailing blanks (space, tab, CR, LF, FF, VT) removed.
[[nodiscard]] std::string_view strip(std::string_view text);

[[nodiscard]] bool starts_with(std::string_view text, std::string_view prefix);
[[nodiscard]] bool ends_with(std::string_view text, std::string_view suffix);
[[nodiscard]] std::string to_lower(std::string_view text);
[[nodiscard]] std::string to_upper(std::string_view text);

// Percent-encoding of a URL component: every byte outside A-Z a-z 0-9 "-._~" becomes %XX.
[[nodiscard]] std::string percent_encode(std::string_view text);
// Reverse of percent_encode; a malformed escape is kept as written.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace velmora
