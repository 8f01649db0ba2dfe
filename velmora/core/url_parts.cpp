/*
 * Splits the credentials and host parts of a URL and checks port numbers. Splitting leaves the
 * port as text, which parse_port can then turn into a number.
 */
#include "velmora/core/url_parts.hpp"

#include <charconv>

#include "velmora/core/text.hpp"

namespace velmora::url_parts {

UserInfo parse_userinfo(std::string_view userinfo) {
  UserInfo out;
  // Splitting at the first colon before decoding lets an encoded colon stay in the user:
  // "a%3Ab:c:d" gives user "a:b" and password "c:d".
  const auto colon = userinfo.find(':');
  out.user = percent_decode(userinfo.substr(0, colon));
  if (colon != std::string_view::npos) out.password = percent_decode(userinfo.substr(colon + 1));
  return out;
}

std::optional<HostPort> split_host_port(std::string_view authority) {
  HostPort out;
  // Brackets shield the colons of an IPv6 address: "[::1]:5432" gives host "::1" and port "5432".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = authority.substr(1, close - 1);
    out.bracketed = true;
    const std::string_view after = authority.substr(close + 1);
    if (after.starts_with(':')) {
      out.port = after.substr(1);
    } else {
      // Text after the bracket that is no port is flagged, not rejected.
      out.trailing_text = !after.empty();
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    out.host = authority.substr(0, colon);
    out.port = authority.substr(colon + 1);
  } else {
    out.host = authority;
  }
  return out;
}

std::optional<int> parse_port(std::string_view text) {
  int port = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, port);
  // from_chars stops at the first non-digit, so the end check is what refuses "80x".
  if (text.empty() || ec != std::errc() || ptr != end || port <= 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

}  // namespace velmora::url_parts
