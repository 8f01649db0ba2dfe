/*
 * Writes header pairs and JSON values as one-line dictionary-style text, and decides whether a
 * load succeeded. The check parses the reply body, returns on success and otherwise throws an
 * error that includes the reply's text. That text comes from the same recursive walk that serves
 * repr_json.
 */
#include "velmora/dbo/sr/reply.hpp"

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/sr/errors.hpp"

namespace velmora::sr {
namespace {

// Each nested value is appended to the same string, so {"a":[1,null]} becomes {'a': [1, None]}
// without joining partial results. Recursion goes as deep as the value is nested.
void append_repr(std::string& out, const nlohmann::ordered_json& value) {
  using Kind = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += quote_text(key);
        out += ": ";
        append_repr(out, item);
      }
      out += '}';
      return;
    }
    case Kind::array: {
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ", ";
        append_repr(out, value[i]);
      }
      out += ']';
      return;
    }
    case Kind::string:
      out += quote_text(value.get_ref<const std::string&>());
      return;
    case Kind::boolean:
      out += value.get<bool>() ? "True" : "False";
      return;
    case Kind::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    // The parser stores non-negative integers as unsigned, so 18446744073709551615 prints in full;
    // read as int64_t it would not fit.
    case Kind::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Kind::number_float:
      out += format_float(value.get<double>());
      return;
    case Kind::null:
    case Kind::discarded:
    case Kind::binary:
    default:
      out += "None";
      return;
  }
}

}  // namespace

std::string repr_headers(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "{";
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote_text(headers[i].first);
    out += ": ";
    out += quote_text(headers[i].second);
  }
  out += '}';
  return out;
}

std::string repr_json(const nlohmann::ordered_json& value) {
  std::string out;
  append_repr(out, value);
  return out;
}

void check_stream_load_reply(long http_status, std::string_view body) {
  nlohmann::ordered_json reply;
  try {
    reply = nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::json::parse_error& error) {
    constexpr std::size_t kExcerpt = 200;
    std::string excerpt(body.substr(0, kExcerpt));
    // A body of exactly 200 bytes is quoted whole; from 201 bytes on, the first 200 are followed
    // by "...".
    if (body.size() > kExcerpt) excerpt += "...";
    throw ValueError("Stream Load reply (HTTP " + std::to_string(http_status) +
                     ") is not JSON (byte " + std::to_string(error.byte) +
                     "); body: " + quote_text(excerpt));
  }
  // Valid JSON such as [1] or "ok" stops here with a TypeError, so the lookup below only sees
  // objects.
  if (!reply.is_object()) {
    throw TypeError("Stream Load reply (HTTP " + std::to_string(http_status) +
                    ") is not a JSON object: " + repr_json(reply));
  }
  const auto status = reply.find("Status");
  if (status == reply.end()) throw KeyError("Status");
  // The type test must come first, because get_ref throws on a value that is not a string. A
  // status such as 1 or null therefore counts as a failed load.
  if (status->is_string() && status->get_ref<const std::string&>() == "Success") return;
  // The text is built before the reply is moved into the error, since a moved-from value would no
  // longer print its contents.
  std::string text = repr_json(reply);
  throw StreamLoadError(text, std::move(reply));
}

}  // namespace velmora::sr
