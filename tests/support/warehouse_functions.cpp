/*
 * Installs three stored functions over one short-lived connection, once per process. Losing a race
 * to another process counts as success, while other server errors reach the caller; call_once then
 * stays unset, so the next call tries again.
 */
#include "tests/support/warehouse_functions.hpp"

#include <mutex>
#include <string_view>

#include "tests/support/warehouse_mariadb.hpp"

namespace velmora::testing {
namespace {

constexpr unsigned kRoutineExists = 1304;  // ER_SP_ALREADY_EXISTS
constexpr unsigned kDuplicateKey = 1062;   // a racing creator won the catalogue row

// CONCAT gives NULL if one argument is NULL, hence the IFNULL: connection 42 with @probe unset
// yields 'query-42-'.
constexpr std::string_view kLastQueryId = R"sql(
CREATE FUNCTION IF NOT EXISTS last_query_id() RETURNS VARCHAR(255)
NOT DETERMINISTIC NO SQL
RETURN CONCAT('query-', CONNECTION_ID(), '-', IFNULL(@probe, ''))
)sql";

constexpr std::string_view kGetQueryProfile = R"sql(
CREATE FUNCTION IF NOT EXISTS get_query_profile(query_id VARCHAR(255)) RETURNS TEXT
NOT DETERMINISTIC NO SQL
RETURN CONCAT('Query:\n  Summary:\n     - Query ID: ', query_id,
              '\n     - Connection: ', CONNECTION_ID(), '\n')
)sql";

// The loop has no exit of its own: fetching past the last row raises NOT FOUND, whose handler
// returns. Rows NULL, 2, 5 give 2; a group of NULLs gives NULL.
constexpr std::string_view kAnyValue = R"sql(
CREATE AGGREGATE FUNCTION IF NOT EXISTS any_value(x DOUBLE) RETURNS DOUBLE
BEGIN
  DECLARE picked DOUBLE DEFAULT NULL;
  DECLARE CONTINUE HANDLER FOR NOT FOUND RETURN picked;
  LOOP
    FETCH GROUP NEXT ROW;
    IF picked IS NULL THEN
      SET picked = x;
    END IF;
  END LOOP;
END
)sql";

void create(MariaDb& db, std::string_view statement) {
  try {
    db.execute(statement);
  } catch (const MariaDbError& error) {
    if (error.number() != kRoutineExists && error.number() != kDuplicateKey) throw;
  }
}

}  // namespace

void ensure_warehouse_functions() {
  static std::once_flag once;
  std::call_once(once, [] {
    MariaDb db;
    create(db, kLastQueryId);
    create(db, kGetQueryProfile);
    create(db, kAnyValue);
  });
}

}  // namespace velmora::testing
