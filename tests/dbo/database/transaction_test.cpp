// Transactions and sessions.
#include <gtest/gtest.h>

#include "tests/support/db_fixtures.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/dbo/database/engine.hpp"

namespace velmora::testing {
namespace {

constexpr const char* kAlreadyOpen = "事务已开启，请先 commit 或 rollback";
constexpr const char* kNoTransaction = "没有活跃的事务";

class TransactionTest : public DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    table = create_table("id " + type("int") + " PRIMARY KEY, name " + type("text"));
  }
  void insert_row(Database& target, int id) {
    (void)target.execute("INSERT INTO " + q(table) + " (id, name) VALUES (" + std::to_string(id) +
                         ", 'n')");
  }
  std::size_t stored(Database& from) {
    return from.query_records("SELECT id FROM " + q(table)).size();
  }
  template <class F>
  std::string runtime_error_of(F&& f) {
    try {
      f();
    } catch (const RuntimeError& e) {
      return e.what();
    }
    return "<no RuntimeError>";
  }
  std::string table;
};

TEST_P(TransactionTest, BeginCommitRollbackGuardsAndStates) {
  EXPECT_FALSE(db->in_transaction());
  EXPECT_EQ(runtime_error_of([&] { db->commit(); }), kNoTransaction);
  EXPECT_EQ(runtime_error_of([&] { db->rollback(); }), kNoTransaction);

  EXPECT_EQ(&db->begin(), db.get());
  EXPECT_TRUE(db->in_transaction());
  EXPECT_EQ(runtime_error_of([&] { db->begin(); }), kAlreadyOpen);
  EXPECT_TRUE(db->in_transaction());  // the first transaction is still open...
  insert_row(*db, 1);
  db->commit();  // ...and commits
  EXPECT_FALSE(db->in_transaction());
  EXPECT_EQ(runtime_error_of([&] { db->commit(); }), kNoTransaction);
  EXPECT_EQ(stored(*another()), 1u);
}

TEST_P(TransactionTest, StatementsInsideSeeTheirOwnWritesAndRollBackTogether) {
  LogCapture capture(LogLevel::INFO);
  db->begin();
  insert_row(*db, 1);
  insert_row(*db, 2);
  EXPECT_EQ(stored(*db), 2u);         // the transaction's own connection sees them
  EXPECT_EQ(stored(*another()), 0u);  // others do not, yet
  db->rollback();
  EXPECT_EQ(stored(*db), 0u);
  EXPECT_EQ(capture.messages_at("INFO"),
            (std::vector<std::string>{"Transaction started", "Transaction rolled back"}));
}

TEST_P(TransactionTest, ScopeCommitsOnReturnAndRollsBackAndRethrowsOnError) {
  LogCapture capture(LogLevel::INFO);
  const int answer = db->transaction([&](Database& t) {
    insert_row(t, 1);
    return 42;
  });
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(capture.messages_at("INFO"),
            (std::vector<std::string>{"Transaction started", "Transaction committed"}));

  capture.clear();
  const auto failing = [&] {
    db->transaction([&] {
      insert_row(*db, 2);
      throw ValueError("boom");
    });
  };
  try {
    failing();
    ADD_FAILURE() << "the body's error was swallowed";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  EXPECT_EQ(capture.messages_at("INFO"),
            (std::vector<std::string>{"Transaction started", "Transaction rolled back"}));
  EXPECT_FALSE(db->in_transaction());
  EXPECT_EQ(stored(*db), 1u);  // row 2 is gone, row 1 stays
}

TEST_P(TransactionTest, NestedScopeIsRefusedAndTheOuterOneRollsBack) {
  try {
    db->transaction([&] {
      insert_row(*db, 1);
      db->transaction([] {});
    });
    ADD_FAILURE() << "nested transaction accepted";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), kAlreadyOpen);
  }
  EXPECT_FALSE(db->in_transaction());
  EXPECT_EQ(stored(*db), 0u);
}

