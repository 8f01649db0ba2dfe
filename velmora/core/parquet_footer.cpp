/*
 * Pulls the row count, the top-level column names and one metadata value out of a Parquet footer.
 * read_parquet_footer locates the footer from the file's last 8 bytes and hands its bytes to
 * parse_parquet_footer, which walks the Thrift structs with nested Reader::fields calls on one
 * shared cursor. Each callback must read or skip exactly its field's value, or the next header is
 * taken from the wrong place. Errors stick in the Reader, so the walk unwinds by itself and its
 * outcome is judged at the end.
 */
#include "velmora/core/parquet_footer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velmora::frame::detail {

namespace {

// Compact protocol type codes.
enum : std::uint8_t {
  kStop = 0,
  kTrue = 1,
  kFalse = 2,
  kByte = 3,
  kI16 = 4,
  kI32 = 5,
  kI64 = 6,
  kDouble = 7,
  kBinary = 8,
  kList = 9,
  kSet = 10,
  kMap = 11,
  kStruct = 12,
};

// Nesting deeper than any Parquet footer needs is declined, not followed.
constexpr int kMaxDepth = 32;

// A cursor over the footer's bytes; any read past the end, or any value that
// makes no sense, sets `bad` and returns zeros from then on.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  [[nodiscard]] bool bad() const noexcept { return bad_; }
  // Moving the cursor to the end as well lets the ordinary bounds checks stop every later read.
  void fail() noexcept {
    bad_ = true;
    at_ = end_;
  }

  std::uint8_t byte() {
    if (at_ >= end_) {
      fail();
      return 0;
    }
    return static_cast<std::uint8_t>(*at_++);
  }
  // Seven bits a byte, lowest first; the high bit says that more follow. 0xAC 0x02 gives 0x2C | 2
  // << 7 = 300. Ten bytes (shifts 0 to 63) cover 64 bits, so a tenth byte that still announces
  // another fails.
  std::uint64_t varint() {
    std::uint64_t out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint8_t b = byte();
      if (bad_) return 0;
      out |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return out;
    }
    fail();
    return 0;
  }
  // The low bit carries the sign: 0, 1, 2, 3 decode to 0, -1, 1, -2. For v = 3, v >> 1 is 1 and
  // the mask is -1, and 1 ^ -1 is -2.
  std::int64_t zigzag() {
    const std::uint64_t v = varint();
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
  }
  std::string_view binary() {
    const std::uint64_t n = varint();
    // Compares n with the bytes left rather than forming at_ + n, which a huge n would push out of
    // range. The view returned points into the footer and lives no longer than it.
    if (bad_ || n > static_cast<std::uint64_t>(end_ - at_)) {
      fail();
      return {};
    }
    const std::string_view out(at_, static_cast<std::size_t>(n));
    at_ += n;
    return out;
  }
  void advance(std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - at_)) {
      fail();
      return;
    }
    at_ += n;
  }

  // A list or set header: element type and count. Each element takes at
  // least one byte, so a count beyond the bytes left is a broken footer.
  std::pair<std::uint8_t, std::uint64_t> list_header() {
    const std::uint8_t h = byte();
    std::uint64_t n = h >> 4;
    // The high nibble holds counts up to 14; 15 means that the count follows as a varint. So 0x3C
    // is a list of three structs, and 0xFC a list of structs with its count after it.
    if (n == 15) n = varint();
    if (n > static_cast<std::uint64_t>(end_ - at_)) fail();
    return {static_cast<std::uint8_t>(h & 0x0F), bad_ ? 0 : n};
  }

  // Skips one value of the given type.
  void skip(std::uint8_t type, int depth = 0) {
    // The recursion follows the nesting in the input, so this limit bounds the stack it can use.
    if (depth > kMaxDepth) return fail();
    switch (type) {
      case kTrue:
      case kFalse:
        return;  // a field's bool lives in its header
      case kByte:
        return advance(1);
      case kI16:
      case kI32:
      case kI64:
        (void)varint();
        return;
      case kDouble:
        return advance(8);
      case kBinary:
        (void)binary();
        return;
      case kList:
      case kSet: {
        const auto [element, n] = list_header();
        for (std::uint64_t i = 0; i < n && !bad_; ++i) skip_element(element, depth + 1);
        return;
      }
      case kMap: {
        const std::uint64_t n = varint();
        // An empty map is a lone zero byte without a byte of key and value types; reading one here
        // would swallow the next field's header.
        if (n == 0) return;
        const std::uint8_t kinds = byte();
        if (n > static_cast<std::uint64_t>(end_ - at_)) return fail();
        for (std::uint64_t i = 0; i < n && !bad_; ++i) {
          skip_element(kinds >> 4, depth + 1);
          skip_element(kinds & 0x0F, depth + 1);
        }
        return;
      }
      case kStruct:
        return skip_struct(depth + 1);
      default:
        return fail();
    }
  }

  // Calls field(id, type) for each field of a struct until its stop byte;
  // `field` reads or skips the value.
  template <class F>
  void fields(F&& field) {
    // Local to each call, so a nested struct counts its ids from 0 and leaves the outer struct's
    // count alone.
    std::int64_t id = 0;
    while (!bad_) {
      const std::uint8_t h = byte();
      if (bad_ || h == kStop) return;
      const std::uint8_t type = h & 0x0F;
      const std::uint8_t delta = h >> 4;
      // A high nibble of 1 to 15 is added to the previous id; 0 means that the whole id follows.
      // In a new struct the headers 0x15 and later 0x19 give field 1 (an i32) and field 2 (a
      // list).
      id = delta != 0 ? id + delta : zigzag();
      field(id, type);
    }
  }

 private:
  // Inside a list, a bool is a byte of its own.
  void skip_element(std::uint8_t type, int depth) {
    if (type == kTrue || type == kFalse) return advance(1);
    skip(type, depth);
  }
  void skip_struct(int depth) {
    fields([&](std::int64_t, std::uint8_t type) { skip(type, depth); });
  }

  const char* at_;
  const char* end_;
  bool bad_ = false;
};

