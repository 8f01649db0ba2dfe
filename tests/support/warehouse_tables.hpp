// Fixed-name tables of the test database "research" for one test.
//
// The catalogue reads tables whose names are fixed (md_snapshot,
// indicator_table, ...), and ctest runs test processes in parallel, so a test
// that fills such tables holds them: the holder waits for one MariaDB named
// lock on a connection of its own, keeps it for its life, and recreates,
// empty, the tables it is given. They are dropped again when it goes; closing
// its connection ends the lock also when a test dies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/warehouse_mariadb.hpp"

namespace velmora::testing {

// Text columns compared exactly: the server's default collation ignores case
// and trailing blanks.
inline constexpr std::string_view kExactText =
    "VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin";

struct WarehouseTableDef {
  std::string name;
  std::string columns;  // the column list of CREATE TABLE, without parentheses
};

class WarehouseTables {
 public:
  explicit WarehouseTables(std::vector<WarehouseTableDef> tables);
  ~WarehouseTables();
  WarehouseTables(const WarehouseTables&) = delete;
  WarehouseTables& operator=(const WarehouseTables&) = delete;

  // Recreates one more table, empty, while the lock is held.
  void create(const WarehouseTableDef& table);
  // Drops a table now (a test of a missing table).
  void drop(std::string_view name);
  // Runs a statement on the holding connection.
  void execute(std::string_view sql);
  [[nodiscard]] MariaDb& db() noexcept { return db_; }

 private:
  MariaDb db_;
  std::vector<std::string> names_;
};

}  // namespace velmora::testing
