/*
 * Splits a database URL into views of its parts, then turns these into decoded connection settings
 * or a copy fit for display. Parsing makes the redacted copy first, so that its error messages can
 * quote the URL without the password. The scheme then selects dialect and driver, and SQLite
 * leaves early because it has a file path instead of a host. Splitting works on the raw text and
 * decoding comes afterwards, so an encoded delimiter inside a value does not cut it.
 */
#include "velmora/dbo/database/url.hpp"

#include "velmora/core/errors.hpp"
#include "velmora/core/redact.hpp"
#include "velmora/core/text.hpp"
#include "velmora/core/url_parts.hpp"

namespace velmora::dbo {

namespace {

// The views point into the URL given to split, so that text must outlive them; redact_url also
// relies on this to compute positions.
struct Parts {
  std::string_view scheme;
  std::string_view userinfo;  // empty when absent
  bool has_userinfo = false;
  std::string_view hostport;
  std::string_view path;  // after the first '/' following the authority
  bool has_path = false;
  std::string_view query;
};

bool split(std::string_view url, Parts& out) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  out.scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    out.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // The last '@' ends the user information, so that a password with a raw
  // ':' or '/' still parses; percent-encoding is the documented form. An
  // empty authority ("sqlite:///path") has none: an '@' there is the path's.
  if (const auto at = rest.starts_with('/') ? std::string_view::npos : rest.rfind('@');
      at != std::string_view::npos) {
    out.userinfo = rest.substr(0, at);
    out.has_userinfo = true;
    rest = rest.substr(at + 1);
  }
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    out.hostport = rest.substr(0, slash);
    out.path = rest.substr(slash + 1);
    out.has_path = true;
  } else {
    out.hostport = rest;
  }
  return true;
}

}  // namespace

std::string redact_url(std::string_view url) {
  Parts parts;
  if (!split(url, parts)) return std::string(url);
  // An '@' after the '?' may end user information whose password holds a raw
  // '?': such a URL does not parse, and its refusal must not show the password.
  if (parts.query.find('@') != std::string_view::npos) {
    const std::string_view rest = url.substr(parts.scheme.size() + 3);
    const auto at = rest.rfind('@');
    const auto colon = rest.substr(0, at).find(':');
    if (!rest.starts_with('/') && colon != std::string_view::npos) {
      return std::string(url.substr(0, parts.scheme.size() + 3 + colon + 1)) + "***" +
             std::string(rest.substr(at));
    }
  }
  std::string out;
  // Valid for parts that are present, as an absent one has no pointer into url; both uses below
  // test for that first.
  const auto offset = [&](std::string_view part) {
    return static_cast<std::size_t>(part.data() - url.data());
  };
  // End of the URL text already written or replaced. Passwords are replaced from left to right,
  // and the last append adds whatever remains.
  std::size_t copied = 0;
  if (parts.has_userinfo) {
    if (const auto colon = parts.userinfo.find(':'); colon != std::string_view::npos) {
      out.append(url.substr(0, offset(parts.userinfo) + colon + 1));
      out += "***";
      copied = offset(parts.userinfo) + parts.userinfo.size();
    }
  }
  // A password may also travel as a query value.
  if (!parts.query.empty()) {
    std::size_t pos = offset(parts.query);
    while (pos < url.size()) {
      auto amp = url.find('&', pos);
      if (amp == std::string_view::npos) amp = url.size();
      const std::string_view item = url.substr(pos, amp - pos);
      // The name is decoded and lowercased before the comparison, so Password=x and pass%77ord=x
      // are both masked. An item without '=' has no value to hide.
      const auto eq = item.find('=');
      if (eq != std::string_view::npos &&
          to_lower(percent_decode(item.substr(0, eq))) == "password") {
        out.append(url.substr(copied, pos + eq + 1 - copied));
        out += "***";
        copied = amp;
      }
      pos = amp + 1;
    }
  }
  out.append(url.substr(copied));
  return out;
}

std::string scrub_secret(std::string text, std::string_view secret) {
  return redact_secret(std::move(text), secret, "***", 3);
}

// With a repeated key the first item wins. The pointer leads into query and holds until that
// vector changes; null means the key is absent, unlike an empty value.
const std::string* DatabaseUrl::query_value(std::string_view key) const noexcept {
  for (const auto& [k, v] : query) {
    if (k == key) return &v;
  }
  return nullptr;
}

DatabaseUrl parse_database_url(std::string_view url) {
  DatabaseUrl out;
  out.redacted = redact_url(url);
  const auto unparsable = [&] {
    return ValueError("Could not parse database URL: " + out.redacted);
  };
  Parts parts;
  if (!split(url, parts)) throw unparsable();

  std::string scheme = to_lower(parts.scheme);
  // Drops the driver suffix: mysql+driver is treated as mysql.
  if (const auto plus = scheme.find('+'); plus != std::string::npos) scheme.resize(plus);
  if (scheme == "postgresql" || scheme == "postgres") {
    out.dialect = "postgresql";
    out.driver = DriverKind::PostgreSQL;
  } else if (scheme == "mysql") {
    out.dialect = "mysql";
    out.driver = DriverKind::MariaDB;
  } else if (scheme == "starrocks") {
    out.dialect = "starrocks";
    out.driver = DriverKind::MariaDB;
  } else if (scheme == "sqlite") {
    out.dialect = "sqlite";
    out.driver = DriverKind::SQLite;
  } else {
    throw ValueError("Unsupported database URL scheme '" + std::string(parts.scheme) +
                     "': " + out.redacted);
  }

  url_parts::for_each_query_item(parts.query, [&](std::string_view key, std::string_view value) {
    out.query.emplace_back(percent_decode(key), percent_decode(value));
  });

  if (out.driver == DriverKind::SQLite) {
    if (parts.has_userinfo || !parts.hostport.empty()) {
      throw ValueError("A SQLite URL names a file as sqlite:///path: " + out.redacted);
    }
    out.database = percent_decode(parts.path);
    return out;
  }

  if (parts.has_userinfo) {
    auto [user, password] = url_parts::parse_userinfo(parts.userinfo);
    out.username = std::move(user);
    if (password) out.password = std::move(*password);
  }
  // A bracketed address is taken as written; text after its ']' that is no
  // ":port" is ignored.
  const auto hostport = url_parts::split_host_port(parts.hostport);
  if (!hostport) throw unparsable();
  out.host = hostport->bracketed ? std::string(hostport->host) : percent_decode(hostport->host);
  // A host followed by a bare ':' leaves the port unset, just as if no port were written.
  if (hostport->port && !hostport->port->empty()) {
    out.port = url_parts::parse_port(*hostport->port);
    if (!out.port) throw ValueError("Invalid port in database URL: " + out.redacted);
  }
  if (parts.has_path) out.database = percent_decode(parts.path);
  return out;
}

}  // namespace velmora::dbo
