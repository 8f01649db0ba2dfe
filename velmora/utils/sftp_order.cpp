/*
 * Compares two names in one pass with an index into each, taking digit runs as whole numbers and
 * settling full ties by plain byte order.
 */
#include "velmora/utils/sftp_order.hpp"

#include <cstddef>

namespace velmora::sftp {
namespace {

bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// -1, 0 or 1 comparing the digit runs a[i..) and b[j..) as numbers; moves both
// indexes past their runs.
int compare_numbers(std::string_view a, std::size_t& i, std::string_view b,
                    std::size_t& j) noexcept {
  while (i < a.size() && a[i] == '0' && i + 1 < a.size() && is_digit(a[i + 1])) ++i;
  while (j < b.size() && b[j] == '0' && j + 1 < b.size() && is_digit(b[j + 1])) ++j;
  std::size_t end_a = i, end_b = j;
  while (end_a < a.size() && is_digit(a[end_a])) ++end_a;
  while (end_b < b.size() && is_digit(b[end_b])) ++end_b;
  int result = 0;
  // Without leading zeros the longer run is the larger number, so "10" beats "9" with no
  // conversion that a long run could overflow.
  if (end_a - i != end_b - j) {
    result = end_a - i < end_b - j ? -1 : 1;
  } else {
    const int c = a.substr(i, end_a - i).compare(b.substr(j, end_b - j));
    result = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  i = end_a;
  j = end_b;
  return result;
}

}  // namespace

bool natural_less(std::string_view a, std::string_view b) noexcept {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      const int c = compare_numbers(a, i, b, j);
      if (c != 0) return c < 0;
      continue;
    }
    // Unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return j < b.size();  // a ran out first: a prefix sorts first
  // "a01" and "a1" both end here, and "a01" comes first; identical names give false, as a strict
  // order needs.
  return a < b;
}

}  // namespace velmora::sftp
