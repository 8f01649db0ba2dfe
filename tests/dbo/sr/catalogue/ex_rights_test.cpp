// The dividend and split factors in force per instrument on a date.
#include <gtest/gtest.h>

#include "tests/dbo/sr/catalogue/reshape_tables.hpp"

namespace velmora::testing {
namespace {

// Checks the reads that give, per instrument, the latest dividend or split event in force on a
// date. The statement numbers the events of each instrument from the newest back and keeps the
// first; instruments asked for by id but not found get a default row with factor 1.0 on the asked
// date. Tests call fill when they need events and leave the tables empty otherwise. Without a
// trade date in the options, the fixture's clock supplies the day.
Date day(int d) {
  return Date::from_ymd(2024, 1, d);
}

// Builds the expected statement. The condition must sit inside the subquery, ahead of the
// numbering: then rn = 1 is the newest event that passes it. Applied outside, a later event would
// take number 1 and the instrument would vanish from the result.
std::string ranked(std::string_view columns, std::string_view table, std::string_view where) {
  return "SELECT instrument_id, ex_date, " + std::string(columns) +
         " FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY instrument_id ORDER BY ex_date DESC) "
         "AS rn FROM " +
         std::string(table) + " WHERE " + std::string(where) + ") t WHERE rn = 1";
}

class ExRights : public ReshapeTest {
 protected:
  // Creates both tables empty; fill is a separate step so that NoRows can work without any events.
  void SetUp() override {
    tables_ = std::make_unique<WarehouseTables>(
        std::vector<WarehouseTableDef>{tables::ex_factor_info(), tables::ex_split_info()});
  }

  void fill() {
    // A: events before, on and after the 5th; B: only after; C: one early event.
    tables_->execute(
        "INSERT INTO ex_factor_info VALUES "
        "('A','2024-01-05',1.2,1.32),('A','2024-01-02',1.1,1.1),('A','2024-01-09',1.5,1.98),"
        "('B','2024-01-08',1.3,1.3),('C','2024-01-03',1.05,1.05)");
    // For the 5th, A has two earlier splits, of which the one on the 4th must win, and B has only
    // a later one.
    tables_->execute(
        "INSERT INTO ex_split_info VALUES ('A','2024-01-02',2),('A','2024-01-04',4),"
        "('B','2024-01-08',3)");
  }

