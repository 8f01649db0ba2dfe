// The tables of read_df's files stacked as each one arrives.
//
// Stacking them all at the end would leave one long copy after the last
// download; taken file by file on the reading thread, it overlaps the next
// download and only the last file is left when the transfer ends. The result
// and its failures are those of Table::concat over the tables in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/core/table.hpp"

namespace velmora::sftp {

class TableStack {
 public:
  // `files` and `total_bytes` (their sizes as listed) size the columns once
  // the first table shows its rows per byte; wrong figures cost only speed.
  TableStack(std::size_t files, std::uint64_t total_bytes) noexcept
      : files_(files), total_bytes_(total_bytes) {}

  // Adds the table of a file of `file_bytes` bytes (as listed).
  void add(Table table, std::uint64_t file_bytes);

  // The stacked tables; ValueError as Table::concat gives it when two of them
  // differ in their columns or types.
  [[nodiscard]] Table finish() &&;

 private:
  std::size_t files_;
  std::uint64_t total_bytes_;
  Table stacked_;
  // From the first table that does not match on: left for concat to refuse.
  std::vector<Table> rest_;
};

}  // namespace velmora::sftp
