/*
 * Turns algorithm parameters into JSON text and reads the two time fields back out of such text.
 * The writer appends piece by piece to one string in a fixed key order, escaping strings to pure
 * ASCII and writing non-finite doubles as bare words. The reader first swaps those words for null,
 * because the JSON parser rejects them, then accepts only non-zero integers. The helpers share no
 * state beyond the string or index passed to them.
 */
#include "velmora/qorin/node_sdk/algo_params_text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"

namespace velmora::qorin::node_sdk::detail {

namespace {

void append_u(std::string& out, std::uint32_t unit) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "\\u%04x", unit);
  out += buf;
}

// The code point starting at text[i] (advancing i); U+FFFD for a byte that
// starts no valid UTF-8 sequence.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and defeat the range
  // tests below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t cp = 0;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07U;
  } else if (lead >= 0xE0) {
    length = 3;
    // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms, so
    // these leave length at 0.
    cp = lead & 0x0FU;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    length = 2;
    cp = lead & 0x1FU;
  }
  // Checked before the continuation bytes are read, which keeps i + k inside the text. Only one
  // byte is skipped on failure, so the next one is looked at afresh: a final E4 41 gives U+FFFD,
  // then a plain A.
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char c = byte(i + k);
    if ((c & 0xC0U) != 0x80U) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
    cp = (cp << 6U) | (c & 0x3FU);
  }
  i += length;
  return cp;
}

void append_json_text(std::string& out, std::string_view text) {
  out += '"';
  // The body advances i, since one step may consume several bytes.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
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
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20) {
            append_u(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    const std::uint32_t cp = next_code_point(text, i);
    if (cp >= 0x10000) {
      const std::uint32_t v = cp - 0x10000;
      append_u(out, 0xD800 + (v >> 10U));
      append_u(out, 0xDC00 + (v & 0x3FFU));
    } else {
      append_u(out, cp);
    }
  }
  out += '"';
}

void append_json_double(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d > 0 ? "Infinity" : "-Infinity";
  } else {
    out += format_float(d);
  }
}

// The text with the bare words NaN, Infinity and -Infinity outside strings
// replaced by null, which the JSON reader accepts.
std::string without_bare_numbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
      continue;
    }
    bool replaced = false;
    // The negative form needs its own entry; otherwise the minus would be copied first and leave
    // -null, which does not parse.
    for (const std::string_view word : {"-Infinity", "Infinity", "NaN"}) {
      if (text.substr(i, word.size()) == word) {
        out += "null";
        // The loop's own ++i steps past the word's last character.
        i += word.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += c;
  }
  return out;
}

// A missing key, null, a string, zero and a float such as 3.0 all give nullopt.
std::optional<std::int64_t> non_zero_integer(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<std::int64_t>();
  if (v == 0) return std::nullopt;
  return v;
}

}  // namespace

std::string algo_params_text(const node_msg::AlgoParams& p) {
  std::string out = "{\"algo_name\": ";
  append_json_text(out, p.algo_name());
  out += ", \"begin_time\": " + std::to_string(p.begin_time());
  out += ", \"end_time\": " + std::to_string(p.end_time());
  out += ", \"duration_seconds\": " + std::to_string(p.duration_seconds());
  out += ", \"interval_seconds\": " + std::to_string(p.interval_seconds());
  out += ", \"order_price_level\": " + std::to_string(p.order_price_level());
  out += ", \"shift_price_tick\": " + std::to_string(p.shift_price_tick());
  out += ", \"price_limit\": ";
  append_json_double(out, p.price_limit());
  out += ", \"max_active_order_nums\": " + std::to_string(p.max_active_order_nums());
  out += ", \"price_cage\": ";
  append_json_double(out, p.price_cage());
  out += ", \"custom_param\": ";
  // Written as a string even if it holds JSON itself: {"a":1} comes out as "{\"a\":1}".
  append_json_text(out, p.custom_param());
  out += '}';
  return out;
}

AlgoTimes read_algo_times(std::string_view text) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(without_bare_numbers(text));
  } catch (const nlohmann::json::parse_error& error) {
    throw ValueError("algo_params is not JSON (byte " + std::to_string(error.byte) +
                     "): " + std::string(text));
  }
  // Arrays, numbers and null are valid JSON and get past the parser; a text of just NaN ends here
  // too, having become null.
  if (!json.is_object()) throw TypeError("algo_params is not a JSON object: " + std::string(text));
  return {non_zero_integer(json, "begin_time"), non_zero_integer(json, "end_time")};
}

}  // namespace velmora::qorin::node_sdk::detail
