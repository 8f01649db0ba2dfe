// Database URLs: "postgresql://", "mysql://", "starrocks://" and "sqlite:///path".
//
//   scheme[+driver]://[user[:password]@]host[:port][/database][?key=value&...]
//   sqlite:///relative/path.db   sqlite:////absolute/path.db   sqlite:// (in memory)
//
// The user name, password, database and query values are percent-decoded. The
// scheme picks the client library and the dialect name; "starrocks" speaks the
// MySQL protocol but keeps its own dialect name. Text shown to people (errors,
// logs) uses `redacted`, where the password reads "***".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::dbo {

enum class DriverKind { PostgreSQL, MariaDB, SQLite };

struct DatabaseUrl {
  std::string dialect;  // "postgresql", "mysql", "starrocks" or "sqlite"
  DriverKind driver = DriverKind::SQLite;
  std::string username;
  std::string password;
  std::string host;
  std::optional<int> port;
  std::string database;  // for SQLite: the file path ("" or ":memory:" for a memory database)
  std::vector<std::pair<std::string, std::string>> query;
  std::string redacted;

  [[nodiscard]] const std::string* query_value(std::string_view key) const noexcept;
};

// Throws ValueError (with the redacted URL) for an unknown scheme or a bad port.
[[nodiscard]] DatabaseUrl parse_database_url(std::string_view url);

// The URL with its password replaced by "***"; other text unchanged.
[[nodiscard]] std::string redact_url(std::string_view url);

// `text` with every occurrence of `secret` replaced by "***" (secrets shorter
// than three characters are left alone: they would wreck ordinary words).
[[nodiscard]] std::string scrub_secret(std::string text, std::string_view secret);

}  // namespace velmora::dbo
