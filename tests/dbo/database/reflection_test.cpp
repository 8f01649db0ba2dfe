// Table reflection and cutting rows to a table's columns.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/db_fixtures.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/dbo/database/engine.hpp"

namespace velmora::testing {
namespace {

// Runs reflection and column filtering against a live database, once per dialect. Each test makes
// a table, asks `_get_table` for its definition and compares the result with the SQL that made it.
// That definition is then what `_filter_valid_columns` cuts rows to. The schema test stands
// outside the fixture, with a database of its own, because it runs on Postgres alone.
class ReflectionTest : public DialectTest {};

TEST_P(ReflectionTest, ColumnsComeInTheTablesOrderAndAreReReadOnEveryCall) {
  const std::string t = create_table("b_col " + type("int") + " NOT NULL, " + q("MixedCase") + " " +
                                     type("text") + ", a_col " + type("datetime"));
  const TableDefinition first = db->_get_table(t);
  EXPECT_EQ(first.name, t);
  EXPECT_FALSE(first.schema);
  EXPECT_EQ(first.column_names(), (std::vector<std::string>{"b_col", "MixedCase", "a_col"}));
  EXPECT_FALSE(first.column("b_col").nullable);
  EXPECT_TRUE(first.column("a_col").nullable);
  EXPECT_FALSE(first.has_column("mixedcase"));  // exact names, case included
  EXPECT_THROW((void)first.column("nope"), KeyError);

  // Another program adds a column: the next call sees it.
  (void)another()->execute("ALTER TABLE " + q(t) + " ADD COLUMN extra " + type("int"));
  EXPECT_EQ(db->_get_table(t).columns.size(), 4u);
  // `metadata` must hold the definition from the call just above, with 4 columns, and not the one
  // with 3 from the start of the test.
  EXPECT_EQ(db->metadata.at(t).columns.size(), 4u);
}

TEST_P(ReflectionTest, MissingTableRaisesAnErrorNamingIt) {
  const std::string missing = unique_table("missing");
  // Written out by hand because EXPECT_THROW alone would not let the test look at the table name
  // and message inside the exception.
  try {
    (void)db->_get_table(missing);
    ADD_FAILURE() << "found a table that does not exist";
  } catch (const NoSuchTableError& e) {
    EXPECT_EQ(e.table_name(), missing);
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
  }
}

TEST_P(ReflectionTest, NamesThatNeedQuotingAreFoundAsTheyAre) {
  // Quotes, backticks, a dot and spaces all sit inside one name, so plain pasting into SQL or
  // splitting at the dot would miss the table. The process id keeps runs apart.
  const std::string t = "it's \"a.b\" `c` " + std::to_string(::getpid());
  (void)db->execute("CREATE TABLE " + q(t) + " (id " + type("int") + ")");
  // `create_table` was bypassed, so the name is added to the fixture's list by hand.
  tables.push_back(t);
  const TableDefinition def = db->_get_table(t);
  EXPECT_EQ(def.name, t);
  EXPECT_EQ(def.column_names(), std::vector<std::string>{"id"});
  if (is_sqlite()) {
    // No name holds a NUL; the text up to it names another table.
    EXPECT_THROW((void)db->_get_table(t + std::string(1, '\0')), NoSuchTableError);
  }
}

TEST_P(ReflectionTest, ReflectionUsesAConnectionOfItsOwnDuringATransaction) {
  const std::string t = create_table("id " + type("int"));
  db->begin();
  // Taken after `begin()`, so that the address compared below is that of the transaction's
  // connection.
  const dbo::Connection* transaction_connection = db->_conn->get();
  EXPECT_EQ(db->_get_table(t).columns.size(), 1u);
  EXPECT_EQ(db->_conn->get(), transaction_connection);
  // One connection holds the transaction and the other did the reflection.
  EXPECT_EQ(db->engine->open_connections(), 2);
  db->rollback();
}

TEST_P(ReflectionTest, FilterValidColumnsCutsCopiesInOrder) {
  const std::string t = create_table("id " + type("int") + ", name " + type("text"));
  const TableDefinition def = db->_get_table(t);
  const Row row{{"name", "x"}, {"bogus", 1}, {"id", 7}, {"ID", 8}};
  // The result follows the row's order, name before id, although the table has id first. "ID" goes
  // because names match by exact case.
  EXPECT_EQ(db->_filter_valid_columns(def, row), (Row{{"name", "x"}, {"id", 7}}));
  EXPECT_EQ(row.size(), 4u);  // the caller's row is left alone
  EXPECT_TRUE(db->_filter_valid_columns(def, Row{}).empty());
  EXPECT_TRUE(db->_filter_valid_columns(def, std::vector<Row>{}).empty());
  const auto rows = db->_filter_valid_columns(def, std::vector<Row>{{{"id", 1}}, {{"zzz", 2}}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{{"id", 1}}));
  EXPECT_TRUE(rows[1].empty());  // an emptied row stays in its place
}

VELMORA_ALL_DIALECTS(ReflectionTest);

TEST(PostgresReflection, SchemaQualifiedNameReachesAnotherSchema) {
  OpenDatabase db(database_url("postgresql"));
  const std::string schema = unique_table("sch");
  (void)db.execute("CREATE SCHEMA " + schema);
  (void)db.execute("CREATE TABLE " + schema + ".items (id INTEGER, \"Name\" TEXT)");
  const TableDefinition def = db._get_table(schema + ".items");
  // Here the dot separates schema from table, while the quoted name in the earlier test kept its
  // dot as part of the name.
  EXPECT_EQ(def.name, "items");
  EXPECT_EQ(def.schema, schema);
  EXPECT_EQ(def.column_names(), (std::vector<std::string>{"id", "Name"}));
  EXPECT_EQ(def.column("id").type, "integer");
  (void)db.execute("DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace
}  // namespace velmora::testing
