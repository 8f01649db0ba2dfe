// Stock bars pivoted from indicator rows, with the backward ex-rights adjustment.
#include <gtest/gtest.h>

#include "tests/dbo/sr/catalogue/reshape_tables.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/dbo/sr/catalogue_kline.hpp"

namespace velmora::testing {
namespace {

DateTime at(int day, int hour, int minute = 0) {
  return DateTime::from_parts(2024, 1, day, hour, minute);
}

// The bar layout, in order. trade_date is not selected by the statement, so it has to be added to
// the result afterwards, as the last column.
const std::vector<std::string> kBarColumns = {"instrument_id", "trade_time", "open_price",
                                              "high_price",    "low_price",  "close_price",
                                              "volume",        "amount",     "trade_date"};

// Builds the exact statement text a bar read is expected to send. The window arrives as ready SQL,
// and the instrument filter is appended only when it is given.
std::string bar_select(std::string_view freq, std::string_view window,
                       std::string_view instruments = "") {
  std::string sql = "SELECT instrument_id, trade_time";
  // The two arrays run in parallel: fields[i] forms the indicator id and names[i] the output
  // column, so a change to one needs the same change in the other. With freq "1d", the first pair
  // maps 1d_stat_open to open_price.
  const char* fields[] = {"open", "high", "low", "close", "volume", "amount"};
  const char* names[] = {"open_price",  "high_price", "low_price",
                         "close_price", "volume",     "amount"};
  std::string ids;
  for (int i = 0; i < 6; ++i) {
    const std::string id = std::string(freq) + "_stat_" + fields[i];
    // One CASE per field turns indicator rows into columns. Rows of other indicators give NULL, so
    // a field without a row stays NULL in its bar.
    sql += ", any_value(CASE WHEN indicator_id = '" + id + "' THEN value END) AS " + names[i];
    ids += (i > 0 ? ", '" : "'") + id + "'";
  }
  sql +=
      " FROM indicator_table WHERE " + std::string(window) + " AND indicator_id IN (" + ids + ")";
  if (!instruments.empty()) sql += " AND " + std::string(instruments);
  // Sorting by trade_time alone leaves the order of instruments within one time open.
  return sql + " GROUP BY instrument_id, trade_time ORDER BY trade_time";
}

// Fixture for bar reads. It creates the two tables empty: a test calls fill_bars for the indicator
// rows and inserts its own ex-rights events, so without such an insert a backward read finds no
// events.
class Kline : public ReshapeTest {
 protected:
  void SetUp() override {
    tables_ = std::make_unique<WarehouseTables>(std::vector<WarehouseTableDef>{
        tables::indicator_values("indicator_table"), tables::ex_factor_info()});
  }

  // Daily bars of A and B on the 2nd to the 5th at 15:00: open = 10 + day,
  // high +1, low -1, close +0.5, volume 1000, amount 5000; B lacks its amount on the 3rd.
  void fill_bars(std::string_view freq = "1d") {
    // Collects all rows into one INSERT, one row per field of a bar: 2 instruments by 4 days by 6
    // fields, less the one left out.
    std::string sql = "INSERT INTO indicator_table VALUES ";
    bool first = true;
    for (const char* id : {"A", "B"}) {
      for (int d = 2; d <= 5; ++d) {
        // Each day gets its own prices, so a bar matched to the wrong day shows up. The 3rd has
        // open 13, high 14, low 12 and close 13.5.
        const double open = 10 + d;
        const std::pair<const char*, double> fields[] = {{"open", open},    {"high", open + 1},
                                                         {"low", open - 1}, {"close", open + 0.5},
                                                         {"volume", 1000},  {"amount", 5000}};
        for (const auto& [field, value] : fields) {
          // The row is missing altogether, not stored with a NULL value, so the NULL in the bar
          // must come from the pivot. Skipping before the comma is written keeps the value list
          // well formed.
          if (std::string_view(id) == "B" && d == 3 && std::string_view(field) == "amount")
            continue;
          sql += first ? "" : ",";
          first = false;
          sql += "('" + std::string(id) + "','2024-01-0" + std::to_string(d) + " 15:00:00','" +
                 std::string(freq) + "_stat_" + field + "'," + std::to_string(value) + ",NULL)";
        }
      }
    }
    // Rows of other indicators do not reach the bars.
    sql +=
        ",('A','2024-01-02 15:00:00','5min_stat_open',99,NULL),('A','2024-01-02 "
        "15:00:00','vwap',98,NULL)";
    tables_->execute(sql);
  }

