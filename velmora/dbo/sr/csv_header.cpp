#include "velmora/dbo/sr/csv_header.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "velmora/core/errors.hpp"
#include "velmora/core/file_descriptor.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/text.hpp"

namespace velmora::sr {
namespace {

// "[Errno 2] No such file or directory: 'x.csv'", as the platform reports it.
[[noreturn]] void raise_file_error(int code, const std::string& path) {
  raise_os_error(code, errno_text(code) + ": " + quote_text(path));
}

class File {
 public:
  explicit File(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY)) {
    if (fd_.get() < 0) raise_file_error(errno, path_);
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) fail(errno);
    // Opening a directory for reading succeeds on Linux; only reads fail, and a
    // stream would report that as an empty file.
    if (S_ISDIR(info.st_mode)) fail(EISDIR);
    size_hint_ = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  }
  // Appends up to `n` bytes; returns how many were read (0 at the end).
  std::size_t read_some(std::string& out, std::size_t n) {
    const std::size_t old = out.size();
    out.resize(old + n);
    for (;;) {
      const ssize_t got = ::read(fd_.get(), out.data() + old, n);
      if (got >= 0) {
        out.resize(old + static_cast<std::size_t>(got));
        return static_cast<std::size_t>(got);
      }
      if (errno != EINTR) fail(errno);
    }
  }

  [[nodiscard]] std::size_t size_hint() const noexcept { return size_hint_; }

 private:
  [[noreturn]] void fail(int code) {
    fd_.reset();
    raise_file_error(code, path_);
  }

  std::string path_;
  FileDescriptor fd_;
  std::size_t size_hint_ = 0;
};

[[noreturn]] void raise_decode_error(std::string_view bytes, std::size_t at, const char* reason) {
  char text[112];
  std::snprintf(text, sizeof(text), "the first line is not UTF-8: byte 0x%02x at position %zu: %s",
                static_cast<unsigned>(static_cast<unsigned char>(bytes[at])), at, reason);
  throw ValueError(text);
}

// Length of the well-formed UTF-8 sequence at `at`, or throws. Overlong forms,
// surrogates and values past U+10FFFF are refused, as a strict decoder does.
std::size_t sequence_length(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    raise_decode_error(bytes, at, "invalid start byte");
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) raise_decode_error(bytes, at, "unexpected end of data");
    const unsigned char next = byte(at + i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (next < lo || next > hi) raise_decode_error(bytes, at, "invalid continuation byte");
  }
  return length;
}

std::uint32_t decode_at(std::string_view bytes, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  switch (length) {
    case 1:
      return byte(at);
    case 2:
      return ((byte(at) & 0x1F) << 6) | (byte(at + 1) & 0x3F);
    case 3:
      return ((byte(at) & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
    default:
      return ((byte(at) & 0x07) << 18) | ((byte(at + 1) & 0x3F) << 12) |
             ((byte(at + 2) & 0x3F) << 6) | (byte(at + 3) & 0x3F);
  }
}

// White space as Unicode text stripping knows it: ASCII blanks, the
// information separators, NEL, no-break and the typographic spaces.
bool is_space(std::uint32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The first line of `bytes` without its line end.
std::string_view first_line(std::string_view bytes) {
  const auto end = bytes.find_first_of("\r\n");
  return end == std::string_view::npos ? bytes : bytes.substr(0, end);
}

}  // namespace

std::vector<std::string> csv_header_names(std::string_view bytes) {
  const std::string_view line = first_line(bytes);
  // Offsets of every character, validating the whole line on the way.
  std::vector<std::pair<std::size_t, std::size_t>> chars;  // (offset, length)
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t length = sequence_length(line, at);
    chars.emplace_back(at, length);
    at += length;
  }
  std::size_t first = 0;
  std::size_t last = chars.size();
  while (first < last && is_space(decode_at(line, chars[first].first, chars[first].second))) {
    ++first;
  }
  while (last > first && is_space(decode_at(line, chars[last - 1].first, chars[last - 1].second))) {
    --last;
  }
  const std::size_t begin = first < chars.size() ? chars[first].first : line.size();
  const std::size_t end = last > first ? chars[last - 1].first + chars[last - 1].second : begin;
  const std::string_view trimmed = line.substr(begin, end - begin);

  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const auto comma = trimmed.find(',', start);
    if (comma == std::string_view::npos) {
      names.emplace_back(trimmed.substr(start));
      return names;
    }
    names.emplace_back(trimmed.substr(start, comma - start));
    start = comma + 1;
  }
}

std::vector<std::string> read_csv_header(const std::string& path) {
  File file(path);
  std::string head;
  constexpr std::size_t kChunk = 64 * 1024;
  std::size_t scanned = 0;
  while (file.read_some(head, kChunk) > 0) {
    if (head.find_first_of("\r\n", scanned) != std::string::npos) break;
    scanned = head.size();
  }
  return csv_header_names(head);
}

std::string read_file_bytes(const std::string& path) {
  File file(path);
  constexpr std::size_t kProbe = 64 * 1024;
  std::string bytes;
  // Room for the whole file plus one probe, so that finding the end (or a file
  // that grew meanwhile) does not copy what was read.
  bytes.reserve(file.size_hint() + kProbe);
  while (bytes.size() < file.size_hint()) {
    if (file.read_some(bytes, file.size_hint() - bytes.size()) == 0) return bytes;
  }
  while (file.read_some(bytes, kProbe) > 0) {
  }
  return bytes;
}

}  // namespace velmora::sr
