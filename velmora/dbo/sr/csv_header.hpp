// The header line of a CSV file: the column names a Stream Load sends.
//
// The first line is read as UTF-8 and ends at a line feed, a carriage return
// and line feed, or a lone carriage return. White space around it is removed
// (a byte-order mark is not white space and stays on the first name); the rest
// is split at every ",", names keeping any inner spaces or quotes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::sr {

// The names of the first line of `bytes` (the whole file or its beginning).
// Throws ValueError when that line is not valid UTF-8. An empty first line gives
// one empty name, so that joining the names gives back the line.
[[nodiscard]] std::vector<std::string> csv_header_names(std::string_view bytes);

// Reads the file's first line and returns its names. A path that cannot be
// opened, or that names a directory, raises OSError (FileNotFoundError when it
// does not exist) with the system's reason and the path.
[[nodiscard]] std::vector<std::string> read_csv_header(const std::string& path);

// The whole file as bytes, with the same errors as read_csv_header.
[[nodiscard]] std::string read_file_bytes(const std::string& path);

}  // namespace velmora::sr