  Run factors(const ExRightsOptions& options) {
    return both_roads([&](StarRocks& sr) { return sr.get_ex_factor_info(options); });
  }
};

TEST_F(ExRights, LatestEventOnOrBeforeTheDateElseADefaultRow) {
  fill();
  // The date itself counts: A's event of the 5th is in force on the 5th. B is absent because its
  // only event is on the 8th and no ids were asked for.
  const Run all = factors({.trade_date = day(5)});
  EXPECT_EQ(all.statements,
            std::vector<std::string>{
                ranked("ex_factor, ex_cum_factor", "ex_factor_info", "ex_date <= '2024-01-05'")});
  EXPECT_EQ(all.table.column_names(),
            (std::vector<std::string>{"instrument_id", "ex_date", "ex_factor", "ex_cum_factor"}));
  // No ids: every instrument with an event, no defaults, sorted.
  EXPECT_EQ(ordered_rows(all.table, {"instrument_id", "ex_date", "ex_factor", "ex_cum_factor"}),
            (std::vector<std::string>{"A 2024-01-05 1.2 1.32", "C 2024-01-03 1.05 1.05"}));

  // The ids go into the statement as given, in call order and with A twice, but the result has one
  // row per instrument, sorted by id.
  const Run asked = factors({.instruments = {"Z", "C", "A", "B", "A"}, .trade_date = day(5)});
  EXPECT_EQ(asked.statements,
            std::vector<std::string>{
                ranked("ex_factor, ex_cum_factor", "ex_factor_info",
                       "ex_date <= '2024-01-05' AND instrument_id IN ('Z', 'C', 'A', 'B', 'A')")});
  // The event on the date wins over A's default; B's events all lie later; Z has none.
  EXPECT_EQ(ordered_rows(asked.table, {"instrument_id", "ex_date", "ex_factor", "ex_cum_factor"}),
            (std::vector<std::string>{"A 2024-01-05 1.2 1.32", "B 2024-01-05 1.0 1.0",
                                      "C 2024-01-03 1.05 1.05", "Z 2024-01-05 1.0 1.0"}));
  // Stored events and default rows share these columns, so the defaults must not change the column
  // types.
  EXPECT_EQ(asked.table.column("ex_date").type(), ColumnType(DataType::Date));
  EXPECT_EQ(asked.table.column("ex_cum_factor").type(), ColumnType(DataType::Float64));
}

TEST_F(ExRights, TodayComesFromTheClock) {
  fill();
  // One second before midnight still means the 8th: only the day enters the statement. B's event
  // of that day is therefore in force, and Q's default row carries the same date.
  now_ = DateTime::from_parts(2024, 1, 8, 23, 59, 59);
  const Run run = factors({.instruments = {"B", "Q"}});
  EXPECT_EQ(run.statements,
            std::vector<std::string>{ranked("ex_factor, ex_cum_factor", "ex_factor_info",
                                            "ex_date <= '2024-01-08' AND "
                                            "instrument_id IN ('B', 'Q')")});
  EXPECT_EQ(ordered_rows(run.table, {"instrument_id", "ex_date", "ex_cum_factor"}),
            (std::vector<std::string>{"B 2024-01-08 1.3", "Q 2024-01-08 1.0"}));
}

TEST_F(ExRights, SplitsNameTheirFactorExCumFactor) {
  fill();
  const Run run = both_roads([](StarRocks& sr) {
    return sr.get_ex_split_info({.instruments = {"B", "A"}, .trade_date = day(5)});
  });
  EXPECT_EQ(run.statements,
            std::vector<std::string>{ranked("cum_factor", "ex_split_info",
                                            "ex_date <= '2024-01-05' AND instrument_id IN ('B', "
                                            "'A')")});
  // The statement selects cum_factor, but the caller sees it as ex_cum_factor, the name the
  // dividend read also uses.
  EXPECT_EQ(run.table.column_names(),
            (std::vector<std::string>{"instrument_id", "ex_date", "ex_cum_factor"}));
  // A takes the split of the 4th, stored as 4 and returned as a floating value; B falls back to
  // 1.0.
  EXPECT_EQ(ordered_rows(run.table, {"instrument_id", "ex_date", "ex_cum_factor"}),
            (std::vector<std::string>{"A 2024-01-04 4.0", "B 2024-01-05 1.0"}));
}

TEST_F(ExRights, NoRows) {
  // With ids: the defaults alone, typed and sorted, on either road.
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split);
    const Run run = both_roads([&](StarRocks& sr) {
      // fill is not called, so no id has an event. B is asked twice and still gets a single
      // default row.
      const ExRightsOptions options{.instruments = {"B", "A", "B"}, .trade_date = day(5)};
      return split ? sr.get_ex_split_info(options) : sr.get_ex_factor_info(options);
    });
    EXPECT_EQ(ordered_rows(run.table, {"instrument_id", "ex_date", "ex_cum_factor"}),
              (std::vector<std::string>{"A 2024-01-05 1.0", "B 2024-01-05 1.0"}));
    EXPECT_EQ(run.table.column("ex_date").type(), ColumnType(DataType::Date));
  }
  // Without ids: nothing at all on the plain road.
  auto client = plain_client();
  // With neither rows nor ids there is nothing to build defaults from, so the table has no columns
  // either.
  EXPECT_EQ(client->get_ex_factor_info({.trade_date = day(5)}).num_columns(), 0u);
  EXPECT_EQ(client->get_ex_split_info({.trade_date = day(5)}).num_columns(), 0u);
  auto exported = export_client();
  // For the export only the row count is fixed; columns are not checked.
  EXPECT_EQ(exported->get_ex_split_info({.trade_date = day(5)}).num_rows(), 0u);
}

}  // namespace
}  // namespace velmora::testing
