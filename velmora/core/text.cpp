/*
 * Turns numbers, strings and lists into text, and encodes or decodes URL components. The functions
 * share no state and work byte by byte, so multi-byte UTF-8 passes through quoting and case
 * changes unaltered. format_elapsed relies on format_float for its final form, and format_list on
 * quote_text.
 */
#include "velmora/core/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace velmora {

// Takes the shortest digits from to_chars and places the decimal point itself. 123.45 arrives as
// "1.2345e+02", giving digits 12345, exponent 2 and point 3, hence "123.45".
std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // -0.0 equals 0.0, so only signbit can tell them apart.
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02".
  char buffer[64];
  auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The copy gives atoi the terminating zero that the view into buffer lacks.
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int point = exponent + 1;  // value = 0.DIGITS x 10^point

  std::string out = negative ? "-" : "";
  // 0.0001 has point -3 and stays positional; 0.00001 has point -4 and 1e16 has point 17, so both
  // take the exponent form.
  if (point > -4 && point <= 16) {
    const int n = static_cast<int>(digits.size());
    // 0.05 has digits 5 and point -1, so one zero goes between "0." and the digits.
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= n) {
      out += digits;
      // 1500 has digits 15 and point 4: two zeros are added before ".0".
      out.append(static_cast<std::size_t>(point - n), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  char exp_text[16];
  // The sign is written separately so that the two-digit padding applies to the magnitude: -5
  // gives "e-05".
  std::snprintf(exp_text, sizeof(exp_text), "e%c%02d", exponent < 0 ? '-' : '+',
                exponent < 0 ? -exponent : exponent);
  out += exp_text;
  return out;
}

std::string format_elapsed(double seconds, int digits) {
  // Rounded as the decimal value of the double, ties to even ("%.2f"), not
  // through seconds * 100, which is inexact: 0.125 gives "0.12", 2.675 "2.67".
  if (!std::isfinite(seconds)) return format_float(seconds);
  // A finite double has at most 309 digits before the point, so a very large `digits` can only cut
  // off fraction digits.
  char text[512];
  std::snprintf(text, sizeof(text), "%.*f", digits < 0 ? 0 : digits, seconds);
  const double rounded = std::strtod(text, nullptr);
  // Drops the sign of a negative value that rounds to zero: -0.001 gives "0.0". Parsing the text
  // back also removes padding, so "1.50" becomes "1.5".
  return format_float(rounded == 0.0 ? 0.0 : rounded);
}

std::string quote_text(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are used only when they avoid escaping; a text with both kinds keeps single
  // quotes and escapes the single ones inside.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  // Unsigned, because a signed char would put bytes from 0x80 up below 0x20 and escape them as
  // control characters.
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c == static_cast<unsigned char>(quote)) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof(hex), "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += quote;
  return out;
}

std::string format_list(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote_text(items[i]);
  }
  out += ']';
  return out;
}

std::string join(std::span<const std::string> items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// The result is a view into the caller's text and lives only as long as that text.
std::string_view strip(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blanks);
  // A blank or empty text has no first position to cut from.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix);
}
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix);
}

// Changes ASCII letters only, whatever the locale.
std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned keeps c >> 4 within 0 to 15 as a table index; byte 0xC3 becomes "%C3".
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// Decodes in one pass, so "%2541" gives "%41" and not "A"; a plus sign stays a plus.
std::string percent_decode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex(text[i + 1]);
      const int low = hex(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        // The loop's own step passes the third character of the escape.
        i += 2;
        continue;
      }
    }
    // After a malformed escape only the percent sign is copied and reading resumes right behind
    // it, so "%%41" gives "%A".
    out += text[i];
  }
  return out;
}

}  // namespace velmora
