// Whole-file downloads over an SFTP channel with pipelined reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "velmora/core/frame.hpp"

struct sftp_session_struct;

namespace velmora::sftp {

// Read requests kept outstanding: `in_flight` of `chunk_bytes` each. A server
// that answers with less than `chunk_bytes` (OpenSSH caps near 255 KiB, others
// at 32 KiB) gets requests of its size, as many bytes still in flight.
struct ReadWindow {
  std::uint32_t chunk_bytes = 128 * 1024;
  std::size_t in_flight = 8;
};

// Reads the file at `path` (sent to the server as given) from its start to the
// end of file the server reports, straight into a memory file that DuckDB can
// read as it is. `size_hint`, the size the listing gave, sizes the buffer and
// bounds the reads sent ahead; a wrong hint costs only speed. The bytes go into
// `reuse`, when given, whose memory then serves again.
[[nodiscard]] frame::ParquetBuffer download(sftp_session_struct* sftp, const std::string& path,
                                            std::uint64_t size_hint, const ReadWindow& window = {},
                                            frame::ParquetBuffer reuse = {});

// The last bytes of a Parquet file of `size` bytes (as listed): at least
// `least` of them, and all of its footer, at their places in a buffer of
// `size` bytes whose other bytes stay unwritten (and take no memory).
[[nodiscard]] frame::ParquetBuffer download_tail(sftp_session_struct* sftp, const std::string& path,
                                                 std::uint64_t size,
                                                 std::uint32_t least = 64 * 1024);

}  // namespace velmora::sftp
