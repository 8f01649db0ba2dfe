// TableStack: read_df's stacking file by file gives what Table::concat gives.
#include "velmora/utils/sftp_stack.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/core/errors.hpp"

namespace velmora::testing {
namespace {

// Builds rows whose text repeats their number, such as 3 and "row 3". With `with_null` one more
// row follows, with -1 in "n" and a null text, so part(3, 5, true) has six rows.
Table part(std::int64_t first, std::size_t rows, bool with_null = false) {
  std::vector<std::int64_t> numbers;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < rows; ++i) {
    numbers.push_back(first + static_cast<std::int64_t>(i));
    texts.push_back("row " + std::to_string(first + static_cast<std::int64_t>(i)));
  }
  Column text = Column::from_texts("text", texts);
  if (with_null) text.push_null();
  Column n = Column::from_values("n", DataType::Int64, std::move(numbers));
  // The null text needs a partner here, or the two columns would differ in length.
  if (with_null) n.push<std::int64_t>(-1);
  return Table({std::move(n), std::move(text)});
}

// Returns the text of concat's refusal, or an empty string if it accepts the tables. Errors other
// than ValueError pass through.
std::string concat_error(const std::vector<Table>& tables) {
  try {
    (void)Table::concat(tables);
  } catch (const ValueError& e) {
    return e.what();
  }
  return {};
}

TEST(TableStackTest, GivesWhatConcatGivesWhateverTheSizesSay) {
  // Covers a table without columns, one with a null and one with columns but no rows. Together
  // they hold 3 + 0 + 6 + 1 + 0 = 10 rows.
  const std::vector<Table> tables = {part(0, 3), Table{}, part(3, 5, true), part(9, 1),
                                     part(10, 0)};
  const Table want = Table::concat(tables);
  // Listed sizes: right, missing, far too small and far too large.
  struct Sizes {
    std::uint64_t per_file;
    std::uint64_t total;
  };
  for (const Sizes sizes : {Sizes{100, 500}, Sizes{0, 0}, Sizes{1000, 1}, Sizes{1, 1u << 30}}) {
    SCOPED_TRACE(std::to_string(sizes.per_file) + " " + std::to_string(sizes.total));
    // finish() is called on a moved stack and uses it up, so each pair of sizes gets a fresh one.
    sftp::TableStack stack(tables.size(), sizes.total);
    for (const Table& t : tables) stack.add(t, sizes.per_file);
    EXPECT_EQ(std::move(stack).finish(), want);
  }
  sftp::TableStack one(1, 10);
  one.add(part(0, 2), 10);
  EXPECT_EQ(std::move(one).finish(), part(0, 2));
  // Without any file the result has no columns.
  EXPECT_EQ(sftp::TableStack(0, 0).finish().num_columns(), 0u);
}

TEST(TableStackTest, RefusesWhatConcatRefusesWithItsText) {
  // One table differs from part() in the name of its second column, the other in the type of its
  // first.
  const Table renamed({Column::from_values("n", DataType::Int64, std::vector<std::int64_t>{1}),
                       Column::from_texts("other", std::vector<std::string>{"x"})});
  const Table retyped({Column::from_values("n", DataType::Float64, std::vector<double>{1.5}),
                       Column::from_texts("text", std::vector<std::string>{"x"})});
  // The mismatch in the middle: later tables that match the first again do
  // not hide it.
  for (const Table& bad : {renamed, retyped}) {
    const std::vector<Table> tables = {part(0, 2), part(2, 2), bad, part(4, 1)};
    const std::string want = concat_error(tables);
    // An empty text would mean that concat accepted the tables, leaving nothing to compare.
    ASSERT_FALSE(want.empty());
    sftp::TableStack stack(tables.size(), 40);
    // These calls stand outside the try block, so a mismatch must not throw here but wait for
    // finish().
    for (const Table& t : tables) stack.add(t, 10);
    try {
      (void)std::move(stack).finish();
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), want);
    }
  }
}

}  // namespace
}  // namespace velmora::testing
