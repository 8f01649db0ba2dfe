#include "velmora/protos/bar_matrix_wire.hpp"

#include <climits>
#include <cstring>

#include "velmora/core/utf8.hpp"

namespace velmora::client_msg {
namespace {

// Tags of the fields, in their one-byte form: field number << 3 | wire type.
constexpr unsigned char kMsgType = 1 << 3;
constexpr unsigned char kMsgSequence = 2 << 3;
constexpr unsigned char kTradeTime = 3 << 3;
constexpr unsigned char kLastTimestamp = 4 << 3;
constexpr unsigned char kSource = 5 << 3;
constexpr unsigned char kInstrumentIds = 8 << 3 | 2;
constexpr unsigned char kCols = 9 << 3 | 2;
constexpr unsigned char kDataMatrix = 10 << 3 | 2;

// Reads the first bytes of a body of `size` bytes. A read that needs bytes past
// those at hand fails and says so in `short_of_bytes`: then the body may yet
// be read once more of it is there, unless the bytes at hand are all of it.
struct Cursor {
  const unsigned char* begin;
  const unsigned char* at;
  const unsigned char* end;
  std::size_t size;
  bool short_of_bytes = false;

  [[nodiscard]] std::size_t body_left() const {
    return size - static_cast<std::size_t>(at - begin);
  }

  // A varint of at most 10 bytes whose last byte adds no bit beyond 64.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (at == end) {
        short_of_bytes = true;
        return std::nullopt;
      }
      const unsigned char byte = *at++;
      if (i == 9 && byte > 1) return std::nullopt;
      value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  // The length of a length-delimited value: at most 5 bytes, below 2 GiB and
  // within the body.
  std::optional<std::size_t> length() {
    const unsigned char* start = at;
    const std::optional<std::uint64_t> size_field = varint();
    if (!size_field || at - start > 5 || *size_field > static_cast<std::uint64_t>(INT_MAX) ||
        *size_field > body_left()) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(*size_field);
  }

  // A length-delimited value whose bytes are all at hand.
  std::optional<std::string_view> bytes() {
    const std::optional<std::size_t> n = length();
    if (!n) return std::nullopt;
    if (*n > static_cast<std::size_t>(end - at)) {
      short_of_bytes = true;
      return std::nullopt;
    }
    const std::string_view out(reinterpret_cast<const char*>(at), *n);
    at += *n;
    return out;
  }
};

enum class Scan { whole, short_of_bytes, refused, cells };

// The fields of the body that `head` starts, up to the cells; `cells_at` is
// where they begin, and they must fill the rest of the body, being its last field.
Scan scan(std::string_view head, std::size_t size, BarMatrixFields& fields, std::size_t& cells_at) {
  // Protobuf refuses bodies from 2 GiB on.
  if (size > static_cast<std::size_t>(INT_MAX)) return Scan::refused;
  const auto* begin = reinterpret_cast<const unsigned char*>(head.data());
  Cursor in{begin, begin, begin + head.size(), size, false};
  auto fail = [&in, &head, size] {
    return in.short_of_bytes && head.size() < size ? Scan::short_of_bytes : Scan::refused;
  };
  int last = 0;  // the number of the field read last
  while (in.at < in.end) {
    const unsigned char tag = *in.at++;
    const int number = tag >> 3;
    // Singular fields once each, repeated ones in one run, all in number order.
    const bool repeated = tag == kInstrumentIds || tag == kCols;
    if (repeated ? number < last : number <= last) return Scan::refused;
    last = number;
    switch (tag) {
      case kMsgType:
      case kMsgSequence:
      case kTradeTime:
      case kLastTimestamp:
      case kSource: {
        const std::optional<std::uint64_t> value = in.varint();
        if (!value) return fail();
        if (tag == kMsgType) fields.msg_type = static_cast<std::int32_t>(*value);
        if (tag == kMsgSequence) fields.msg_sequence = static_cast<std::int64_t>(*value);
        if (tag == kTradeTime) fields.trade_time = static_cast<std::int64_t>(*value);
        if (tag == kLastTimestamp) fields.last_timestamp = static_cast<std::int64_t>(*value);
        if (tag == kSource) fields.source = static_cast<std::int32_t>(*value);
        break;
      }
      case kInstrumentIds:
      case kCols: {
        const std::optional<std::string_view> text = in.bytes();
        if (!text) return fail();
        if (!valid_utf8(*text)) return Scan::refused;
        (tag == kCols ? fields.cols : fields.instrument_ids).push_back(*text);
        break;
      }
      case kDataMatrix: {
        // Any field after the cells would break the number order.
        const std::optional<std::size_t> n = in.length();
        if (!n) return fail();
        if (*n != in.body_left()) return Scan::refused;
        cells_at = static_cast<std::size_t>(in.at - begin);
        return Scan::cells;
      }
      default:
        return Scan::refused;
    }
  }
  return head.size() < size ? Scan::short_of_bytes : Scan::whole;
}

std::size_t varint_size(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

char* write_varint(char* out, std::uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<char>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

char* write_field(char* out, unsigned char tag, std::string_view value) {
  *out++ = static_cast<char>(tag);
  out = write_varint(out, value.size());
  if (!value.empty()) std::memcpy(out, value.data(), value.size());
  return out + value.size();
}

std::size_t field_size(std::size_t value_size) {
  return 1 + varint_size(value_size) + value_size;
}

}  // namespace

std::optional<BarMatrixFields> read_bar_matrix(std::string_view body) {
  BarMatrixFields fields;
  std::size_t cells_at = 0;
  switch (scan(body, body.size(), fields, cells_at)) {
    case Scan::whole:
      return fields;
    case Scan::cells:
      fields.data_matrix = body.substr(cells_at);
      return fields;
    default:
      return std::nullopt;
  }
}

BarMatrixHead read_bar_matrix_head(std::string_view head, std::size_t body_size) {
  BarMatrixHead out;
  if (head.size() > body_size) head = head.substr(0, body_size);
  switch (scan(head, body_size, out.fields, out.cells_at)) {
    case Scan::short_of_bytes:
      out.state = BarMatrixHead::State::incomplete;
      break;
    case Scan::cells:
      out.state = BarMatrixHead::State::ready;
      break;
    default:
      out.state = BarMatrixHead::State::refused;
      out.fields = {};
  }
  return out;
}

std::size_t bar_matrix_labels_size(std::span<const std::string> instrument_ids,
                                   std::span<const std::string> cols, std::size_t data_size) {
  std::size_t size = data_size == 0 ? 0 : 1 + varint_size(data_size);
  for (const std::string& id : instrument_ids) size += field_size(id.size());
  for (const std::string& label : cols) size += field_size(label.size());
  return size;
}

char* write_bar_matrix_labels(char* out, std::span<const std::string> instrument_ids,
                              std::span<const std::string> cols, std::size_t data_size) {
  for (const std::string& id : instrument_ids) out = write_field(out, kInstrumentIds, id);
  for (const std::string& label : cols) out = write_field(out, kCols, label);
  // Proto3 leaves an empty bytes field out.
  if (data_size != 0) {
    *out++ = static_cast<char>(kDataMatrix);
    out = write_varint(out, data_size);
  }
  return out;
}

}  // namespace velmora::client_msg
