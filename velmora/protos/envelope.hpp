// The message envelope of the trading system and the type registry it decodes by.
//
// An envelope is one whole transport unit (a ZeroMQ frame, a Redis stream
// entry's "data" field):
//
//   bytes 0-3  total length, unsigned 32-bit big-endian: body length + 8
//   bytes 4-7  type code, unsigned 32-bit big-endian: the message's `msg_type`
//   bytes 8-   the proto3 encoding of the message
//
// The decoder takes the end of the unit as the end of the body: it never reads
// the length, never compares the header's code with the body's `msg_type` and
// never writes the code into the message. Both message families share this
// codec; `client_msg` and `node_msg` bind it to their own registries.
//
// Everything here is stateless or constant after static initialisation, so any
// thread may call it at any time.
#pragma once

#include <google/protobuf/message.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::protos {

inline constexpr std::size_t kEnvelopeHeaderSize = 8;

// Type codes of both families lie in [0, kMaxTypeCode].
inline constexpr std::int32_t kMaxTypeCode = 9999;

// Writes the 8 header bytes of an envelope of `total_size` bytes at `out`.
inline void write_envelope_header(char* out, std::uint32_t total_size, std::uint32_t type_code) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<char>(total_size >> (24 - 8 * i));
    out[4 + i] = static_cast<char>(type_code >> (24 - 8 * i));
  }
}

// Throws the `DecodeError` of a body that does not parse as `message`'s class.
[[noreturn]] void throw_decode_error(const google::protobuf::Message& message);

// A new message of class T parsed from the whole of `body`: the factory a
// registry calls per decoded message.
template <class T>
std::unique_ptr<google::protobuf::Message> parse_as(std::string_view body) {
  auto message = std::make_unique<T>();
  if (body.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      !message->ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    throw_decode_error(*message);
  }
  return message;
}

using BodyParser = std::unique_ptr<google::protobuf::Message> (*)(std::string_view body);

// One registered type code and the class whose bodies it parses into: its
// default instance, a factory of new empty messages and the parser of bodies.
struct RegisteredType {
  std::int32_t code;
  const google::protobuf::Message& (*prototype)();
  std::unique_ptr<google::protobuf::Message> (*make)();
  BodyParser parse;
};

template <class T>
const google::protobuf::Message& prototype_of() {
  return T::default_instance();
}

template <class T>
std::unique_ptr<google::protobuf::Message> make_message() {
  return std::make_unique<T>();
}

template <class T>
constexpr RegisteredType registered(std::int32_t code) {
  return {code, &prototype_of<T>, &make_message<T>, &parse_as<T>};
}

// A read-only map from type code to message class, built at compile time from a
// table sorted by code. Decoding is the hot path: the parser of a code is one
// load from a flat table indexed by the code, with no hashing or search.
class TypeRegistry {
 public:
  using const_iterator = std::span<const RegisteredType>::iterator;

  // Rejects (at compile time, where it is constant-initialised) a table that is
  // unsorted, holds a code twice or a code out of range.
  explicit constexpr TypeRegistry(std::span<const RegisteredType> entries) : entries_(entries) {
    if (entries.size() >= kAbsent) throw std::length_error("too many registered types");
    index_.fill(kAbsent);
    parsers_.fill(nullptr);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::int32_t code = entries[i].code;
      if (code < 0 || code > kMaxTypeCode) throw std::out_of_range("type code out of range");
      if (i > 0 && entries[i - 1].code >= code) throw std::logic_error("type codes not ascending");
      index_[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(i);
      parsers_[static_cast<std::size_t>(code)] = entries[i].parse;
    }
  }

  [[nodiscard]] constexpr std::size_t size() const { return entries_.size(); }
  [[nodiscard]] constexpr const_iterator begin() const { return entries_.begin(); }
  [[nodiscard]] constexpr const_iterator end() const { return entries_.end(); }

  // The entry registered for `code`, or null.
  [[nodiscard]] const RegisteredType* entry(std::int64_t code) const {
    if (code < 0 || code > kMaxTypeCode) return nullptr;
    const std::uint8_t i = index_[static_cast<std::size_t>(code)];
    return i == kAbsent ? nullptr : &entries_[i];
  }
  // The prototype registered for `code`, or null.
  [[nodiscard]] const google::protobuf::Message* find(std::int64_t code) const {
    const RegisteredType* e = entry(code);
    return e == nullptr ? nullptr : &e->prototype();
  }
  [[nodiscard]] bool contains(std::int64_t code) const { return parser(code) != nullptr; }

