/*
 * Hands a DatabaseUrl to the client library its driver field names, and turns a span of values
 * into the span of pointers that each driver's own run takes.
 */
#include "velmora/dbo/database/drivers/driver.hpp"

namespace velmora::dbo {

StatementResult Connection::run(std::string_view sql, std::span<const Value> params,
                                ResultShape shape) {
  // The pointers refer to the caller's values, which must stay alive until run returns.
  std::vector<const Value*> pointers;
  pointers.reserve(params.size());
  for (const Value& v : params) pointers.push_back(&v);
  return run(sql, std::span<const Value* const>(pointers), shape);
}

std::size_t max_parameters(SqlFamily family) {
  return Dialect::of(family).max_parameters();
}

std::unique_ptr<Connection> open_connection(const DatabaseUrl& url) {
  switch (url.driver) {
    case DriverKind::PostgreSQL:
      return open_postgresql(url);
    case DriverKind::MariaDB:
      return open_mariadb(url);
    case DriverKind::SQLite:
      return open_sqlite(url);
  }
  return nullptr;
}

}  // namespace velmora::dbo
