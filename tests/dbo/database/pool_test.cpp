// The pooled engine: opening lazily, waiting and timing out, liveness and
// age checks at checkout, resetting returned connections, closing.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "tests/support/db_fixtures.hpp"
#include "tests/support/service_env.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/database/engine.hpp"

namespace velmora::testing {
namespace {

std::int64_t connection_id(Database& db, const std::string& sql) {
  return db.query(sql).records().at(0).at(0).second.to_int();
}

class PoolTest : public DialectTest {};

TEST_P(PoolTest, HeldConnectionsExhaustThePoolAndTheNextRequestTimesOut) {
  // The default pool: 1 kept + 10 overflow = 11 at once; the twelfth waits.
  auto pooled = another({.pool_timeout = 1});
  std::vector<Session> sessions;
  for (int i = 0; i < 11; ++i) {
    sessions.push_back(pooled->get_session());
    (void)pooled->query_with_session("SELECT 1", sessions.back());
  }
  EXPECT_EQ(pooled->engine->open_connections(), 11);
  EXPECT_THROW((void)pooled->query("SELECT 1"), TimeoutError);
  // A connection given back ends the shortage.
  sessions.pop_back();
  EXPECT_TRUE(pooled->query("SELECT 1").has_value());
  sessions.clear();
  // Overflow connections are closed on return; pool_size of them stay.
  EXPECT_EQ(pooled->engine->idle_connections(), 1);
  EXPECT_EQ(pooled->engine->open_connections(), 1);
}

// Returns once `n` requests wait on the engine's pool (without sleeping: the
// waiters are on other threads and the count only grows until a release).
void await_waiters(const dbo::Engine& engine, int n) {
  while (engine.waiting_requests() < n) std::this_thread::yield();
}

TEST_P(PoolTest, AWaitingRequestGetsTheConnectionGivenBack) {
  auto pooled = another({.pool_size = 1, .max_overflow = 0, .pool_timeout = 30});
  auto held = std::make_unique<Session>(pooled->get_session());
  (void)pooled->query_with_session("SELECT 1", *held);
  auto waiter =
      std::async(std::launch::async, [&] { return pooled->query("SELECT 1").has_value(); });
  await_waiters(*pooled->engine, 1);
  held.reset();  // gives the one connection back
  EXPECT_TRUE(waiter.get());
}

TEST_P(PoolTest, ConnectionsGoToWaitersInTheOrderTheyAsked) {
  auto pooled = another({.pool_size = 1, .max_overflow = 0, .pool_timeout = 30});
  dbo::PooledConnection held = pooled->engine->connect();
  std::mutex mutex;
  std::vector<std::string> served;
  const auto request = [&](std::string name) {
    dbo::PooledConnection conn = pooled->engine->connect();
    std::lock_guard lock(mutex);
    served.push_back(std::move(name));
  };
  auto first = std::async(std::launch::async, request, "first");
  await_waiters(*pooled->engine, 1);
  auto second = std::async(std::launch::async, request, "second");
  await_waiters(*pooled->engine, 2);
  // Given back, then asked for again at once by this thread: the request
  // that came last is served last.
  held.release();
  request("third");
  first.get();
  second.get();
  EXPECT_EQ(served, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(pooled->engine->open_connections(), 1);
}

TEST_P(PoolTest, ReturnedConnectionIsRolledBackAndBackInAutocommit) {
  const std::string t = create_table("id " + type("int"));
  {
    Session session = db->get_session();
    (void)db->query_with_session(is_mysql_family() ? "START TRANSACTION" : "BEGIN", session);
    (void)db->query_with_session("INSERT INTO " + q(t) + " VALUES (1)", session);
  }
  // The same pooled connection comes back, with nothing pending on it.
  EXPECT_TRUE(db->query_records("SELECT * FROM " + q(t)).empty());
  (void)db->query("INSERT INTO " + q(t) + " VALUES (2)");
  EXPECT_EQ(another()->query_records("SELECT * FROM " + q(t)).size(), 1u);
}

TEST_P(PoolTest, CloseKeepsTheObjectUsable) {
  (void)db->query("SELECT 1");
  EXPECT_EQ(db->engine->idle_connections(), 1);
  db->close();
  EXPECT_EQ(db->engine->idle_connections(), 0);
  EXPECT_TRUE(db->query("SELECT 1").has_value());
  db->close();
  db->close();
}

TEST_P(PoolTest, OperationsFromSeveralThreadsRunOnTheirOwnConnections) {
  auto pooled = another({.pool_size = 2, .max_overflow = 2});
  std::vector<std::future<std::size_t>> results;
  for (int t = 0; t < 4; ++t) {
    results.push_back(std::async(std::launch::async, [&] {
      std::size_t rows = 0;
      for (int i = 0; i < 20; ++i) rows += pooled->query_records("SELECT 1 AS one").size();
      return rows;
    }));
  }
  for (auto& r : results) EXPECT_EQ(r.get(), 20u);
  EXPECT_LE(pooled->engine->open_connections(), 4);
}

TEST_P(PoolTest, TableOperationsFromSeveralThreadsShareTheCatalogue) {
  // Every select reflects its table and records the definition in `metadata`.
  const std::string table = create_table("id " + type("int"));
  (void)db->query("INSERT INTO " + table + " (id) VALUES (1)");
  auto pooled = another({.pool_size = 2, .max_overflow = 2});
  std::vector<std::future<std::size_t>> results;
  for (int t = 0; t < 4; ++t) {
    results.push_back(std::async(std::launch::async, [&] {
      std::size_t rows = 0;
      for (int i = 0; i < 20; ++i) rows += pooled->select(table).size();
      return rows;
    }));
  }
  for (auto& r : results) EXPECT_EQ(r.get(), 20u);
  EXPECT_EQ(pooled->metadata.count(table), 1u);
}

VELMORA_ALL_DIALECTS(PoolTest);

// ---- server connections ----

class ServerPoolTest : public DialectTest {};

TEST_P(ServerPoolTest, TerminatedBackendIsReplacedAtCheckout) {
  const std::string id_sql = connection_id_sql();
  const std::int64_t first = connection_id(*db, id_sql);
  auto admin = another();
  if (is_pg()) {
    (void)admin->query("SELECT pg_terminate_backend(" + std::to_string(first) + ")");
  } else {
    (void)admin->execute("KILL " + std::to_string(first));
  }
  // The dead connection fails its liveness check and a new one takes its place.
  const std::int64_t second = connection_id(*db, id_sql);
  EXPECT_NE(first, second);
  EXPECT_EQ(db->engine->open_connections(), 1);
}

TEST_P(ServerPoolTest, ConnectionsAreRenewedAfterPoolRecycleSeconds) {
  const std::string id_sql = connection_id_sql();
  const std::int64_t a = connection_id(*db, id_sql);
  EXPECT_EQ(connection_id(*db, id_sql), a);  // reused within the hour
  auto renewing = another({.pool_recycle = 0});
  const std::int64_t b = connection_id(*renewing, id_sql);
  EXPECT_NE(connection_id(*renewing, id_sql), b);  // older than 0 seconds: renewed
}

TEST_P(ServerPoolTest, UnreachableServerFailsAtTheFirstOperationWithoutThePassword) {
  const std::string password = service_env(is_pg() ? "PG_PASSWORD" : "MYSQL_PASSWORD");
  // Port 1 on loopback refuses at once; construction must not try it.
  std::string bad = url;
  const auto at = bad.rfind('@');
  bad = bad.substr(0, at) + "@127.0.0.1:1/" + (is_pg() ? "quant" : "research");
  Database unreachable(bad);
  try {
    (void)unreachable.query("SELECT 1");
    ADD_FAILURE() << "connected to port 1";
  } catch (const OperationalError& e) {
    EXPECT_EQ(std::string(e.what()).find(password), std::string::npos) << e.what();
  }
}

TEST_P(ServerPoolTest, WrongPasswordIsRefusedWithoutShowingIt) {
  std::string bad = url;
  const auto colon = bad.find(':', bad.find("://") + 3);
  const auto at = bad.rfind('@');
  bad = bad.substr(0, colon + 1) + "n0t-the-pw%40x" + bad.substr(at);
  Database refused(bad);
  try {
    (void)refused.query("SELECT 1");
    ADD_FAILURE() << "logged in with a wrong password";
  } catch (const OperationalError& e) {
    EXPECT_EQ(std::string(e.what()).find("n0t-the-pw"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerPoolTest, ::testing::Values("postgresql", "mysql"),
                         [](const auto& info) { return info.param; });

TEST(SqlitePool, DatabaseFileIsCreatedAtTheFirstOperation) {
  const std::string url = database_url("sqlite");
  const std::string path = url.substr(std::string("sqlite:///").size());
  {
    Database store(url);
    EXPECT_FALSE(std::filesystem::exists(path));  // construction opens nothing
    (void)store.query("CREATE TABLE t (x INTEGER)");
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  remove_test_files();
}

}  // namespace
}  // namespace velmora::testing
