// Inserts, upserts and updates on every dialect.
#include <gtest/gtest.h>

#include "tests/support/db_fixtures.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/core/errors.hpp"

namespace velmora::testing {
namespace {

class WritersTest : public DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    table = create_table("k " + type("key") + " PRIMARY KEY, name " + type("text") + ", qty " +
                         type("int") + ", grp " + type("int"));
  }
  static std::vector<Row> numbered(int n, int offset = 0) {
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      rows.push_back({{"k", "k" + std::to_string(i + offset)}, {"qty", i}, {"grp", i % 2}});
    }
    return rows;
  }
  std::size_t stored() { return db->select(table).size(); }
  Row row_of(const std::string& key) {
    const auto rows = db->select(table, {}, {{"k", key}});
    return rows.empty() ? Row{} : rows.front();
  }
  Value field(const std::string& key, const std::string& column) {
    const Row r = row_of(key);
    const Value* v = row_find(r, column);
    return v == nullptr ? Value("<no row>") : *v;
  }
  bool generic() const { return dialect() == "starrocks"; }
  std::string table;
};

TEST_P(WritersTest, EmptyInputsTouchNothing) {
  LogCapture capture;
  const std::string missing = "no_such_table_at_all";  // never reflected
  EXPECT_EQ(db->insert(missing, {}), 0);
  EXPECT_EQ(db->insert_many(missing, {}), 0);
  EXPECT_FALSE(db->insert_ignore(missing, {}, {"k"}));
  EXPECT_FALSE(db->insert_many_ignore(missing, {}, {"k"}));
  EXPECT_FALSE(db->upsert(missing, {}, {"k"}));
  EXPECT_FALSE(db->upsert_many(missing, {}, {"k"}));
  EXPECT_EQ(db->update(missing, {}, {"k"}), 0);
  EXPECT_EQ(db->update(missing, {{"k", "a"}}, {}), 0);
  EXPECT_FALSE(db->update_many(missing, {}, {"k"}));
  EXPECT_FALSE(db->update_many(missing, {{{"k", "a"}}}, {}));
  EXPECT_TRUE(capture.messages().empty());
}

TEST_P(WritersTest, InsertDropsEntriesThatAreNotColumns) {
  LogCapture capture;
  const Row row{{"k", "a"}, {"bogus", 1}, {"qty", 3}};
  EXPECT_EQ(db->insert(table, row), 1);
  EXPECT_EQ(row.size(), 3u);  // the caller's row is untouched
  EXPECT_EQ(field("a", "qty"), Value(3));
  const auto lines = capture.messages_at("TRACE");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("bogus"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("INSERT INTO " + q(table)), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("Elapsed time: ", 0), 0u);
}

TEST_P(WritersTest, ChunkedWritersLogOneLinePerChunkAndAClosingCount) {
  const auto rows = numbered(2500);
  LogCapture capture;
  EXPECT_EQ(db->insert_many(table, rows), 2500);
  auto lines = capture.messages_at("TRACE");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Inserting 1000 rows...");
  EXPECT_EQ(lines[1], "Inserting 1000 rows...");
  EXPECT_EQ(lines[2], "Inserting 500 rows...");
  EXPECT_EQ(lines[3].rfind("Inserted 2500 rows. Elapsed time: ", 0), 0u) << lines[3];

  capture.clear();
  EXPECT_TRUE(db->update_many(table, rows, {"k"}, 0));
  lines = capture.messages_at("TRACE");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "Processing chunk 3/3 (500 rows)...");
  EXPECT_EQ(lines[3].rfind("Updated 2500 rows. Elapsed time: ", 0), 0u) << lines[3];

  capture.clear();
  EXPECT_TRUE(db->upsert_many(table, rows, {"k"}));
  lines = capture.messages_at("TRACE");
  if (!generic()) {  // the select-then-write form logs each of its writes too
    ASSERT_EQ(lines.size(), 4u);
  }
  EXPECT_EQ(lines.front(), "Processing chunk 1/3 (1000 rows)...");
  EXPECT_EQ(lines.back().rfind("Processed 2500 rows. Elapsed time: ", 0), 0u) << lines.back();
  EXPECT_EQ(stored(), 2500u);
}

TEST_P(WritersTest, ThousandAndOneRowsGiveASecondChunkOfOne) {
  LogCapture capture;
  EXPECT_TRUE(db->insert_many_ignore(table, numbered(1001), {"k"}, 0));
  const auto lines = capture.messages_at("TRACE");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Processing chunk 1/2 (1000 rows)...");
  EXPECT_EQ(lines[1], "Processing chunk 2/2 (1 rows)...");
  EXPECT_EQ(lines[2].rfind("Processed 1001 rows. Elapsed time: ", 0), 0u) << lines[2];
  EXPECT_EQ(stored(), 1001u);
}

