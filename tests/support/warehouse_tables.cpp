#include "tests/support/warehouse_tables.hpp"

#include <algorithm>
#include <stdexcept>

#include "velmora/dbo/sr/sql.hpp"

namespace velmora::testing {
namespace {

// One lock for every fixed-name table: two holders never wait on each other
// in opposite orders, and tables shared by several tests need no list.
constexpr std::string_view kLock = "velmora_warehouse_tables";
constexpr int kLockWaitSeconds = 900;

}  // namespace

WarehouseTables::WarehouseTables(std::vector<WarehouseTableDef> tables) {
  const auto got = db_.rows("SELECT GET_LOCK('" + std::string(kLock) + "', " +
                            std::to_string(kLockWaitSeconds) + ")");
  if (got.empty() || got[0].empty() || got[0][0] != "1") {
    throw std::runtime_error("the warehouse tables stayed held by another test");
  }
  for (const WarehouseTableDef& table : tables) create(table);
}

WarehouseTables::~WarehouseTables() {
  try {
    for (const std::string& name : names_)
      db_.execute("DROP TABLE IF EXISTS " + sr::quote_identifier(name));
    db_.execute("DO RELEASE_LOCK('" + std::string(kLock) + "')");
  } catch (...) {
    // Closing the connection below ends the lock anyway.
  }
}

void WarehouseTables::create(const WarehouseTableDef& table) {
  db_.execute("DROP TABLE IF EXISTS " + sr::quote_identifier(table.name));
  db_.execute("CREATE TABLE " + sr::quote_identifier(table.name) + " (" + table.columns + ")");
  if (std::find(names_.begin(), names_.end(), table.name) == names_.end()) {
    names_.push_back(table.name);
  }
}

void WarehouseTables::drop(std::string_view name) {
  db_.execute("DROP TABLE IF EXISTS " + sr::quote_identifier(name));
}

void WarehouseTables::execute(std::string_view sql) {
  db_.execute(sql);
}

}  // namespace velmora::testing
