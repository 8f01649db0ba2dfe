#include "velmora/core/duckdb_column_builder.hpp"

#include <duckdb.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using frame::detail::ColumnBuilder;
using Cells = std::vector<std::optional<std::string>>;

// A VARCHAR vector of the cells (nullopt is null), kept with its chunk.
class TextChunk {
 public:
  explicit TextChunk(const Cells& cells) {
    duckdb_logical_type type = duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
    chunk_ = duckdb_create_data_chunk(&type, 1);
    duckdb_destroy_logical_type(&type);
    vector_ = duckdb_data_chunk_get_vector(chunk_, 0);
    duckdb_vector_ensure_validity_writable(vector_);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (cells[i]) {
        duckdb_vector_assign_string_element_len(vector_, i, cells[i]->data(), cells[i]->size());
      } else {
        duckdb_validity_set_row_invalid(duckdb_vector_get_validity(vector_), i);
      }
    }
    duckdb_data_chunk_set_size(chunk_, cells.size());
  }
  ~TextChunk() { duckdb_destroy_data_chunk(&chunk_); }
  TextChunk(const TextChunk&) = delete;
  TextChunk& operator=(const TextChunk&) = delete;
  [[nodiscard]] duckdb_vector vector() const { return vector_; }

 private:
  duckdb_data_chunk chunk_ = nullptr;
  duckdb_vector vector_ = nullptr;
};

std::unique_ptr<ColumnBuilder> text_builder(std::size_t rows) {
  duckdb_logical_type type = duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
  std::vector<std::unique_ptr<ColumnBuilder>> builders;
  builders.push_back(std::make_unique<ColumnBuilder>(frame::detail::plan_column("t", type, "UTC")));
  duckdb_destroy_logical_type(&type);
  frame::detail::presize(builders, rows);
  return std::move(builders[0]);
}

Cells cells_of(const Column& column) {
  Cells out;
  for (std::size_t i = 0; i < column.size(); ++i) {
    if (column.is_null(i)) {
      out.emplace_back();
    } else {
      out.emplace_back(std::string(column.text_at(i)));
    }
  }
  return out;
}

// Chunks arrive in any order, as runs of rows or scattered ones; rows no
// chunk delivers are empty; nulls and empty texts keep their places.
TEST(ColumnBuilderTest, TextChunksInAnyOrderLandInTheirRows) {
  const std::string long_text(40, 'z');
  {
    auto builder = text_builder(9);
    const TextChunk late({"g", std::nullopt, long_text});
    const TextChunk early({"", "bb", std::nullopt, "ccc"});
    builder->write(late.vector(), 3, 6);
    builder->write(early.vector(), 4, 0);  // row 4 and 5 are never delivered
    EXPECT_EQ(cells_of(builder->finish()),
              (Cells{"", "bb", std::nullopt, "ccc", "", "", "g", std::nullopt, long_text}));
  }
  {
    auto builder = text_builder(7);
    const TextChunk run({"a", std::nullopt, long_text});
    const TextChunk scattered({"e", "", long_text + "!"});
    const std::int64_t rows[] = {6, 3, 4};
    builder->write(run.vector(), 3, 0);
    builder->scatter(scattered.vector(), 3, rows);
    EXPECT_EQ(cells_of(builder->finish()),
              (Cells{"a", std::nullopt, long_text, "", long_text + "!", "", "e"}));
  }
  {
    auto builder = text_builder(0);
    EXPECT_EQ(builder->finish().size(), 0u);
  }
}

// Chunks are held back to back in large blocks until the column is finished:
// one chunk larger than a block, and chunks that fill one and go on in the
// next, keep every byte in its row.
TEST(ColumnBuilderTest, TextChunksLargerThanTheirBlocksKeepTheirBytes) {
  const std::string big(3 << 20, 'a');
  std::string patterned(1 << 20, ' ');
  for (std::size_t i = 0; i < patterned.size(); ++i) patterned[i] = static_cast<char>('0' + i % 10);
  auto builder = text_builder(8);
  const TextChunk huge({big, big + "b"});
  const TextChunk middle({patterned, std::nullopt, patterned + "c"});
  const TextChunk last({"d", patterned, big});
  builder->write(middle.vector(), 3, 2);
  builder->write(huge.vector(), 2, 0);
  builder->write(last.vector(), 3, 5);
  EXPECT_EQ(cells_of(builder->finish()),
            (Cells{big, big + "b", patterned, std::nullopt, patterned + "c", "d", patterned, big}));
}

}  // namespace
}  // namespace velmora
