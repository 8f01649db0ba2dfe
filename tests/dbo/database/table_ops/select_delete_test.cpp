// Filters, select and delete on one fixture table, on every dialect.
#include <gtest/gtest.h>

#include "tests/support/db_fixtures.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/core/errors.hpp"

namespace velmora::testing {
namespace {

using Ops = Operators;

// Runs selects and deletes with many filters against five known rows, once per dialect. `SetUp`
// refills the table for each test, so a test may delete freely. Result checks go through the
// returned ids or row counts, while LogCapture shows whether a statement ran at all. The Postgres
// test at the end builds its own, much larger table for lists that don't fit into one statement.
class SelectDeleteTest : public DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    // The values follow the id, so expected results can be worked out by hand: row n has qty 10n,
    // price n + 0.5 and day January n + 1. For id 4 that is 40, 4.5 and January 5. `note` is null
    // for ids 1 and 4.
    table = create_table("id " + type("int") + " PRIMARY KEY, name " + type("text") + ", qty " +
                         type("int") + ", price " + type("double") + ", day " + type("date") +
                         ", note " + type("text"));
    (void)db->insert_many(table, {
                                     {{"id", 1},
                                      {"name", "alpha"},
                                      {"qty", 10},
                                      {"price", 1.5},
                                      {"day", Date::from_ymd(2024, 1, 2)},
                                      {"note", nullptr}},
                                     {{"id", 2},
                                      {"name", "beta"},
                                      {"qty", 20},
                                      {"price", 2.5},
                                      {"day", Date::from_ymd(2024, 1, 3)},
                                      {"note", "x"}},
                                     {{"id", 3},
                                      {"name", "Alpha_2"},
                                      {"qty", 30},
                                      {"price", 3.5},
                                      {"day", Date::from_ymd(2024, 1, 4)},
                                      {"note", "y"}},
                                     {{"id", 4},
                                      {"name", "gamma"},
                                      {"qty", 40},
                                      {"price", 4.5},
                                      {"day", Date::from_ymd(2024, 1, 5)},
                                      {"note", nullptr}},
                                     {{"id", 5},
                                      {"name", "a%b"},
                                      {"qty", 50},
                                      {"price", 5.5},
                                      {"day", Date::from_ymd(2024, 1, 6)},
                                      {"note", "z"}},
                                 });
  }
  std::vector<std::int64_t> ids(const Filters& filters) {
    std::vector<std::int64_t> out;
    // Ordering by id lets the lists be compared exactly. `at(0)` is the id because rows keep the
    // table's column order.
    for (const Row& r : db->select(table, "id", filters)) out.push_back(r.at(0).second.to_int());
    return out;
  }
  std::string table;
};

TEST_P(SelectDeleteTest, FiltersSelectTheExpectedRows) {
  using Ids = std::vector<std::int64_t>;
  const Date jan5 = Date::from_ymd(2024, 1, 5);
  // All conditions must hold together, across columns and within one column: qty above 30 and
  // above 40 leaves only id 5. Operator names ignore case. A bare empty list adds no condition,
  // while "in" with an empty list matches nothing. "<>" with "x" leaves out ids 1 and 4 because
  // their note is null. ".." reads the first two items and ignores the 99.
  const std::vector<std::pair<Filters, Ids>> cases{
      {{}, {1, 2, 3, 4, 5}},
      {{{"id", 3}}, {3}},
      {{{"note", nullptr}}, {1, 4}},
      {{{"id", ValueList{1, 3, 9}}}, {1, 3}},
      {{{"id", ValueList{}}, {"qty", 20}},
       {2}},  // the empty list leaves the other filter in charge
      {{{"id", Ops{}}, {"qty", 20}}, {2}},
      {{{"qty", Ops{{"gte", 20}, {"lt", 40}}}}, {2, 3}},
      {{{"qty", Ops{{"GT", 30}}}}, {4, 5}},
      {{{"qty", Ops{{">", 30}, {"gt", 40}}}}, {5}},
      {{{"qty", Ops{{"<=", 20}}}}, {1, 2}},
      {{{"qty", Ops{{"<", 20}, {">=", 10}}}}, {1}},
      {{{"note", Ops{{"!=", nullptr}}}}, {2, 3, 5}},
      {{{"note", Ops{{"<>", "x"}}}}, {3, 5}},
      {{{"note", Ops{{"Not", "x"}}}}, {3, 5}},
      {{{"note", Ops{{"=", nullptr}}}}, {1, 4}},
      {{{"qty", Ops{{"=", 40}}}}, {4}},
      {{{"id", Ops{{"in", ValueList{2, 4}}}}}, {2, 4}},
      {{{"id", Ops{{"IN", ValueList{}}}}}, {}},
      {{{"id", Ops{{"in", nullptr}}}}, {}},
      {{{"id", Ops{{"NotIn", ValueList{2, 4}}}}}, {1, 3, 5}},
      {{{"id", Ops{{"notin", ValueList{}}}}}, {1, 2, 3, 4, 5}},
      {{{"name", Ops{{"like", "%a"}}}}, {1, 2, 4}},
      {{{"name", Ops{{"notlike", "%a"}}}}, {3, 5}},
      {{{"name", Ops{{"ilike", "ALPHA%"}}}}, {1, 3}},
      {{{"name", Ops{{"startswith", "be"}}}}, {2}},
      {{{"name", Ops{{"endswith", "et_"}}}}, {2}},  // "_" keeps its wildcard meaning
      {{{"qty", Ops{{"BETWEEN", ValueList{20, 40}}}}}, {2, 3, 4}},
      {{{"qty", Ops{{"..", ValueList{20, 40, 99}}}}}, {2, 3, 4}},
      {{{"day", Ops{{">=", jan5}}}}, {4, 5}},
      {{{"day", Date::from_ymd(2024, 1, 3)}}, {2}},
      {{{"day", ValueList{Date::from_ymd(2024, 1, 3), jan5}}}, {2, 4}},
      {{{"price", Ops{{"gt", 4.0}}}}, {4, 5}},
  };
  for (const auto& [filters, expected] : cases) {
    std::string label;
    // The label holds only the column names, enough to find the failing case. The remaining cases
    // still run.
    for (const auto& f : filters) label += f.first + " ";
    EXPECT_EQ(ids(filters), expected) << label;
  }
}

