/*
 * Checks the text helpers by exact output: floats in their shortest form, elapsed seconds rounded
 * to a few decimals, quoted texts and lists, trimming and case changes, and percent encoding. Most
 * cases sit at a boundary where the form changes or an input is malformed. Two round trips, float
 * to text and bytes to percent form, check that nothing is lost.
 */
#include "velmora/core/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(FormatFloatTest, PositionalBetweenTenToTheMinusFourAndSixteen) {
  struct Case {
    double value;
    const char* text;
  };
  // 9999999999999998.0 is the last double below 1e16 and is still written out in full. Whole
  // numbers keep ".0", and comparing texts also catches a lost sign on -0.0, which compares equal
  // to 0.0 as a number.
  const Case cases[] = {
      {0.0001, "0.0001"},
      {3.0, "3.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.00012, "0.00012"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

TEST(FormatFloatTest, ExponentWithSignAndTwoDigitsOutsideThatRange) {
  struct Case {
    double value;
    const char* text;
  };
  // The exponent has at least two digits, so 1e-05 is padded, while 308 and 324 keep all three.
  const Case cases[] = {
      {1e-05, "1e-05"},       {1.5e16, "1.5e+16"},
      {1e16, "1e+16"},        {-1e-05, "-1e-05"},
      {1.23e-05, "1.23e-05"}, {9.9999e-05, "9.9999e-05"},
      {1e22, "1e+22"},        {1.2345678901234568e17, "1.2345678901234568e+17"},
      {5e-324, "5e-324"},     {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

TEST(FormatFloatTest, ShortestTextReadsBackAsTheSameDouble) {
  // Reading the text back must give exactly the same double, so no tolerance is used.
  for (double v : {0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0 * 1e-7, 123456.789e10, -7.25e-300}) {
    const std::string text = format_float(v);
    EXPECT_EQ(std::stod(text), v) << text;
  }
  EXPECT_EQ(format_float(0.1 + 0.2), "0.30000000000000004");
}

TEST(FormatFloatTest, NonFiniteValues) {
  EXPECT_EQ(format_float(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(format_float(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(format_float(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(FormatElapsedTest, TwoDecimalsInShortestForm) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Trailing zeros go but one decimal stays: 1.499 rounds to 1.50 and prints as 1.5. Rounding can
  // carry into the whole part, as 59.999 does.
  const Case cases[] = {
      {0.0, "0.0"},     {0.001, "0.0"},  {0.07, "0.07"},     {0.0699, "0.07"},
      {1.5, "1.5"},     {1.499, "1.5"},  {12.3456, "12.35"}, {12.35, "12.35"},
      {100.0, "100.0"}, {3.0001, "3.0"}, {59.999, "60.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_elapsed(c.seconds), c.text) << c.seconds;
}

TEST(FormatElapsedTest, RoundsTheDecimalValueHalfToEven) {
  // 0.125 and 0.375 are exact halves; 2.675 and 1.005 are just below theirs.
  EXPECT_EQ(format_elapsed(0.125), "0.12");
  // 0.375 is halfway between 0.37 and 0.38 and goes to the even digit 8, just as 0.125 went down
  // to the even 2.
  EXPECT_EQ(format_elapsed(0.375), "0.38");
  EXPECT_EQ(format_elapsed(2.675), "2.67");
  EXPECT_EQ(format_elapsed(1.005), "1.0");
}

TEST(FormatElapsedTest, OtherNumbersOfDigits) {
  EXPECT_EQ(format_elapsed(12.0344, 3), "12.034");
  EXPECT_EQ(format_elapsed(0.25, 3), "0.25");
  EXPECT_EQ(format_elapsed(1.0, 3), "1.0");
  EXPECT_EQ(format_elapsed(0.0004, 3), "0.0");
  EXPECT_EQ(format_elapsed(0.5119, 3), "0.512");
  // Even with no decimals asked for, the result keeps ".0".
  EXPECT_EQ(format_elapsed(7.9, 0), "8.0");
}

TEST(QuoteTextTest, DeveloperForm) {
  EXPECT_EQ(quote_text("abc"), "'abc'");
  EXPECT_EQ(quote_text(""), "''");
  // A single quote inside switches the outer quotes to double ones. With both kinds inside, the
  // outer quotes stay single and the inner single one is escaped.
  EXPECT_EQ(quote_text("it's"), "\"it's\"");
  EXPECT_EQ(quote_text("say \"hi\""), "'say \"hi\"'");
  EXPECT_EQ(quote_text("it's \"x\""), "'it\\'s \"x\"'");
  EXPECT_EQ(quote_text("a\nb\tc\\"), "'a\\nb\\tc\\\\'");
  EXPECT_EQ(quote_text(std::string("\x01", 1)), "'\\x01'");
  // Characters beyond ASCII stay readable and are not turned into hex escapes.
  EXPECT_EQ(quote_text("上海"), "'上海'");
}

TEST(FormatListTest, ListOfQuotedTexts) {
  EXPECT_EQ(format_list(std::vector<std::string>{"a", "b"}), "['a', 'b']");
  EXPECT_EQ(format_list(std::vector<std::string>{}), "[]");
  EXPECT_EQ(format_list(std::vector<std::string>{"600519.XSHG"}), "['600519.XSHG']");
  EXPECT_EQ(format_list(std::vector<std::string>{"it's", "x"}), "[\"it's\", 'x']");
}

TEST(TextHelpersTest, JoinStripCase) {
  EXPECT_EQ(join(std::vector<std::string>{"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join(std::vector<std::string>{}, ","), "");
  EXPECT_EQ(strip(" \t\r\n x y \f\v"), "x y");
  EXPECT_EQ(strip("   "), "");
  EXPECT_TRUE(starts_with("600519.XSHG", "600"));
  EXPECT_TRUE(ends_with("600519.XSHG", ".XSHG"));
  // The suffix is longer than the text, which must give false and not a comparison starting before
  // the text.
  EXPECT_FALSE(ends_with("XSHG", ".XSHG"));
  EXPECT_EQ(to_lower("AbC-1"), "abc-1");
  EXPECT_EQ(to_upper("AbC-1"), "ABC-1");
}

TEST(PercentEncodingTest, EncodesEverythingButUnreservedAndDecodesBack) {
  EXPECT_EQ(percent_encode("p@ss:w/rd%"), "p%40ss%3Aw%2Frd%25");
  EXPECT_EQ(percent_encode("A-z_0.9~"), "A-z_0.9~");
  EXPECT_EQ(percent_encode(" "), "%20");
  // Builds a text of all 256 byte values, zero included, so the round trip covers bytes that are
  // not valid text.
  const std::string all = [] {
    std::string s;
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
    return s;
  }();
  EXPECT_EQ(percent_decode(percent_encode(all)), all);
  EXPECT_EQ(percent_decode("a%2Fb%2fc"), "a/b/c");
  // A malformed escape is kept as written.
  EXPECT_EQ(percent_decode("100%"), "100%");
  // Neither "zz" nor the lone "4" forms two hex digits, so both escapes stay literal.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  // Common number parsers accept a leading sign, so "-1" and "+f" check that both characters must
  // be hex digits.
  EXPECT_EQ(percent_decode("%-1%+f"), "%-1%+f");
}

}  // namespace
}  // namespace velmora
