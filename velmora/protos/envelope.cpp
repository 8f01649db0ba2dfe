#include "velmora/protos/envelope.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/logging.h>

#include <climits>
#include <limits>
#include <string>
#include <string_view>

#include "velmora/core/errors.hpp"
#include "velmora/protos/errors.hpp"

namespace velmora::protos {
namespace {

// The runtime writes an ERROR line to stderr for each text field that is not
// UTF-8 before it refuses the body. The refusal reaches the caller as a
// DecodeError, and a codec that decodes whatever a peer sends must not write
// to the process's stderr on its behalf; so that one report is dropped and
// every other line of the runtime goes where it went before.
bool is_utf8_parse_report(google::protobuf::LogLevel level, std::string_view message) {
  return level == google::protobuf::LOGLEVEL_ERROR && message.starts_with("String field") &&
         message.find(" contains invalid UTF-8 data when parsing a protocol buffer.") !=
             std::string_view::npos;
}

// The handler before ours; null is the runtime's own "discard everything".
google::protobuf::LogHandler* runtime_log_handler = nullptr;

void drop_utf8_parse_reports(google::protobuf::LogLevel level, const char* filename, int line,
                             const std::string& message) {
  if (is_utf8_parse_report(level, message)) return;
  if (runtime_log_handler != nullptr) runtime_log_handler(level, filename, line, message);
}

struct Utf8ParseReportFilter {
  Utf8ParseReportFilter() {
    runtime_log_handler = google::protobuf::SetLogHandler(&drop_utf8_parse_reports);
  }
  // An unloaded library must leave no handler of its own behind; one that
  // somebody installed after ours stays.
  ~Utf8ParseReportFilter() {
    google::protobuf::LogHandler* current = google::protobuf::SetLogHandler(runtime_log_handler);
    if (current != &drop_utf8_parse_reports) google::protobuf::SetLogHandler(current);
  }
  Utf8ParseReportFilter(const Utf8ParseReportFilter&) = delete;
  Utf8ParseReportFilter& operator=(const Utf8ParseReportFilter&) = delete;
};

// Installed once, while the library loads and before any thread decodes.
const Utf8ParseReportFilter utf8_parse_report_filter;

}  // namespace

std::string encode_envelope(const google::protobuf::Message& proto_message,
                            std::int64_t type_code) {
  if (type_code < 0 || type_code > std::numeric_limits<std::uint32_t>::max()) {
    throw ValueError("msg_type " + std::to_string(type_code) + " does not fit the envelope header");
  }
  // Protobuf serialises at most INT_MAX bytes, which also keeps the total
  // length within its 32 bits.
  const std::size_t body_size = proto_message.ByteSizeLong();
  if (body_size > static_cast<std::size_t>(INT_MAX)) {
    throw ValueError("message " + proto_message.GetDescriptor()->full_name() + " of " +
                     std::to_string(body_size) + " bytes is too large to encode");
  }
  std::string out;
  out.resize(kEnvelopeHeaderSize + body_size);
  write_envelope_header(out.data(), static_cast<std::uint32_t>(out.size()),
                        static_cast<std::uint32_t>(type_code));
  if (!proto_message.SerializeToArray(out.data() + kEnvelopeHeaderSize,
                                      static_cast<int>(body_size))) {
    throw ValueError("message " + proto_message.GetDescriptor()->full_name() +
                     " could not be encoded");
  }
  return out;
}

std::string serialize(const google::protobuf::Message& proto_message) {
  const google::protobuf::Descriptor* descriptor = proto_message.GetDescriptor();
  const google::protobuf::FieldDescriptor* field = descriptor->FindFieldByName("msg_type");
  if (field == nullptr || field->is_repeated() ||
      field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_INT32) {
    throw ValueError("message " + descriptor->full_name() + " has no msg_type field");
  }
  return encode_envelope(proto_message,
                         proto_message.GetReflection()->GetInt32(proto_message, field));
}

void throw_not_registered(std::int64_t message_type) {
  throw Exception("message type " + std::to_string(message_type) + " not registered");
}

void throw_decode_error(const google::protobuf::Message& message) {
  throw DecodeError("the message body does not decode as '" + message.GetDescriptor()->full_name() +
                    "'");
}

}  // namespace velmora::protos
