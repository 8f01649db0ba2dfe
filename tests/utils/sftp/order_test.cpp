// Natural name order, which read_df offers for exports whose file numbers
// outgrow one digit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "velmora/utils/sftp_order.hpp"

namespace velmora::sftp {
namespace {

TEST(SftpOrder, SortsNumbersInsideNamesByValue) {
  std::vector<std::string> names = {"data_0_10_0.parquet", "data_0_2_0.parquet",
                                    "data_0_1_0.parquet",  "data_1_0_0.parquet",
                                    "data_0_1_10.parquet", "data_0_1_9.parquet"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return natural_less(a, b); });
  EXPECT_EQ(names, (std::vector<std::string>{"data_0_1_0.parquet", "data_0_1_9.parquet",
                                             "data_0_1_10.parquet", "data_0_2_0.parquet",
                                             "data_0_10_0.parquet", "data_1_0_0.parquet"}));
}

TEST(SftpOrder, Pairs) {
  struct Pair {
    const char* a;
    const char* b;
    bool less;  // a before b
  };
  const Pair pairs[] = {
      {"a2", "a10", true},
      {"a10", "a2", false},
      {"a", "a1", true},  // a prefix first
      {"a1", "a", false},
      {"a9", "ab", true},   // digits against letters by byte
      {"a01", "a1", true},  // equal numbers: bytes decide, so the order stays strict
      {"a1", "a01", false},
      {"a1", "a1", false},
      {"a0", "a000", true},  // … and the shorter text first
      {"x99999999999999999999999", "x100000000000000000000000", true},  // past 64 bits
      {"B", "a", true},  // byte order, letter case counting
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(natural_less(p.a, p.b), p.less) << p.a << " < " << p.b;
  }
}

TEST(SftpOrder, IsAStrictWeakOrderOverAMixedSet) {
  const std::vector<std::string> names = {"",    "0",   "00",  "1",  "01", "a",  "a0", "a00", "a1",
                                          "a01", "a1b", "a10", "ab", "b",  "1a", "10", "9"};
  for (const auto& a : names) {
    EXPECT_FALSE(natural_less(a, a)) << a;
    for (const auto& b : names) {
      if (a != b) {
        EXPECT_NE(natural_less(a, b), natural_less(b, a)) << a << " / " << b;
      }
      for (const auto& c : names) {
        if (natural_less(a, b) && natural_less(b, c)) {
          EXPECT_TRUE(natural_less(a, c)) << a << " < " << b << " < " << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora::sftp
