// Feeds arbitrary units to both codecs' decoders. A decode either fails with a
// velmora error or yields a message of the class the header names, which then
// re-encodes into an envelope that decodes back to an equal message.
#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/errors.hpp"
#include "velmora/protos/client_msg.hpp"
#include "velmora/protos/envelope.hpp"
#include "velmora/protos/node_msg.hpp"

namespace {

namespace protos = velmora::protos;
using google::protobuf::Message;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

std::uint32_t read_be32(std::string_view bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[i]);
  return v;
}

void check(const protos::TypeRegistry& registry, std::string_view raw,
           std::optional<std::int64_t> message_type) {
  std::unique_ptr<Message> message;
  try {
    message = protos::deserialize(registry, raw, message_type);
  } catch (const velmora::Exception&) {
    return;
  }
  const std::int64_t code = message_type ? *message_type : protos::envelope_type_code(raw);
  require(message != nullptr && registry.find(code) != nullptr);
  require(message->GetDescriptor() == registry.find(code)->GetDescriptor());

  std::string envelope;
  try {
    envelope = protos::serialize(*message);
  } catch (const velmora::ValueError&) {
    // Only a negative msg_type may refuse to encode.
    const auto* field = message->GetDescriptor()->FindFieldByName("msg_type");
    require(message->GetReflection()->GetInt32(*message, field) < 0);
    return;
  }
  require(envelope.size() >= protos::kEnvelopeHeaderSize);
  require(read_be32(envelope) == envelope.size());
  auto again = protos::deserialize(registry, envelope.substr(protos::kEnvelopeHeaderSize), code);
  // A float field may hold a NaN, which the wire keeps bit for bit.
  google::protobuf::util::DefaultFieldComparator comparator;
  comparator.set_treat_nan_as_equal(true);
  google::protobuf::util::MessageDifferencer differencer;
  differencer.set_field_comparator(&comparator);
  require(differencer.Compare(*message, *again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  check(velmora::client_msg::MSG_TYPE_MAP, raw, std::nullopt);
  check(velmora::node_msg::MSG_TYPE_MAP, raw, std::nullopt);
  // The explicit-type path: the envelope's code, the rest a bare body.
  if (size >= protos::kEnvelopeHeaderSize) {
    const std::int64_t code = protos::envelope_type_code(raw);
    check(velmora::client_msg::MSG_TYPE_MAP, protos::envelope_body(raw), code);
    check(velmora::node_msg::MSG_TYPE_MAP, protos::envelope_body(raw), code);
  }
  return 0;
}
