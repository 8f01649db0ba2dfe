/*
 * Writes small Parquet files with COPY, reads their footers back and compares column names, row
 * count and the value of one metadata key. One path goes through a file descriptor, as footer_of()
 * does; the other hands bare footer bytes to parse_parquet_footer, so that they can be cut or
 * changed first. In both, a footer that cannot be read gives an empty optional.
 */
#include "velmora/core/parquet_footer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/file_bytes.hpp"
#include "tests/support/scratch_dir.hpp"
#include "velmora/core/frame.hpp"

namespace velmora {
namespace {

using frame::detail::ParquetFooter;
using frame::detail::parse_parquet_footer;
using frame::detail::read_parquet_footer;
using testing::read_file;
using testing::ScratchDir;

constexpr const char* kKey = "velmora.time_zones";

std::optional<ParquetFooter> footer_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The descriptor stays the caller's: it is closed here after the read, whether or not a footer
  // was found.
  auto out = read_parquet_footer(fd, kKey);
  ::close(fd);
  return out;
}

// The footer's own bytes: before its 4-byte length and the closing "PAR1".
std::string footer_bytes(const std::string& path) {
  const std::string file = read_file(path);
  // Needs a file of at least 8 bytes, since the pointer is taken back from the end without a
  // check.
  const auto* tail = reinterpret_cast<const unsigned char*>(file.data() + file.size() - 8);
  // The length is little-endian. The top byte is widened first because it would otherwise be
  // shifted as a signed int, where 0x80 << 24 does not fit.
  const std::uint32_t length =
      tail[0] | tail[1] << 8 | tail[2] << 16 | std::uint32_t{tail[3]} << 24;
  return file.substr(file.size() - 8 - length, length);
}

TEST(ParquetFooterTest, ReadsTopLevelNamesRowsAndTheFirstValueOfTheKey) {
  ScratchDir dir;
  struct Case {
    std::string select;
    std::string options;
    std::vector<std::string> names;
    std::size_t rows;
    // Empty means that the footer lacks the key, which differs from a footer that could not be
    // read.
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"SELECT 1 AS a, 'x' AS b", "", {"a", "b"}, 1, std::nullopt},
      // Nested fields are skipped; only the top level counts.
      {"SELECT {'p': 1, 'q': {'r': [1, 2]}} AS s, [[1], [2, 3]] AS l, 2 AS \"上海 x\"",
       "",
       {"s", "l", "上海 x"},
       1,
       std::nullopt},
      // Several row groups: the rows are the whole file's.
      {"SELECT range AS i FROM range(300000)",
       ", ROW_GROUP_SIZE 100000",
       {"i"},
       300000,
       std::nullopt},
      {"SELECT 1 AS a",
       ", KV_METADATA {other: 'o', 'velmora.time_zones': '{\"a\": \"UTC\"}'}",
       {"a"},
       1,
       std::string("{\"a\": \"UTC\"}")},
      {"SELECT 1 AS a", ", KV_METADATA {other: 'o'}", {"a"}, 1, std::nullopt},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const std::string path = dir.file(std::to_string(k) + ".parquet");
    (void)frame::sql("COPY (" + c.select + ") TO " + frame::quote_literal(path) +
                     " (FORMAT parquet" + c.options + ")");
    const auto footer = footer_of(path);
    ASSERT_TRUE(footer.has_value()) << c.select;
    EXPECT_EQ(footer->names, c.names) << c.select;
    EXPECT_EQ(footer->rows, c.rows) << c.select;
    EXPECT_EQ(footer->value, c.value) << c.select;
  }
}

TEST(ParquetFooterTest, DeclinesWhatIsNoWholeFooter) {
  ScratchDir dir;
  const std::string path = dir.file("t.parquet");
  (void)frame::sql("COPY (SELECT {'p': 1} AS s, 'text' AS t, 1.5 AS d) TO " +
                   frame::quote_literal(path) +
                   " (FORMAT parquet, KV_METADATA {'velmora.time_zones': '{}'})");
  const std::string footer = footer_bytes(path);
  // The whole footer has to parse first, or the refusals of its shortened forms would prove
  // nothing.
  ASSERT_TRUE(parse_parquet_footer(footer, kKey).has_value());
  // Every cut-off footer is declined.
  for (std::size_t n = 0; n < footer.size(); ++n) {
    EXPECT_FALSE(parse_parquet_footer(std::string_view(footer).substr(0, n), kKey).has_value())
        << n;
  }
  // Any changed byte is read within the bytes given, or declined.
  for (std::size_t at = 0; at < footer.size(); ++at) {
    for (const unsigned char flip : {0x01, 0x0F, 0x80, 0xFF}) {
      // Starts from the good footer each time, so exactly one byte differs. The result is dropped
      // because some changes, such as one inside a name, can still parse.
      std::string changed = footer;
      changed[at] = static_cast<char>(changed[at] ^ flip);
      (void)parse_parquet_footer(changed, kKey);
    }
  }
  // Files that are no Parquet file, or end before a footer, are declined.
  for (const std::string& bytes : {std::string(), std::string("PAR1"), std::string(40, 'x'),
                                   std::string("PAR1\xff\xff\xff\x7fPAR1", 12)}) {
    // The last of these inputs is 12 bytes long but claims a footer of 0x7fffffff bytes, so the
    // length must be checked against the file size.
    testing::write_file(path, bytes);
    EXPECT_FALSE(footer_of(path).has_value());
  }
}

}  // namespace
}  // namespace velmora