  // The body parser registered for `code`, or null.
  [[nodiscard]] BodyParser parser(std::int64_t code) const {
    // One unsigned comparison covers both ends of the range.
    if (static_cast<std::uint64_t>(code) > static_cast<std::uint64_t>(kMaxTypeCode)) return nullptr;
    return parsers_[static_cast<std::size_t>(code)];
  }

 private:
  static constexpr std::uint8_t kAbsent = 0xFF;
  std::span<const RegisteredType> entries_;
  std::array<std::uint8_t, kMaxTypeCode + 1> index_{};
  std::array<BodyParser, kMaxTypeCode + 1> parsers_{};
};

// A generated message class with its own `msg_type` accessor.
template <class M>
concept HasMsgType = std::derived_from<M, google::protobuf::Message> && requires(const M& m) {
  { m.msg_type() } -> std::same_as<std::int32_t>;
};

// The envelope of `proto_message` with `type_code` in its header. Throws
// `ValueError`, producing nothing, for a code that does not fit the unsigned
// 32-bit header field or a body beyond the runtime's 2 GiB limit.
[[nodiscard]] std::string encode_envelope(const google::protobuf::Message& proto_message,
                                          std::int64_t type_code);

// The envelope of any message that has a singular int32 field `msg_type`, whose
// value becomes the type code; an unset (0) `msg_type` is framed all the same.
// Throws `ValueError` for a message without such a field or with a negative one.
[[nodiscard]] std::string serialize(const google::protobuf::Message& proto_message);

template <HasMsgType M>
[[nodiscard]] std::string serialize(const M& proto_message) {
  return encode_envelope(proto_message, proto_message.msg_type());
}

// The type code of an envelope: bytes 4-7, big-endian, with the bytes that a
// buffer shorter than 8 lacks counted as zeros.
[[nodiscard]] inline std::uint32_t envelope_type_code(std::string_view raw_response) {
  const auto byte = [&](std::size_t i) -> std::uint32_t {
    return i < raw_response.size() ? static_cast<unsigned char>(raw_response[i]) : 0u;
  };
  if (raw_response.size() >= kEnvelopeHeaderSize) {
    const auto* p = reinterpret_cast<const unsigned char*>(raw_response.data()) + 4;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
  }
  return byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
}

// Everything from byte 8 on; empty for a buffer of 8 bytes or fewer.
[[nodiscard]] inline std::string_view envelope_body(std::string_view raw_response) {
  return raw_response.size() > kEnvelopeHeaderSize ? raw_response.substr(kEnvelopeHeaderSize)
                                                   : std::string_view{};
}

// Throws the `velmora::Exception` of a code that `registry` does not hold.
[[noreturn]] void throw_not_registered(std::int64_t message_type);

// A new message of the class `registry` holds for `message_type`, parsed from the
// whole of `raw_message`. Throws `velmora::Exception` with "message type <code>
// not registered" for an unknown code, and `DecodeError` for a body the runtime
// refuses (no partly filled message escapes).
[[nodiscard]] inline std::unique_ptr<google::protobuf::Message> parse_proto_message(
    const TypeRegistry& registry, std::int64_t message_type, std::string_view raw_message) {
  const BodyParser parse = registry.parser(message_type);
  if (parse == nullptr) throw_not_registered(message_type);
  return parse(raw_message);
}

// A whole envelope decoded by its header's code. This form is the hot path and
// stays apart from the next: an empty optional built at every call costs a
// store forwarding stall that is a third of a small message's decode.
[[nodiscard]] inline std::unique_ptr<google::protobuf::Message> deserialize(
    const TypeRegistry& registry, std::string_view raw_response) {
  return parse_proto_message(registry, envelope_type_code(raw_response),
                             envelope_body(raw_response));
}

// Without `message_type`, `raw_response` is a whole envelope decoded by its
// header's code; with it, `raw_response` is a bare body of that type.
[[nodiscard]] inline std::unique_ptr<google::protobuf::Message> deserialize(
    const TypeRegistry& registry, std::string_view raw_response,
    std::optional<std::int64_t> message_type) {
  if (message_type) return parse_proto_message(registry, *message_type, raw_response);
  return deserialize(registry, raw_response);
}

}  // namespace velmora::protos