TEST_P(WritersTest, FailureInTheThirdChunkKeepsEarlierChunksOnlyOutsideATransaction) {
  auto rows = numbered(2500);
  rows[2200] = rows[0];  // a duplicate primary key in chunk 3
  EXPECT_THROW(db->insert_many(table, rows), IntegrityError);
  EXPECT_EQ(stored(), 2000u);

  (void)db->delete_(table);
  EXPECT_THROW(db->transaction([&] { (void)db->insert_many(table, rows); }), IntegrityError);
  EXPECT_EQ(stored(), 0u);
}

TEST_P(WritersTest, IgnoringInsertsSkipStoredKeys) {
  (void)db->insert(table, {{"k", "a"}, {"name", "first"}, {"qty", 1}});
  LogCapture capture;
  EXPECT_TRUE(db->insert_ignore(table, {{"k", "a"}, {"name", "second"}}, {"k"}));
  EXPECT_EQ(field("a", "name"), Value("first"));
  const std::string first_line = capture.messages_at("TRACE").at(0);
  if (is_pg()) {
    EXPECT_NE(first_line.find("ON CONFLICT (\"k\") DO NOTHING"), std::string::npos) << first_line;
  } else if (dialect() == "mysql") {
    EXPECT_EQ(first_line.rfind("INSERT IGNORE INTO", 0), 0u) << first_line;
  } else if (is_sqlite()) {
    EXPECT_EQ(first_line.rfind("INSERT OR IGNORE INTO", 0), 0u) << first_line;
  } else {
    EXPECT_EQ(first_line.rfind("Record exists, skipped. Elapsed time: ", 0), 0u) << first_line;
  }
  EXPECT_TRUE(db->insert_ignore(table, {{"k", "b"}, {"name", "new"}}, {"k"}));
  EXPECT_TRUE(db->insert_many_ignore(
      table,
      {{{"k", "a"}, {"name", "x"}}, {{"k", "c"}, {"name", "y"}}, {{"k", "c"}, {"name", "z"}}},
      {"k"}));
  EXPECT_EQ(stored(), 3u);
  EXPECT_EQ(field("c", "name"), Value("y"));
}

TEST_P(WritersTest, UpsertsUpdateOrInsertByDialect) {
  (void)db->insert(table, {{"k", "a"}, {"name", "kept?"}, {"qty", 1}, {"grp", 1}});
  EXPECT_TRUE(db->upsert(table, {{"k", "a"}, {"qty", 5}, {"bogus", 0}}, {"k"}));
  EXPECT_EQ(field("a", "qty"), Value(5));
  // SQLite replaces the whole row: what the row does not carry takes its default.
  EXPECT_EQ(field("a", "name"), is_sqlite() ? Value{} : Value("kept?"));

  EXPECT_TRUE(db->upsert(table, {{"k", "b"}, {"qty", 2}}, {"k"}));
  EXPECT_EQ(field("b", "qty"), Value(2));

  // The update list comes from the first row; the multi-row forms also take
  // their inserted columns from it, the row-by-row forms from each row.
  EXPECT_TRUE(db->upsert_many(
      table, {{{"k", "a"}, {"qty", 6}}, {{"k", "c"}, {"qty", 7}, {"name", "late"}}}, {"k"}));
  EXPECT_EQ(field("a", "qty"), Value(6));
  EXPECT_EQ(field("c", "qty"), Value(7));
  const bool multi_row = is_pg() || dialect() == "mysql";
  EXPECT_EQ(field("c", "name"), multi_row ? Value{} : Value("late"));
}

