// The wildcard matcher of read_df: where it departs from POSIX fnmatch is
// where a wrong file would be read or a right one skipped.
#include <gtest/gtest.h>

#include <string_view>

#include "velmora/utils/sftp_pattern.hpp"

namespace velmora::sftp {
namespace {

struct Case {
  std::string_view pattern;
  std::string_view name;
  bool match;
};

constexpr Case kCases[] = {
    // Whole-name, case-sensitive matching.
    {"*.parquet", "data_0_0_0.parquet", true},
    {"*.parquet", "data.parquet.tmp", false},
    {"*.parquet", "data.PARQUET", false},
    {"data", "data", true},
    {"data", "dat", false},
    {"data", "database", false},
    {"", "", true},
    {"", "a", false},
    // "*": any run, the empty run, a leading "." and "/" included.
    {"*", "", true},
    {"*", ".hidden.parquet", true},
    {"*.parquet", ".parquet", true},
    {"a*b*c", "abc", true},
    {"a*b*c", "axxbyyc", true},
    {"a*b*c", "axxbyy", false},
    {"a*c", "abcbc", true},
    {"a**c", "ac", true},
    {"*x", "a/b/x", true},
    // "?": exactly one character (a code point, not a byte).
    {"?", "a", true},
    {"?", "", false},
    {"?", "ab", false},
    {"data_?.parquet", "data_7.parquet", true},
    {"data_?.parquet", "data_17.parquet", false},
    {"?.parquet", "因.parquet", true},
    {"??.parquet", "因.parquet", false},
    // Sets and ranges.
    {"[abc]", "b", true},
    {"[abc]", "d", false},
    {"[a-c]x", "bx", true},
    {"[a-c]x", "dx", false},
    {"[0-9][0-9]", "42", true},
    {"[a-cx-z]", "y", true},
    {"[a-]", "-", true},
    {"[-a]", "-", true},
    {"[a-c-e]", "-", true},
    {"[a-c-e]", "d", false},
    {"[z-a]", "m", false},  // a reversed range holds nothing
    {"[z-ab]", "b", true},
    {"[!z-a]", "m", true},
    // Only "!" negates; "^" is an ordinary member.
    {"[!abc]", "d", true},
    {"[!abc]", "a", false},
    {"[^abc]", "^", true},
    {"[^abc]", "d", false},
    // "]" right after "[" or "[!" belongs to the set.
    {"[]]", "]", true},
    {"[]a]", "a", true},
    {"[!]]", "]", false},
    {"[!]]", "x", true},
    {"[]-a]", "_", true},
    // An unclosed "[" stands for itself.
    {"[", "[", true},
    {"[abc", "[abc", true},
    {"[abc", "a", false},
    {"[]", "[]", true},
    {"[!]", "[!]", true},
    {"x[", "x[", true},
    // A backslash matches itself and escapes nothing.
    {"\\*", "\\x", true},
    {"\\*", "*", false},
    {"a\\b", "a\\b", true},
    {"[\\]", "\\", true},
    {"[\\]]", "\\]", true},
    // Multi-byte names.
    {"因子_*.parquet", "因子_1.parquet", true},
    {"[因果]子", "果子", true},
    {"[!因]子", "因子", false},
};

TEST(SftpPattern, MatchesLikeTheTable) {
  for (const Case& c : kCases) {
    EXPECT_EQ(match_pattern(c.name, c.pattern), c.match)
        << "pattern '" << c.pattern << "' name '" << c.name << "'";
  }
}

TEST(SftpPattern, StrayBytesCountAsOneCharacterEach) {
  const std::string_view stray("\xff\xfe", 2);
  EXPECT_TRUE(match_pattern(stray, "??"));
  EXPECT_FALSE(match_pattern(stray, "?"));
  EXPECT_TRUE(match_pattern(stray, "*"));
}

}  // namespace
}  // namespace velmora::sftp