TEST_P(TransactionTest, CloseRollsBackAnOpenTransaction) {
  {
    LogCapture capture(LogLevel::INFO);
    db->close();  // nothing open: nothing logged
    EXPECT_TRUE(capture.messages().empty());
  }
  LogCapture capture(LogLevel::INFO);
  db->begin();
  insert_row(*db, 1);
  db->close();
  EXPECT_TRUE(capture.contains("INFO", "Transaction rolled back"));
  EXPECT_FALSE(db->in_transaction());
  EXPECT_EQ(stored(*db), 0u);  // and the object is usable again
}

TEST_P(TransactionTest, DestroyingTheObjectRollsBack) {
  {
    auto scoped = another();
    scoped->begin();
    insert_row(*scoped, 1);
  }
  EXPECT_EQ(stored(*db), 0u);
}

TEST_P(TransactionTest, SessionNeverUsesTheTransactionsConnection) {
  db->begin();
  insert_row(*db, 1);
  {
    Session session = db->get_session();
    // A connection of its own: it does not see the uncommitted row, and its
    // own statements take effect at once.
    auto seen = db->query_with_session("SELECT id FROM " + q(table), session);
    EXPECT_TRUE(seen.records().empty());
  }
  db->rollback();
}

TEST_P(TransactionTest, SessionKeepsOneConnectionAcrossStatements) {
  Session session = db->get_session();
  EXPECT_FALSE(session.has_connection());  // taken at the first statement
  const std::string temp = unique_table("tmp");
  const std::string create = is_mysql_family() ? "CREATE TEMPORARY TABLE " : "CREATE TEMP TABLE ";
  EXPECT_FALSE(db->query_with_session(create + q(temp) + " (x " + type("int") + ")", session));
  (void)db->query_with_session("INSERT INTO " + q(temp) + " VALUES (7)", session);
  const auto rows =
      db->query_with_session("SELECT x FROM " + q(temp), session, ReturnFormat::dataframe);
  ASSERT_TRUE(rows.is_table());
  EXPECT_EQ(rows.table().num_rows(), 1u);
}

VELMORA_ALL_DIALECTS(TransactionTest);

TEST(PostgresTransaction, RefusedCommitPropagatesAndLeavesNoTransaction) {
  OpenDatabase db(database_url("postgresql"));
  const std::string parent = unique_table("parent");
  const std::string child = unique_table("child");
  (void)db.execute("CREATE TABLE " + parent + " (id INTEGER PRIMARY KEY)");
  (void)db.execute("CREATE TABLE " + child + " (pid INTEGER REFERENCES " + parent +
                   " DEFERRABLE INITIALLY DEFERRED)");
  LogCapture capture(LogLevel::INFO);
  EXPECT_THROW(db.transaction([&] { (void)db.execute("INSERT INTO " + child + " VALUES (5)"); }),
               IntegrityError);
  EXPECT_FALSE(capture.contains("INFO", "Transaction rolled back"));
  EXPECT_FALSE(capture.contains("INFO", "Transaction committed"));
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(db.engine->open_connections(), 1);  // given back, not leaked
  (void)db.execute("DROP TABLE " + child);
  (void)db.execute("DROP TABLE " + parent);
}

TEST(PostgresTransaction, CommitOfAFailedTransactionIsNotReportedAsSuccess) {
  OpenDatabase db(database_url("postgresql"));
  db.begin();
  EXPECT_THROW((void)db.query("SELECT * FROM no_such_table_anywhere"), DatabaseError);
  // PostgreSQL answers COMMIT of an aborted transaction with a rollback.
  EXPECT_THROW(db.commit(), DatabaseError);
  EXPECT_FALSE(db.in_transaction());
}

TEST(SqliteTransaction, ReflectionDuringATransactionNeedsASecondConnection) {
  OpenDatabase db(database_url("sqlite"), {.pool_size = 1, .max_overflow = 0, .pool_timeout = 0.2});
  (void)db.query("CREATE TABLE t (x INTEGER)");
  db.begin();
  EXPECT_THROW((void)db._get_table("t"), TimeoutError);
  db.rollback();
  EXPECT_EQ(db._get_table("t").columns.size(), 1u);
  remove_test_files();
}

}  // namespace
}  // namespace velmora::testing
