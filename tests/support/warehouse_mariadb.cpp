/*
 * Runs statements one at a time on a single client handle and copies what they return into plain
 * C++ values. Each call takes the whole result off the connection before it returns, which leaves
 * the handle ready for the next command. A failed statement stores the server's number and throws
 * it in a MariaDbError; a later success does not reset that number. There is no lock, so threads
 * must not use one object at the same time.
 */
#include "tests/support/warehouse_mariadb.hpp"

#include <mysql.h>

#include <mutex>
#include <stdexcept>

#include "tests/support/service_env.hpp"

namespace velmora::testing {

// Owns the handle apart from MariaDb's destructor, which does not run when the constructor throws:
// the finished impl_ member still closes the handle then.
struct MariaDb::Impl {
  MYSQL* handle = nullptr;
  ~Impl() {
    if (handle != nullptr) mysql_close(handle);
  }
};

namespace {

struct ResultFree {
  void operator()(MYSQL_RES* result) const noexcept { mysql_free_result(result); }
};
using ResultPtr = std::unique_ptr<MYSQL_RES, ResultFree>;

}  // namespace

MariaDb::MariaDb() : impl_(std::make_unique<Impl>()) {
  // Library initialisation is not thread-safe, so it runs once, ahead of the first mysql_init.
  static std::once_flag library;
  std::call_once(library, [] { mysql_library_init(0, nullptr, nullptr); });
  impl_->handle = mysql_init(nullptr);
  if (impl_->handle == nullptr) throw std::runtime_error("mysql_init failed");
  const std::string host = service_env("MYSQL_HOST");
  const std::string user = service_env("MYSQL_USER");
  const std::string password = service_env("MYSQL_PASSWORD");
  const std::string database = service_env("MYSQL_DB");
  const unsigned port = static_cast<unsigned>(service_port("MYSQL_PORT"));
  // The character set applies at connect time, so it has to be set before the call below.
  mysql_options(impl_->handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (mysql_real_connect(impl_->handle, host.c_str(), user.c_str(), password.c_str(),
                         database.c_str(), port, nullptr, 0) == nullptr) {
    // The server's text names the user and host, never the password.
    throw MariaDbError(std::string("connecting to MariaDB failed: ") + mysql_error(impl_->handle),
                       mysql_errno(impl_->handle));
  }
}

// Defined here because Impl is incomplete in the header and unique_ptr needs the full type to
// delete it.
MariaDb::~MariaDb() = default;

void MariaDb::execute(std::string_view sql) {
  if (mysql_real_query(impl_->handle, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    last_error_ = mysql_errno(impl_->handle);
    throw MariaDbError(std::string(mysql_error(impl_->handle)) + " [" +
                           std::to_string(last_error_) + "] in: " + std::string(sql),
                       last_error_);
  }
  // A result nobody wants must still be fetched and freed, or the next command fails as out of
  // sync.
  ResultPtr result(mysql_store_result(impl_->handle));
  (void)result;
}

MariaDb::Rows MariaDb::rows(std::string_view sql) {
  if (mysql_real_query(impl_->handle, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    last_error_ = mysql_errno(impl_->handle);
    throw MariaDbError(std::string(mysql_error(impl_->handle)) + " in: " + std::string(sql),
                       last_error_);
  }
  ResultPtr result(mysql_store_result(impl_->handle));
  Rows out;
  // A statement without a result set, such as an INSERT, has no result object and gives no rows.
  if (!result) return out;
  const unsigned n = mysql_num_fields(result.get());
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    // Lengths belong to the current row and are fetched anew each time; values may hold zero
    // bytes, so the terminator cannot mark their end.
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    std::vector<Cell> cells;
    cells.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      if (row[i] == nullptr) {
        cells.emplace_back(std::nullopt);
      } else {
        cells.emplace_back(std::string(row[i], lengths[i]));
      }
    }
    out.push_back(std::move(cells));
  }
  return out;
}

std::vector<FieldInfo> MariaDb::fields(std::string_view query) {
  // LIMIT 0 yields the column metadata alone. The query must be valid as a derived table: no
  // trailing semicolon and no duplicate column names.
  const std::string probe = "SELECT * FROM (" + std::string(query) + ") AS probe LIMIT 0";
  if (mysql_real_query(impl_->handle, probe.data(), static_cast<unsigned long>(probe.size())) !=
      0) {
    last_error_ = mysql_errno(impl_->handle);
    throw MariaDbError(std::string(mysql_error(impl_->handle)) + " in: " + probe, last_error_);
  }
  ResultPtr result(mysql_store_result(impl_->handle));
  std::vector<FieldInfo> out;
  if (!result) return out;
  const unsigned n = mysql_num_fields(result.get());
  const MYSQL_FIELD* all = mysql_fetch_fields(result.get());
  for (unsigned i = 0; i < n; ++i) {
    out.push_back({all[i].name, static_cast<int>(all[i].type), static_cast<unsigned>(all[i].length),
                   all[i].decimals, (all[i].flags & UNSIGNED_FLAG) != 0});
  }
  return out;
}

std::string MariaDb::literal(std::string_view text) {
  // Escaping can double each byte; the other 3 are two quotes and the terminator the client
  // writes. For it's, 11 bytes are reserved, n is 5, the resize to 6 drops the terminator, and the
  // closing quote makes 7.
  std::string out(text.size() * 2 + 3, '\0');
  out[0] = '\'';
  const unsigned long n = mysql_real_escape_string(impl_->handle, out.data() + 1, text.data(),
                                                   static_cast<unsigned long>(text.size()));
  out.resize(n + 1);
  out += '\'';
  return out;
}

}  // namespace velmora::testing
