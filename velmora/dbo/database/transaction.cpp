// Database transactions: begin, commit, rollback and their clean-up.
#include "velmora/core/errors.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/database/engine.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {

namespace {

void require_transaction(bool open) {
  if (!open) throw RuntimeError("没有活跃的事务");
}

}  // namespace

Database& Database::begin() {
  if (_conn) throw RuntimeError("事务已开启，请先 commit 或 rollback");
  dbo::PooledConnection conn = engine->connect();
  // A failure here gives the connection back (the handle goes out of scope)
  // and leaves the object idle, so the next begin works.
  conn->begin_transaction(/*read_committed=*/true);
  _conn = std::move(conn);
  _transaction = true;
  logger.info("Transaction started");
  return *this;
}

void Database::commit() {
  require_transaction(_transaction);
  try {
    (*_conn)->commit();
    logger.info("Transaction committed");
  } catch (...) {
    _cleanup();
    throw;
  }
  _cleanup();
}

void Database::rollback() {
  require_transaction(_transaction);
  try {
    (*_conn)->rollback();
    logger.info("Transaction rolled back");
  } catch (...) {
    _cleanup();
    throw;
  }
  _cleanup();
}

void Database::_cleanup() {
  // Giving the connection back rolls back whatever is still open on it and
  // returns it to autocommit; a connection that cannot be reset is closed.
  if (_conn) _conn->release();
  _conn.reset();
  _transaction = false;
}

}  // namespace velmora