// A schema node; the footer lists nodes depth first, parents before children. The name is a view
// into the footer, and a node without a child count keeps 0, as a leaf.
struct SchemaElement {
  std::string_view name;
  std::int64_t children = 0;
};

}  // namespace

std::optional<ParquetFooter> parse_parquet_footer(std::string_view footer, std::string_view key) {
  Reader in(footer);
  ParquetFooter out;
  std::vector<SchemaElement> schema;
  bool have_schema = false, have_rows = false, have_value_entry = false;
  // A known id with an unexpected type falls to the final skip, so a required field stays unset
  // and the footer is declined below.
  in.fields([&](std::int64_t id, std::uint8_t type) {
    if (id == 2 && type == kList) {  // schema: list<SchemaElement>
      const auto [element, n] = in.list_header();
      if (element != kStruct) return in.fail();
      // list_header caps n at the bytes left, and gives 0 on failure, so a broken count cannot ask
      // for more elements than the footer has bytes.
      schema.reserve(n);
      for (std::uint64_t i = 0; i < n && !in.bad(); ++i) {
        SchemaElement e;
        bool named = false;
        in.fields([&](std::int64_t f, std::uint8_t t) {
          if (f == 4 && t == kBinary) {
            e.name = in.binary();
            named = true;
          } else if (f == 5 && t == kI32) {
            e.children = in.zigzag();
          } else {
            in.skip(t);
          }
        });
        if (!named) return in.fail();
        schema.push_back(e);
      }
      have_schema = true;
    } else if (id == 3 && type == kI64) {  // num_rows
      const std::int64_t rows = in.zigzag();
      if (rows < 0) return in.fail();
      out.rows = static_cast<std::size_t>(rows);
      have_rows = true;
    } else if (id == 5 && type == kList) {  // key_value_metadata: list<KeyValue>
      const auto [element, n] = in.list_header();
      if (element != kStruct) return in.fail();
      for (std::uint64_t i = 0; i < n && !in.bad(); ++i) {
        std::optional<std::string_view> k, v;
        in.fields([&](std::int64_t f, std::uint8_t t) {
          if (f == 1 && t == kBinary) {
            k = in.binary();
          } else if (f == 2 && t == kBinary) {
            v = in.binary();
          } else {
            in.skip(t);
          }
        });
        if (!k) return in.fail();
        // The first entry under the key counts, with or without a value.
        if (*k == key && !have_value_entry) {
          have_value_entry = true;
          if (v) out.value = std::string(*v);
        }
      }
    } else {
      in.skip(type);
    }
  });
  if (in.bad() || !have_schema || !have_rows || schema.empty()) return std::nullopt;
  // The top-level fields are the root's children, each followed by its subtree.
  std::size_t i = 1;
  // Moves i past one element and all its descendants by child counts alone. With root(2), a(0),
  // b(1), c(0), a is taken at 1 and b at 2, whose subtree ends at 4: the names are a and b. Each
  // call uses up an element or fails, so an oversized child count stops at the end of the schema.
  const auto skip_subtree = [&](auto&& self, int depth) -> bool {
    if (depth > kMaxDepth || i >= schema.size() || schema[i].children < 0) return false;
    const std::int64_t n = schema[i].children;
    ++i;
    for (std::int64_t k = 0; k < n; ++k) {
      if (!self(self, depth + 1)) return false;
    }
    return true;
  };
  const std::int64_t top = schema[0].children;
  if (top <= 0 || static_cast<std::uint64_t>(top) >= schema.size()) return std::nullopt;
  for (std::int64_t k = 0; k < top; ++k) {
    if (i >= schema.size()) return std::nullopt;
    out.names.emplace_back(schema[i].name);
    if (!skip_subtree(skip_subtree, 0)) return std::nullopt;
  }
  // Leftover elements mean that the child counts and the list disagree, so the names found cannot
  // be relied on.
  if (i != schema.size()) return std::nullopt;
  return out;
}

