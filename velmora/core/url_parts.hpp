// Pieces of "scheme://[user[:password]@]host[:port][/path][?query]" URLs, for
// the parsers of database and Redis URLs. Each parser cuts its URL into these
// parts in its own order and words its own refusals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::url_parts {

// "user[:password]" percent-decoded; no password without a ':'.
struct UserInfo {
  std::string user;
  std::optional<std::string> password;
};
[[nodiscard]] UserInfo parse_userinfo(std::string_view userinfo);

// "host[:port]" or "[address][:port]", as written (not decoded).
struct HostPort {
  std::string_view host;                 // without the brackets
  std::optional<std::string_view> port;  // what follows the ':' after the host
  bool bracketed = false;
  bool trailing_text = false;  // text after ']' that is no ":port"
};
// Nothing when a '[' is not closed.
[[nodiscard]] std::optional<HostPort> split_host_port(std::string_view authority);

// A port number, 1 to 65535 in decimal digits, or nothing.
[[nodiscard]] std::optional<int> parse_port(std::string_view text);

// Calls `visit(key, value)` on each "key[=value]" item of `query` in order, as
// written; empty items are skipped and a key without '=' has an empty value.
template <class Visit>
void for_each_query_item(std::string_view query, Visit&& visit) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    visit(item.substr(0, eq),
          eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1));
  }
}

}  // namespace velmora::url_parts
