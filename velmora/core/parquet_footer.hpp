// What frame needs of a Parquet file's footer, read without DuckDB.
//
// Internal to velmora/core/frame*.cpp. Asking DuckDB for the row count, the
// key-value metadata and the column names costs a statement each, and each
// parses the whole footer again; for a file of a few thousand rows that is
// most of a read. This reader takes the few fields frame needs from the
// footer's compact Thrift encoding and skips the rest. It declines (returns
// nothing) whatever it does not follow, an encrypted footer included; the
// caller then asks DuckDB, which reads the file or says what is wrong with it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::frame::detail {

struct ParquetFooter {
  std::vector<std::string> names;  // the top-level fields, as the file spells them
  std::size_t rows = 0;
  // The value of the first key-value entry under the key asked for, if any.
  std::optional<std::string> value;
};

// Parses a footer (the bytes before its length and the closing "PAR1").
[[nodiscard]] std::optional<ParquetFooter> parse_parquet_footer(std::string_view footer,
                                                                std::string_view key);

// Reads the footer of the Parquet file open at `fd`.
[[nodiscard]] std::optional<ParquetFooter> read_parquet_footer(int fd, std::string_view key);

}  // namespace velmora::frame::detail