TEST_P(SelectDeleteTest, BadFiltersFailBeforeAnyStatement) {
  LogCapture capture;
  EXPECT_THROW((void)db->select(table, {}, {{"nope", nullptr}}), KeyError);
  // An empty list would add no condition, yet the unknown column must still raise an error.
  EXPECT_THROW((void)db->select(table, {}, {{"nope", ValueList{}}}), KeyError);
  EXPECT_THROW((void)db->delete_(table, {{"nope", Ops{}}}), KeyError);
  // These resemble supported names but are not among them. The valid "gt" in front of each shows
  // that one good operator doesn't let a bad one through, and the message keeps the caller's
  // spelling, as in "NE".
  for (const char* key : {"eq", "==", "ne", "not in", "NE"}) {
    try {
      (void)db->select(table, {}, {{"qty", Ops{{"gt", 1}, {key, 1}}}});
      ADD_FAILURE() << key << " accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unsupported: ") + key);
    }
  }
  // "between" needs two items, so a list of one fails here and not in the database.
  EXPECT_THROW((void)db->select(table, {}, {{"qty", Ops{{"between", ValueList{1}}}}}), IndexError);
  EXPECT_TRUE(capture.messages().empty());
}

TEST_P(SelectDeleteTest, OrderingTakesOneStrippedNamePerItem) {
  const auto first_ids = [&](const OrderBy& order) {
    std::vector<std::int64_t> out;
    for (const Row& r : db->select(table, order)) out.push_back(r.at(0).second.to_int());
    return out;
  };
  EXPECT_EQ(first_ids("-qty"), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
  // Spaces around the whole item are dropped. A space after the minus sign is kept, as the "- qty"
  // case below shows.
  EXPECT_EQ(first_ids("  -qty  "), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
  {
    LogCapture capture;
    EXPECT_EQ(first_ids(OrderBy({"-day", "id"})).front(), 5);
    // The first TRACE line is the statement; the elapsed time follows it.
    const std::string statement = capture.messages_at("TRACE").at(0);
    const std::string tail = " ORDER BY " + q("day") + " DESC, " + q("id") + " ASC";
    // Compares only the end of the statement. The text must be at least as long as `tail`, or
    // `substr` throws.
    EXPECT_EQ(statement.substr(statement.size() - tail.size()), tail) << statement;
  }
  // An empty string and an empty list both mean no ordering, so only the number of rows is
  // checked.
  EXPECT_EQ(first_ids("").size(), 5u);
  EXPECT_EQ(first_ids(std::vector<std::string>{}).size(), 5u);
  // "id,qty" is looked up as one column name, not split at the comma, and "ID" fails because case
  // counts.
  for (const char* bad : {"- qty", "id,qty", "ID"}) {
    try {
      (void)db->select(table, bad);
      ADD_FAILURE() << bad;
    } catch (const KeyError& e) {
      const std::string expected = std::string(bad) == "- qty" ? " qty" : bad;
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

TEST_P(SelectDeleteTest, RowsMapEveryColumnInTableOrderAndBothLinesAreLogged) {
  LogCapture capture;
  const auto rows = db->select(table, {}, {{"id", 2}});
  // ASSERT ends the test here if the row is missing, before `rows[0]` is read.
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> names;
  for (const auto& [name, value] : rows[0]) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "qty", "price", "day", "note"}));
  EXPECT_EQ(rows[0][4].second, Value(Date::from_ymd(2024, 1, 3)));  // a date on every dialect
  EXPECT_EQ(rows[0][3].second, Value(2.5));
  const auto lines = capture.messages_at("TRACE");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("SELECT"), std::string::npos);
  EXPECT_EQ(lines[0].find("'2'"), std::string::npos);  // values travel bound
  // `rfind` from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(lines[1].rfind("Elapsed time: ", 0), 0u);
}

TEST_P(SelectDeleteTest, FiltersWithoutConditionsShortCircuit) {
  LogCapture capture;
  // No condition at all: nothing runs, not even the check of the ordering.
  EXPECT_TRUE(db->select(table, "no_such_column", {{"id", ValueList{}}}).empty());
  // Filters were given but yield no condition, so nothing is deleted. Without this rule an empty
  // id list would empty the whole table, as a call with no filters does.
  EXPECT_EQ(db->delete_(table, {{"id", ValueList{}}, {"qty", Ops{}}}), 0);
  EXPECT_TRUE(capture.messages().empty());

  // An always-false or always-true condition does run.
  EXPECT_EQ(db->delete_(table, {{"id", Ops{{"in", ValueList{}}}}}), 0);
  // One delete logs two lines, the statement and its time. The calls before it logged nothing.
  EXPECT_EQ(capture.messages_at("TRACE").size(), 2u);
  EXPECT_EQ(db->delete_(table, {{"id", 2}}), 1);
  // Id 2 is already gone, so the always-true condition removes the other 4 rows.
  EXPECT_EQ(db->delete_(table, {{"id", Ops{{"notin", ValueList{}}}}}), 4);
  EXPECT_TRUE(db->select(table).empty());
}

TEST_P(SelectDeleteTest, DeleteWithoutFiltersRemovesEveryRow) {
  // With no filters at all the statement does run and takes all rows, unlike filters that come out
  // empty.
  EXPECT_EQ(db->delete_(table), 5);
  EXPECT_EQ(db->delete_(table), 0);
}

TEST_P(SelectDeleteTest, InsideATransactionBothSeeAndUndoTogether) {
  db->begin();
  // Quantities 30, 40 and 50 match, which leaves 2 rows for this connection.
  EXPECT_EQ(db->delete_(table, {{"qty", Ops{{">", 20}}}}), 3);
  EXPECT_EQ(db->select(table).size(), 2u);
  // A second connection still sees all 5 rows because the delete is not committed.
  EXPECT_EQ(another()->select(table).size(), 5u);
  db->rollback();
  EXPECT_EQ(db->select(table).size(), 5u);
}

VELMORA_ALL_DIALECTS(SelectDeleteTest);

TEST(PostgresSelect, InListsPastTheBoundValueLimitAreCutIntoPieces) {
  OpenDatabase db(database_url("postgresql"));
  const std::string t = unique_table("bigin");
  (void)db.execute("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, v INTEGER)");
  (void)db.execute("INSERT INTO " + t + " SELECT i, i % 3 FROM generate_series(1, 80000) AS i");
  ValueList wanted;
  // The ids run from high to low, so ascending results can't come from the order of the list. With
  // 80000 ids the list exceeds the 65535 values that one Postgres statement can bind.
  for (int i = 80000; i >= 1; i -= 1) wanted.emplace_back(i);
  wanted.emplace_back(5);  // repeated: still one row
  const auto rows = db.select(t, "-id", {{"id", wanted}, {"v", 1}});
  // Ids with i % 3 equal to 1 are 1, 4 and so on up to 79999, which makes 79998 / 3 + 1 = 26667
  // rows.
  ASSERT_EQ(rows.size(), 26667u);
  EXPECT_EQ(rows.front().at(0).second.to_int(), 79999);
  EXPECT_EQ(rows.back().at(0).second.to_int(), 1);
  // Nulls of the ordering column stand where one statement puts them:
  // last when ascending, first when descending.
  (void)db.execute("UPDATE " + t + " SET v = NULL WHERE id IN (2, 40000)");
  const auto up = db.select(t, "v", {{"id", wanted}});
  // The repeated 5 must not add a row, or this would be 80001. The select above can't show that,
  // because 5 % 3 is 2 and its filter asks for 1.
  ASSERT_EQ(up.size(), 80000u);
  EXPECT_TRUE(up.front().at(1).second == Value(0));
  EXPECT_TRUE(up.back().at(1).second.is_null());
  // The two nulls belong to ids 40000 and 2, which lie far apart in the list. Both must reach the
  // end, so results of separate pieces can't simply be put one after another.
  EXPECT_TRUE(up[up.size() - 2].at(1).second.is_null());
  const auto down = db.select(t, "-v", {{"id", wanted}});
  EXPECT_TRUE(down.front().at(1).second.is_null());
  EXPECT_TRUE(down.back().at(1).second == Value(0));
  // The count covers the whole list, with the repeated id counted once.
  EXPECT_EQ(db.delete_(t, {{"id", wanted}}), 80000);
  (void)db.execute("DROP TABLE " + t);
}

}  // namespace
}  // namespace velmora::testing
