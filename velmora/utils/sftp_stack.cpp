#include "velmora/utils/sftp_stack.hpp"

#include <algorithm>
#include <utility>

namespace velmora::sftp {
namespace {

bool same_columns(const Table& a, const Table& b) {
  if (a.num_columns() != b.num_columns()) return false;
  for (std::size_t c = 0; c < a.num_columns(); ++c) {
    if (a.column(c).name() != b.column(c).name() || a.column(c).type() != b.column(c).type()) {
      return false;
    }
  }
  return true;
}

// The rows to make room for: the first table's rows per listed byte over all
// listed bytes, with a margin for files that compress a little differently,
// and never more than twice the first table's rows per file.
std::size_t expected_rows(std::size_t rows, std::uint64_t file_bytes, std::uint64_t total_bytes,
                          std::size_t files) {
  if (file_bytes == 0 || total_bytes <= file_bytes) return rows;
  const double estimate = static_cast<double>(rows) * static_cast<double>(total_bytes) /
                          static_cast<double>(file_bytes) * 1.05;
  const double cap = 2.0 * static_cast<double>(rows) * static_cast<double>(files);
  return std::max(rows, static_cast<std::size_t>(std::min(estimate, cap)));
}

}  // namespace

void TableStack::add(Table table, std::uint64_t file_bytes) {
  if (table.num_columns() == 0) return;  // as concat skips it
  if (!rest_.empty()) {
    rest_.push_back(std::move(table));
    return;
  }
  if (stacked_.num_columns() == 0) {
    stacked_ = std::move(table);
    if (files_ > 1) {
      const std::size_t rows = expected_rows(stacked_.num_rows(), file_bytes, total_bytes_, files_);
      for (std::size_t c = 0; c < stacked_.num_columns(); ++c) stacked_.column(c).reserve(rows);
    }
    return;
  }
  if (!same_columns(stacked_, table)) {
    rest_.push_back(std::move(table));
    return;
  }
  for (std::size_t c = 0; c < stacked_.num_columns(); ++c) {
    stacked_.column(c).extend(table.column(c));
  }
}

Table TableStack::finish() && {
  if (rest_.empty()) return std::move(stacked_);
  std::vector<Table> all;
  all.reserve(rest_.size() + 1);
  all.push_back(std::move(stacked_));
  for (auto& t : rest_) all.push_back(std::move(t));
  rest_.clear();
  return Table::concat(std::move(all));
}

}  // namespace velmora::sftp
