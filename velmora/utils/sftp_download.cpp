#include "velmora/utils/sftp_download.hpp"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/utils/sftp_error.hpp"

namespace velmora::sftp {
namespace {

struct FileClose {
  void operator()(sftp_file file) const noexcept { sftp_close(file); }
};
using FilePtr = std::unique_ptr<sftp_file_struct, FileClose>;

struct Request {
  std::uint32_t id;
  std::uint64_t offset;
  std::uint32_t length;
};

// The download's buffer: grows (keeping its bytes, without a copy) when the
// file turns out larger than its listing said.
void grow(frame::ParquetBuffer& buffer, std::size_t needed) {
  if (needed <= buffer.size()) return;
  buffer.resize(std::max(needed, buffer.size() * 2));  // OSError: no memory for the rest
}

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
// Replies shorter than this say more about the file than about the server.
constexpr std::uint32_t kMinChunk = 16 * 1024;
constexpr std::uint64_t kMaxInFlight = 256;

}  // namespace

frame::ParquetBuffer download(sftp_session_struct* sftp, const std::string& path,
                              std::uint64_t size_hint, const ReadWindow& window,
                              frame::ParquetBuffer reuse) {
  clear_status(sftp);
  FilePtr file(sftp_open(sftp, path.c_str(), O_RDONLY, 0));
  if (!file) raise_request_error(sftp, "open", path);

  frame::ParquetBuffer buffer = std::move(reuse);
  try {
    buffer.resize(static_cast<std::size_t>(size_hint));
  } catch (const OSError& e) {
    throw OSError(std::string(e.what()) + ": " + quote_text(path));
  }
  std::vector<char> spill;  // replies past the buffer, which the size hint did not foresee
  std::deque<Request> pending;
  std::uint64_t next = 0;        // offset of the next fresh request
  std::uint64_t end = kUnknown;  // lowest offset the server answered with end of file
  std::uint64_t received = 0;    // bytes written
  std::uint64_t high = 0;        // one past the highest byte written

  // libssh reads at its own file offset, which it also moves back after a short
  // reply; positioning it before every call keeps requests at our offsets. The
  // seek also clears the end-of-file flag that would make a read return 0
  // without taking its reply.
  const auto issue = [&](std::uint64_t offset, std::uint32_t length) {
    sftp_seek64(file.get(), offset);
    clear_status(sftp);
    const int id = sftp_async_read_begin(file.get(), length);
    if (id < 0) raise_request_error(sftp, "read", path);
    pending.push_back({static_cast<std::uint32_t>(id), offset, length});
    // Its pages made while the server reads, not one fault at a time on arrival.
    buffer.prepare(static_cast<std::size_t>(offset), length);
  };
  // Up to the hinted size keep the window full; past it probe one request at a
  // time until the server reports the end. A server that answers less than
  // asked for has a smaller limit than ours: ask in its size from then on,
  // keeping as many bytes in flight.
  std::uint32_t chunk = std::max<std::uint32_t>(window.chunk_bytes, 1);
  std::size_t in_flight = std::max<std::size_t>(window.in_flight, 1);
  const std::uint64_t bytes_in_flight = static_cast<std::uint64_t>(chunk) * in_flight;
  const auto fill = [&] {
    while (end == kUnknown && pending.size() < in_flight && (next < size_hint || pending.empty())) {
      issue(next, chunk);
      next += chunk;
    }
  };
  const auto take = [&](const Request& request) -> int {
    const bool fits = request.offset + request.length <= buffer.size();
    if (!fits) spill.resize(request.length);
    char* target = fits ? buffer.data() + request.offset : spill.data();
    sftp_seek64(file.get(), request.offset);
    clear_status(sftp);
    const int n = sftp_async_read(file.get(), target, request.length, request.id);
    if (n > 0 && !fits) {
      grow(buffer, static_cast<std::size_t>(request.offset) + static_cast<std::size_t>(n));
      std::memcpy(buffer.data() + request.offset, spill.data(), static_cast<std::size_t>(n));
    }
    return n;
  };

  try {
    fill();
    while (!pending.empty()) {
      const Request request = pending.front();
      pending.pop_front();
      const int n = take(request);
      if (n < 0) raise_request_error(sftp, "read", path);
      if (n == 0) {
        end = std::min(end, request.offset);
      } else {
        const auto got = static_cast<std::uint32_t>(n);
        received += got;
        high = std::max(high, request.offset + got);
        // A short reply is not the end of the file: ask for the rest.
        if (got < request.length) {
          issue(request.offset + got, request.length - got);
          if (got < chunk && got >= kMinChunk) {
            chunk = got;
            in_flight = static_cast<std::size_t>(
                std::min<std::uint64_t>(bytes_in_flight / chunk, kMaxInFlight));
          }
        }
      }
      fill();
    }
  } catch (const OSError&) {
    // The server refused a read but the channel is sound: collect the replies
    // still due so they do not pile up in the library's queue.
    std::vector<char> scratch(std::max<std::uint32_t>(window.chunk_bytes, 1));
    for (const Request& request : pending) {
      sftp_seek64(file.get(), request.offset);
      clear_status(sftp);
      if (sftp_async_read(file.get(), scratch.data(), request.length, request.id) < 0 &&
          !answered_by_server(sftp)) {
        break;
      }
    }
    throw;
  }

  if (received != end || high > end) {
    throw OSError("File changed while it was downloaded: " + quote_text(path));
  }
  buffer.resize(static_cast<std::size_t>(end));
  return buffer;
}

frame::ParquetBuffer download_tail(sftp_session_struct* sftp, const std::string& path,
                                   std::uint64_t size, std::uint32_t least) {
  clear_status(sftp);
  FilePtr file(sftp_open(sftp, path.c_str(), O_RDONLY, 0));
  if (!file) raise_request_error(sftp, "open", path);
  frame::ParquetBuffer buffer(static_cast<std::size_t>(size));
  // Reads [from, to), stopping early at the end of the file.
  const auto read = [&](std::uint64_t from, std::uint64_t to) {
    buffer.prepare(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    while (from < to) {
      sftp_seek64(file.get(), from);
      clear_status(sftp);
      const auto n =
          sftp_read(file.get(), buffer.data() + from, static_cast<std::size_t>(to - from));
      if (n < 0) raise_request_error(sftp, "read", path);
      if (n == 0) return;
      from += static_cast<std::uint64_t>(n);
    }
  };
  const std::uint64_t begin = size - std::min<std::uint64_t>(size, least);
  read(begin, size);
  // The file ends in its footer's length and "PAR1".
  constexpr std::uint64_t kTrailer = 8;
  if (size - begin >= kTrailer) {
    std::uint32_t footer = 0;
    std::memcpy(&footer, buffer.data() + size - kTrailer, sizeof footer);  // little-endian
    const std::uint64_t needed = std::min<std::uint64_t>(size, std::uint64_t{footer} + kTrailer);
    if (size - begin < needed) read(size - needed, begin);
  }
  return buffer;
}

}  // namespace velmora::sftp