std::optional<ParquetFooter> read_parquet_footer(int fd, std::string_view key) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  // "PAR1", the data, the footer, its 4-byte length and "PAR1".
  if (size < 12) return std::nullopt;
  // pread leaves the descriptor's own position alone. It may return fewer bytes than asked, hence
  // the loop; end of file before n bytes counts as failure.
  const auto read_at = [fd](char* to, std::size_t n, std::size_t offset) {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd, to + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  };
  char tail[8];
  if (!read_at(tail, sizeof(tail), size - sizeof(tail))) return std::nullopt;
  if (std::memcmp(tail + 4, "PAR1", 4) != 0) return std::nullopt;
  // Assembled byte by byte as little-endian, whatever the host's order: 0x10 0x02 0x00 0x00 is
  // 528.
  const std::uint32_t length =
      static_cast<std::uint32_t>(static_cast<unsigned char>(tail[0])) |
      static_cast<std::uint32_t>(static_cast<unsigned char>(tail[1])) << 8 |
      static_cast<std::uint32_t>(static_cast<unsigned char>(tail[2])) << 16 |
      static_cast<std::uint32_t>(static_cast<unsigned char>(tail[3])) << 24;
  // The 12 bytes are the opening magic plus the 8-byte tail. In a 1000-byte file the longest
  // footer is 988 bytes, starting at offset 4; the check also keeps the offset below from wrapping
  // around.
  if (length == 0 || length > size - 12) return std::nullopt;
  std::string footer(length, '\0');
  if (!read_at(footer.data(), length, size - 8 - length)) return std::nullopt;
  return parse_parquet_footer(footer, key);
}

}  // namespace velmora::frame::detail
