// Byte strings written as hexadecimal text, for golden encodings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::testing {

// "00 0A ff" -> the three bytes; spaces are ignored.
inline std::string hex_bytes(std::string_view text) {
  std::string out;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

// The bytes as "00 0A FF", for readable failures.
inline std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// A header-only envelope with `code` as its type code and a correct length.
inline std::string header_only(std::uint32_t code) {
  std::string out = hex_bytes("00 00 00 08");
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(code >> shift));
  return out;
}

}  // namespace velmora::testing