  // Runs the read and returns both the table and the statements sent, so tests can check the SQL
  // beside the rows.
  Run bars(std::string_view freq, const KlineOptions& options) {
    // Bars of one time come in any order of instruments.
    return large_roads_any_order([&](StarRocks& sr) { return sr.get_kline(freq, options); });
  }
};

TEST_F(Kline, ChecksComeFirstAndInOrder) {
  auto client = plain_client();
  // Turns the outcome into text. Handlers are tried in order, so NotImplementedError is caught
  // ahead of Exception and gets its prefix, which tells the two kinds of failure apart.
  const auto message = [&](std::string_view freq, std::optional<std::string> method) {
    try {
      (void)client->get_kline(freq, {.adj_method = method});
    } catch (const NotImplementedError& e) {
      return "NotImplementedError: " + std::string(e.what());
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // Both arguments are wrong here, and the message about freq shows that it is checked first.
  EXPECT_EQ(message("2min", "sideways"),
            "freq must be ('1min', '5min', '10min', '15min', '1hour', '1day', '1d')");
  // Matching is case-sensitive: "1D" is refused although "1d" is accepted.
  EXPECT_EQ(message("1D", std::nullopt),
            "freq must be ('1min', '5min', '10min', '15min', '1hour', '1day', '1d')");
  EXPECT_EQ(message("1d", "sideways"), "adj_method must be ('forward', 'backward', None)");
  // "forward" passes the check of allowed names and fails only afterwards, with a different error
  // type.
  EXPECT_EQ(message("1d", "forward"), "NotImplementedError: forward method not implemented yet");
  // None of the four calls sent a statement, so the checks run before any query.
  EXPECT_TRUE(client->statements.empty());
}

TEST_F(Kline, PivotsTheWindowWithoutItsEnd) {
  fill_bars();
  // Both bounds fall exactly on a bar: the one on the 3rd is kept, the one on the 5th is not.
  const Run run = bars("1d", {.start_time = at(3, 15), .end_time = at(5, 15)});
  EXPECT_EQ(
      run.statements,
      std::vector<std::string>{bar_select(
          "1d", "trade_time >= '2024-01-03 15:00:00' AND trade_time < '2024-01-05 15:00:00'")});
  EXPECT_EQ(run.table.column_names(), kBarColumns);
  EXPECT_EQ(run.table.column("trade_date").type(), ColumnType(DataType::Date));
  // B's missing amount on the 3rd gives NULL in that column only; the rest of the bar survives.
  EXPECT_EQ(rows_of(run.table, {"instrument_id", "trade_time", "open_price", "high_price",
                                "low_price", "close_price", "volume", "amount", "trade_date"}),
            (std::vector<std::string>{
                "A 2024-01-03 15:00:00 13.0 14.0 12.0 13.5 1000.0 5000.0 2024-01-03",
                "A 2024-01-04 15:00:00 14.0 15.0 13.0 14.5 1000.0 5000.0 2024-01-04",
                "B 2024-01-03 15:00:00 13.0 14.0 12.0 13.5 1000.0 NULL 2024-01-03",
                "B 2024-01-04 15:00:00 14.0 15.0 13.0 14.5 1000.0 5000.0 2024-01-04"}));

  // "1day" reads the "1d" indicators; the defaults run from 1900 to the clock's second.
  now_ = DateTime::from_parts(2024, 1, 4, 15, 0, 0, 500);
  // The clock stands 500 microseconds past 15:00:00. The default end is cut to the whole second
  // and is exclusive, so B's bar of the 4th stays out and those of the 2nd and 3rd remain.
  const Run alias = bars("1day", {.instruments = {"B"}});
  EXPECT_EQ(alias.statements,
            std::vector<std::string>{bar_select("1d",
                                                "trade_time >= '1900-01-01 00:00:00' AND "
                                                "trade_time < '2024-01-04 15:00:00'",
                                                "instrument_id IN ('B')")});
  EXPECT_EQ(rows_of(alias.table, {"instrument_id", "trade_date"}),
            (std::vector<std::string>{"B 2024-01-02", "B 2024-01-03"}));
}

TEST_F(Kline, EqualBoundsGiveNothingAndNothingIsLeftUnchanged) {
  fill_bars();
  auto client = plain_client();
  // A and B both have a bar at this very time, yet the result is empty: equal bounds are not
  // turned into an equality test as in the indicator read.
  const Table none = client->get_kline(
      "1d", {.start_time = at(3, 15), .end_time = at(3, 15), .adj_method = "backward"});
  EXPECT_EQ(none.num_columns(), 0u);
  // With no bars to scale, the backward step stops after the bar statement.
  EXPECT_EQ(client->statements.size(), 1u);  // no ex-rights read
  auto exported = export_client();
  const Table through_files = exported->get_kline(
      "1d", {.start_time = at(3, 15), .end_time = at(3, 15), .adj_method = "backward"});
  EXPECT_EQ(through_files.num_rows(), 0u);
  // An empty result through the export gets no trade_date column either.
  EXPECT_FALSE(through_files.has_column("trade_date"));
}

TEST_F(Kline, BackwardScalesByTheFactorOfEachBarsDate) {
  fill_bars();
  // A: an event before the window (1.5), factor 2 from the 4th, an event with no
  // factor on the 5th (skipped), one after its last bar. C has events but no bars.
  tables_->execute(
      "INSERT INTO ex_factor_info VALUES ('A','2023-12-29',1.5,1.5),('A','2024-01-04',1.3,2),"
      "('A','2024-01-05',NULL,NULL),('A','2024-01-06',9,9),('C','2024-01-03',3,3)");
  // Each bar takes the factor of the latest event on or before its date. A's open on the 2nd is 12
  // * 1.5 = 18 and its volume 1000 / 1.5; on the 4th they are 14 * 2 = 28 and 1000 / 2 = 500.
  // Amount is left alone.
  const Run run =
      bars("1d", {.start_time = at(2, 0), .end_time = at(7, 0), .adj_method = "backward"});
  ASSERT_EQ(run.statements.size(), 2u);
  // There is no lower bound on ex_date, because an event before the window still sets the factor
  // of its first bars, as the one of 2023-12-29 does here. The upper bound is the date of the
  // window's end.
  EXPECT_EQ(run.statements[1],
            "SELECT instrument_id, ex_date, ex_cum_factor FROM ex_factor_info WHERE ex_date <= "
            "'2024-01-07' ORDER BY instrument_id, ex_date");
  EXPECT_EQ(run.table.column_names(), kBarColumns);
  // On the 5th A keeps factor 2 from the day before, since the NULL event is passed over: 15 * 2 =
  // 30. The event of the 6th is read but reaches no bar. B has no events and stays unscaled, and C
  // adds no rows.
  EXPECT_EQ(rows_of(run.table, {"instrument_id", "trade_date", "open_price", "high_price",
                                "low_price", "close_price", "volume", "amount"}),
            (std::vector<std::string>{"A 2024-01-02 18.0 19.5 16.5 18.75 666.6666666666666 5000.0",
                                      "A 2024-01-03 19.5 21.0 18.0 20.25 666.6666666666666 5000.0",
                                      "A 2024-01-04 28.0 30.0 26.0 29.0 500.0 5000.0",
                                      "A 2024-01-05 30.0 32.0 28.0 31.0 500.0 5000.0",
                                      "B 2024-01-02 12.0 13.0 11.0 12.5 1000.0 5000.0",
                                      "B 2024-01-03 13.0 14.0 12.0 13.5 1000.0 NULL",
                                      "B 2024-01-04 14.0 15.0 13.0 14.5 1000.0 5000.0",
                                      "B 2024-01-05 15.0 16.0 14.0 15.5 1000.0 5000.0"}));
  const auto times = run.table.column("trade_time").values<std::int64_t>();
  // Scaling goes by instrument, but the result must still come back in time order.
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));

  // With ids the ex-rights read takes the same filter; without events the bars stay as they are.
  const Run b_only = bars("1d", {.instruments = {"B"},
                                 .start_time = at(2, 0),
                                 .end_time = at(7, 0),
                                 .adj_method = "backward"});
  ASSERT_EQ(b_only.statements.size(), 2u);
  EXPECT_EQ(b_only.statements[1],
            "SELECT instrument_id, ex_date, ex_cum_factor FROM ex_factor_info WHERE ex_date <= "
            "'2024-01-07' AND instrument_id IN ('B') ORDER BY instrument_id, ex_date");
  const Run plain =
      bars("1d", {.instruments = {"B"}, .start_time = at(2, 0), .end_time = at(7, 0)});
  // Compares whole tables, so columns and the NULL amount must match the unadjusted read too.
  EXPECT_EQ(b_only.table, plain.table);
}

// Calls adjust_backward directly on tables built in memory, which fixes the input order that a
// query would leave open.
TEST(KlineAdjustTest, SameDayEventsAndOrderOfTies) {
  // Bars out of time order, two events on one day (the later read wins), and
  // instruments tied on trade_time keeping their order.
  const auto bar = [](const char* id, int d, Value close) {
    // Prices of 1 make the applied factor readable straight from the result, and volume 8 divides
    // evenly. Close is a parameter so that one bar can carry a null.
    return Row{{"instrument_id", id},
               {"trade_time", at(d, 15)},
               {"open_price", 1.0},
               {"high_price", 1.0},
               {"low_price", 1.0},
               {"close_price", close},
               {"volume", 8.0},
               {"amount", 3.0},
               {"trade_date", Date::from_ymd(2024, 1, d)}};
  };
  const Table bars =
      Table::from_records({bar("B", 3, 1.0), bar("A", 3, nullptr), bar("A", 2, 1.0)});
  const Table events = Table::from_records({
      {{"instrument_id", "A"}, {"ex_date", Date::from_ymd(2024, 1, 3)}, {"ex_cum_factor", 2.0}},
      {{"instrument_id", "A"}, {"ex_date", Date::from_ymd(2024, 1, 3)}, {"ex_cum_factor", 4.0}},
  });
  const Table adjusted = sr::adjust_backward(bars, events);
  // On the 3rd A takes factor 4, not 2: open 1 * 4 = 4, volume 8 / 4 = 2, and the null close stays
  // null. A's bar of the 2nd precedes both events and is unchanged. B comes before A on the 3rd
  // because it did so in the input.
  EXPECT_EQ(
      ReshapeTest::ordered_rows(adjusted, {"instrument_id", "trade_date", "open_price",
                                           "close_price", "volume", "amount"}),
      (std::vector<std::string>{"A 2024-01-02 1.0 1.0 8.0 3.0", "B 2024-01-03 1.0 1.0 8.0 3.0",
                                "A 2024-01-03 4.0 NULL 2.0 3.0"}));
}

TEST(SortedByTest, AgreesWithTheTableSort) {
  // Texts, dates and times with nulls and ties, out of order: the same rows as the general sort.
  const Table t = Table::from_records({
      {{"s", "b"}, {"d", Date::from_ymd(2024, 1, 2)}, {"t", at(2, 9)}, {"row", 0}},
      {{"s", nullptr}, {"d", Date::from_ymd(2024, 1, 1)}, {"t", at(2, 9)}, {"row", 1}},
      {{"s", "a"}, {"d", nullptr}, {"t", at(3, 9)}, {"row", 2}},
      {{"s", "b"}, {"d", Date::from_ymd(2024, 1, 2)}, {"t", nullptr}, {"row", 3}},
      {{"s", "a"}, {"d", Date::from_ymd(2024, 1, 1)}, {"t", at(1, 9)}, {"row", 4}},
      {{"s", "b"}, {"d", Date::from_ymd(2024, 1, 2)}, {"t", at(2, 9)}, {"row", 5}},
  });
  const Table::SortKey keys[] = {{"s"}, {"d"}, {"t"}};
  const Table sorted = sr::sorted_by(t, keys);
  // The general sort is the reference: sorted_by must give an identical table for the same keys.
  EXPECT_EQ(sorted, t.sort(keys));
  // Nulls sort first at each key: row 1 has no text, row 2 no date among the "a" rows, row 3 no
  // time among the "b" rows. Rows 0 and 5 tie on all three keys and keep their input order.
  EXPECT_EQ(ReshapeTest::ordered_rows(sorted, {"row"}),
            (std::vector<std::string>{"1", "2", "4", "3", "0", "5"}));
  // Input already in order must come back the same, ties included.
  EXPECT_EQ(sr::sorted_by(sorted, keys), sorted);
}

}  // namespace
}  // namespace velmora::testing