TEST_P(WritersTest, KeysThatAreNotColumnsCountOnlyWhereTheyBuildTheStatement) {
  (void)db->insert(table, {{"k", "a"}, {"qty", 1}});
  const std::vector<std::string> nope{"nope"};
  if (generic() || is_pg()) {
    // Conflict targets and look-ups are built from the keys.
    EXPECT_THROW(db->insert_ignore(table, {{"k", "a"}}, nope), KeyError);
    EXPECT_THROW(db->insert_many_ignore(table, {{{"k", "b"}}}, nope), KeyError);
    EXPECT_THROW(db->upsert(table, {{"k", "a"}}, nope), KeyError);
    EXPECT_THROW(db->upsert_many(table, {{{"k", "a"}}}, nope), KeyError);
    EXPECT_EQ(stored(), 1u);
  } else {
    // MySQL and SQLite decide by the table's own keys; the given ones play no part.
    EXPECT_TRUE(db->insert_ignore(table, {{"k", "a"}, {"qty", 5}}, nope));
    EXPECT_TRUE(db->insert_many_ignore(table, {{{"k", "a"}, {"qty", 5}}, {{"k", "b"}, {"qty", 2}}},
                                       {"cl_order_id"}));
    EXPECT_EQ(field("a", "qty"), Value(1));
    EXPECT_EQ(field("b", "qty"), Value(2));
    EXPECT_TRUE(db->upsert(table, {{"k", "a"}, {"qty", 7}}, nope));
    EXPECT_TRUE(db->upsert_many(table, {{{"k", "b"}, {"qty", 8}}}, nope));
    EXPECT_EQ(field("a", "qty"), Value(7));
    EXPECT_EQ(field("b", "qty"), Value(8));
  }
  // Updates find their rows by the keys on every dialect.
  EXPECT_THROW(db->update(table, {{"k", "a"}, {"qty", 2}}, nope), KeyError);
  EXPECT_THROW(db->update(table, {{"qty", 2}}, {"k"}), KeyError);  // the row lacks its key
  if (generic() || is_pg()) {
    // Without keys a look-up or a conflict target would reach every row.
    LogCapture capture;
    EXPECT_THROW(db->upsert(table, {{"k", "a"}, {"qty", 9}}, {}), ValueError);
    EXPECT_THROW(db->upsert_many(table, {{{"k", "a"}, {"qty", 9}}}, {}), ValueError);
    if (generic()) {
      EXPECT_THROW(db->insert_ignore(table, {{"k", "z"}}, {}), ValueError);
      EXPECT_THROW(db->insert_many_ignore(table, {{{"k", "z"}}}, {}), ValueError);
    }
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_NE(field("a", "qty"), Value(9));
  } else {
    // MySQL and SQLite decide by the table's own keys.
    EXPECT_TRUE(db->upsert(table, {{"k", "a"}, {"qty", 9}}, {}));
    EXPECT_EQ(field("a", "qty"), Value(9));
  }
}

TEST_P(WritersTest, TextWithANulIsRefusedOnPostgresqlAndKeptElsewhere) {
  const std::string nul("nul\0in", 6);
  const std::string cut("nul");
  (void)db->insert(table, {{"k", "a"}, {"name", cut}});
  if (is_pg()) {
    // PostgreSQL text cannot hold it; the error names the column, not the value.
    const auto refused = [](auto&& call) {
      try {
        call();
      } catch (const ValueError& e) {
        const std::string what = e.what();
        return what.find("'name'") != std::string::npos && what.find("nul") == what.npos;
      }
      return false;
    };
    EXPECT_TRUE(refused([&] { (void)db->insert(table, {{"k", "b"}, {"name", nul}}); }));
    EXPECT_TRUE(refused([&] {
      (void)db->insert_many(table, {{{"k", "b"}, {"name", "fine"}}, {{"k", "c"}, {"name", nul}}},
                            1);
    }));
    EXPECT_TRUE(refused([&] { (void)db->update(table, {{"k", "a"}, {"name", nul}}, {"k"}); }));
    EXPECT_TRUE(refused([&] { (void)db->upsert(table, {{"k", "a"}, {"name", nul}}, {"k"}); }));
    EXPECT_TRUE(refused([&] {
      (void)db->upsert_many(table, {{{"k", "b"}}, {{"k", "c"}, {"name", nul}}}, {"k"}, 1);
    }));
    EXPECT_TRUE(refused([&] { (void)db->select(table, {}, {{"name", nul}}); }));
    EXPECT_TRUE(refused([&] { (void)db->delete_(table, {{"name", Operators{{"like", nul}}}}); }));
    EXPECT_THROW((void)db->query("SELECT $1::text AS t", std::vector<Value>{Value(nul)},
                                 ReturnFormat::records),
                 ValueError);
    EXPECT_EQ(stored(), 1u);
    EXPECT_EQ(field("a", "name"), Value(cut));
    return;
  }
  // Elsewhere the value is stored and matched exactly.
  EXPECT_EQ(db->insert(table, {{"k", "b"}, {"name", nul}}), 1);
  EXPECT_EQ(field("b", "name"), Value(nul));
  EXPECT_EQ(db->update(table, {{"k", "a"}, {"name", "ab" + nul}}, {"k"}), 1);
  EXPECT_EQ(field("a", "name"), Value("ab" + nul));
  const auto matched = db->select(table, {}, {{"name", nul}});
  ASSERT_EQ(matched.size(), 1u);
  EXPECT_EQ(*row_find(matched[0], "k"), Value("b"));
}

// The look-up form of dialects without conflict clauses ("starrocks").
class SelectThenWriteTest : public WritersTest {};

