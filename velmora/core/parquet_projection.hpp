// A Parquet read of some columns that falls back to the whole file.
//
// Internal to velmora (the data cache's hit path). Asking for a file's column
// names first and then reading would read its footer twice, which for a small
// file is a good part of the read.
#pragma once

#include <span>
#include <string>

#include "velmora/core/table.hpp"

namespace velmora::frame::detail {

struct ProjectedRead {
  Table table;
  bool whole = false;  // the file lacked one of the columns: every column was read
};

// `columns` (in that order) when the file has every one of them, otherwise
// the whole file; no columns asked for reads the whole file with `whole`
// false. Errors as read_parquet.
[[nodiscard]] ProjectedRead read_parquet_or_whole(const std::string& path,
                                                  std::span<const std::string> columns);

}  // namespace velmora::frame::detail
