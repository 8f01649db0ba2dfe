// read_df's files: downloaded in turn over the one channel, decoded and stacked.
//
// Where the listing gives every size, the files' footers come first (a few
// small reads); from them the stacked columns are sized at once, and each file
// is decoded into its place on DuckDB's threads while the next ones download,
// so the transfer is followed by no more than the last file's decode. Files
// that cannot be stacked that way are decoded one by one: the result and the
// errors are the same either way, those of taking the files in turn.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "velmora/core/table.hpp"

struct sftp_session_struct;

namespace velmora::sftp {

struct RemoteFile {
  std::string path;        // as sent to the server
  std::string label;       // as error texts name it
  std::uint64_t size = 0;  // as listed; 0 when the server gave none
};

// The files' Tables stacked in their order; no file: a Table without columns.
[[nodiscard]] Table read_files(sftp_session_struct* sftp, std::span<const RemoteFile> files);

}  // namespace velmora::sftp
