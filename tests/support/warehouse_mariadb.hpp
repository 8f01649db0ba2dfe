// A plain MariaDB connection to the test database "research", beside the
// library's own pool: for fixtures, for the warehouse stand-in's functions and
// for checking what a load wrote. Reads the address from the services env file.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

struct FieldInfo {
  std::string name;
  int type = 0;         // enum_field_types
  unsigned length = 0;  // display length
  unsigned decimals = 0;
  bool is_unsigned = false;
};

class MariaDb {
 public:
  using Cell = std::optional<std::string>;
  using Rows = std::vector<std::vector<Cell>>;

  MariaDb();  // connects to MYSQL_HOST:MYSQL_PORT, database MYSQL_DB
  ~MariaDb();
  MariaDb(const MariaDb&) = delete;
  MariaDb& operator=(const MariaDb&) = delete;

  // Runs one statement; throws std::runtime_error with the server's text and
  // number. Results, if any, are discarded.
  void execute(std::string_view sql);
  // Runs one statement and returns its rows as texts (NULL as nullopt).
  [[nodiscard]] Rows rows(std::string_view sql);
  // The result columns of a query, without its rows.
  [[nodiscard]] std::vector<FieldInfo> fields(std::string_view query);
  // The server error number of the last failure.
  [[nodiscard]] unsigned last_error() const noexcept { return last_error_; }
  // 'text' escaped for this connection.
  [[nodiscard]] std::string literal(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  unsigned last_error_ = 0;
};

// Error thrown by MariaDb with the server's error number.
class MariaDbError : public std::runtime_error {
 public:
  MariaDbError(const std::string& text, unsigned number)
      : std::runtime_error(text), number_(number) {}
  [[nodiscard]] unsigned number() const noexcept { return number_; }

 private:
  unsigned number_;
};

}  // namespace velmora::testing