TEST_P(SelectThenWriteTest, RowOfOnlyKeysIsLeftAlone) {
  (void)db->insert(table, {{"k", "a"}, {"qty", 1}});
  LogCapture capture;
  EXPECT_TRUE(db->upsert(table, {{"k", "a"}}, {"k"}));
  const auto lines = capture.messages_at("TRACE");
  ASSERT_EQ(lines.size(), 1u);  // no write, only the elapsed time
  EXPECT_EQ(lines[0].rfind("Elapsed time: ", 0), 0u);
  capture.clear();
  EXPECT_TRUE(db->upsert(table, {{"k", "b"}, {"qty", 2}}, {"k"}));
  EXPECT_EQ(capture.messages_at("TRACE").at(0).rfind("INSERT INTO", 0), 0u);
  EXPECT_EQ(stored(), 2u);
}

TEST_P(WritersTest, UpdatesChangeNonKeyColumnsOnly) {
  (void)db->insert_many(table, numbered(4));  // grp 0, 1, 0, 1
  LogCapture capture;
  EXPECT_EQ(db->update(table, {{"k", "k0"}}, {"k"}), 0);  // nothing to set
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(db->update(table, {{"k", "none"}, {"qty", 1}}, {"k"}), 0);
  EXPECT_EQ(db->update(table, {{"grp", 1}, {"name", "odd"}, {"bogus", 1}}, {"grp"}), 2);
  EXPECT_EQ(field("k1", "name"), Value("odd"));
  EXPECT_EQ(field("k0", "name"), Value{});

  // A row lacking its key fails the call; the rows before it stay updated.
  const std::vector<Row> rows{{{"k", "k0"}, {"qty", 100}}, {{"k", "k1"}}, {{"qty", 5}}};
  EXPECT_THROW(db->update_many(table, rows, {"k"}), KeyError);
  EXPECT_EQ(field("k0", "qty"), Value(100));
}

VELMORA_ALL_DIALECTS(WritersTest);
INSTANTIATE_TEST_SUITE_P(Generic, SelectThenWriteTest, ::testing::Values("starrocks"),
                         [](const auto& info) { return info.param; });

TEST(PostgresWriters, AChunkIsOneStatementSoItsDuplicateKeysAreRefused) {
  OpenDatabase db(database_url("postgresql"));
  const std::string t = unique_table("dup");
  (void)db.execute("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, a INTEGER, b TEXT)");
  std::vector<Row> rows;
  for (int r = 0; r < 40000; ++r) rows.push_back({{"id", r}, {"a", r}, {"b", "x"}});
  rows.back()[0].second = Value(0);
  // 120000 bound values as a VALUES list: the twin rows would land in two pieces.
  EXPECT_THROW(db.upsert_many(t, rows, {"id"}, 40000), DatabaseError);
  EXPECT_TRUE(db.select(t).empty());
  rows.back()[0].second = Value(39999);
  EXPECT_EQ(db.upsert_many(t, rows, {"id"}, 40000), 40000);
  const Row shape =
      db.query_records("SELECT count(DISTINCT cmin::text) AS commands, count(*) AS n FROM " + t)
          .at(0);
  EXPECT_EQ(shape.at(0).second, Value(1));
  EXPECT_EQ(shape.at(1).second, Value(40000));
  (void)db.execute("DROP TABLE " + t);
}

TEST(PostgresWriters, SeventyColumnTableIsWrittenInOneCall) {
  OpenDatabase db(database_url("postgresql"));
  const std::string t = unique_table("wide");
  std::string columns = "id INTEGER PRIMARY KEY";
  for (int c = 1; c < 70; ++c) columns += ", c" + std::to_string(c) + " INTEGER NOT NULL";
  (void)db.execute("CREATE TABLE " + t + " (" + columns + ")");
  std::vector<Row> rows;
  for (int r = 0; r < 1000; ++r) {  // 70000 values in one chunk: more than one statement takes
    Row row{{"id", r}};
    for (int c = 1; c < 70; ++c) row.emplace_back("c" + std::to_string(c), r * c);
    rows.push_back(std::move(row));
  }
  EXPECT_EQ(db.insert_many(t, rows), 1000);
  for (auto& row : rows) row[5].second = Value(-1);
  EXPECT_TRUE(db.upsert_many(t, rows, {"id"}));
  EXPECT_EQ(db.select(t, {}, {{"c5", -1}}).size(), 1000u);

  // The chunk is still one write: a failure in its second piece stores none of it.
  (void)db.delete_(t);
  rows.back()[3].second = Value(nullptr);
  EXPECT_THROW(db.insert_many(t, rows), IntegrityError);
  EXPECT_TRUE(db.select(t).empty());
  (void)db.execute("DROP TABLE " + t);
}

}  // namespace
}  // namespace velmora::testing
