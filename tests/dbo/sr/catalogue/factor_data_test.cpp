// Factor values resolved through the cached registry, risk factors and forward returns.
#include <gtest/gtest.h>

#include "tests/dbo/sr/catalogue/reshape_tables.hpp"
#include "velmora/core/errors.hpp"

namespace velmora::testing {
namespace {

// Checks the reads of factor values, risk factors and forward returns. Factor values are stored
// under numbers, so that read takes two steps: it loads factor_info, turns the asked ids and types
// into numbers, reads factor_table with them, and then replaces the numbers by ids. Risk factors
// and returns are stored with their ids and need one statement. Times are cut to whole seconds,
// and bounds that become equal give an equality instead of a half-open window.
DateTime at(int day, int hour, int minute, int second = 0, int micro = 0) {
  return DateTime::from_parts(2024, 1, day, hour, minute, second, micro);
}

// The stored number is selected here, while the caller's table starts with factor_id in its place.
constexpr std::string_view kSelect =
    "SELECT factor_no, instrument_id, trade_time, value FROM factor_table WHERE ";

class FactorData : public ReshapeTest {
 protected:
  void SetUp() override {
    tables_ = std::make_unique<WarehouseTables>(
        std::vector<WarehouseTableDef>{tables::factor_info(), tables::factor_table(),
                                       tables::factor_values("risk_factor_table", true),
                                       tables::factor_values("forward_return_table", false)});
  }

  void fill() {
    // delta's registry row is there twice; number 9 has none.
    tables_->execute(
        "INSERT INTO factor_info (factor_id, factor_no, factor_type) VALUES "
        "('alpha',1,'price'),('beta',2,'volume'),('gamma',3,'price'),('delta',4,'price'),"
        "('delta',4,'price')");
    // Number 9 lies inside the usual window but has no registry row, so it must not appear in a
    // result. The last row sits exactly on the window's end at 10:00:00 and is left out.
    tables_->execute(
        "INSERT INTO factor_table VALUES "
        "(1,'A','2024-01-05 09:30:00',1.5),(2,'A','2024-01-05 09:30:00',2.5),"
        "(3,'B','2024-01-05 09:31:00',3.5),(4,'B','2024-01-05 09:31:00',4.5),"
        "(9,'A','2024-01-05 09:31:00',9.5),(1,'B','2024-01-05 10:00:00',1.25)");
  }

  // Reads factor values, by default from 09:30 up to but not including 10:00, and returns id,
  // instrument and value of each row. The statements are copied out only if a target is passed.
  std::vector<std::string> read(const FactorDataOptions& options,
                                std::vector<std::string>* statements = nullptr,
                                TimeBound start = at(5, 9, 30), TimeBound end = at(5, 10, 0)) {
    const Run run =
        both_roads([&](StarRocks& sr) { return sr.get_factor_data(start, end, options); });
    if (statements != nullptr) *statements = run.statements;
    // The columns are checked only when there are rows, because a statement that finds nothing
    // gives a result without factor_id.
    if (run.table.num_rows() > 0) {
      EXPECT_EQ(run.table.column_names(),
                (std::vector<std::string>{"factor_id", "instrument_id", "trade_time", "value"}));
    }
    return rows_of(run.table, {"factor_id", "instrument_id", "value"});
  }
};

TEST_F(FactorData, IdsAndTypesBecomeNumbersInRegistryOrder) {
  fill();
  // where is the full expected condition after WHERE and doubles as the trace label.
  struct Case {
    FactorDataOptions options;
    std::string where;
    std::vector<std::string> rows;
  };
  const std::string window =
      "trade_time >= '2024-01-05 09:30:00' AND trade_time < '2024-01-05 10:00:00'";
  // Ids and types narrow each other: alpha and beta with type volume leave only number 2. Type
  // price gives 1, 3, 4, 4 because delta is registered twice. The repeat inside IN does not double
  // any row; the doubling comes from matching each value with both registry rows. With no filter
  // the statement has no factor_no condition, so number 9 is read and then dropped for want of an
  // id.
  const Case cases[] = {
      // Nothing asked: every registered number; delta's two registry rows double its values.
      {{}, window, {"alpha A 1.5", "beta A 2.5", "delta B 4.5", "delta B 4.5", "gamma B 3.5"}},
      {{.types = {"price"}},
       window + " AND factor_no IN (1, 3, 4, 4)",
       {"alpha A 1.5", "delta B 4.5", "delta B 4.5", "gamma B 3.5"}},
      // An id asked twice adds nothing; the numbers follow the registry, not the call.
      {{.factors = {"gamma", "alpha", "gamma"}},
       window + " AND factor_no IN (1, 3)",
       {"alpha A 1.5", "gamma B 3.5"}},
      {{.factors = {"alpha", "beta"}, .instruments = {"A"}, .types = {"volume"}},
       window + " AND factor_no IN (2) AND instrument_id IN ('A')",
       {"beta A 2.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    std::vector<std::string> statements;
    EXPECT_EQ(read(c.options, &statements), c.rows);
    // Must stop the test here, since both entries are indexed next. The registry comes first
    // because its numbers go into the second statement.
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0], "SELECT * FROM factor_info");
    EXPECT_EQ(statements[1], std::string(kSelect) + c.where);
  }
}

TEST_F(FactorData, NothingSelectedGivesTheTypedEmptyTableWithoutAStatement) {
  fill();
  // A filter that selects no number must end the call early. Going on without a factor_no
  // condition would read all factors instead of none.
  const FactorDataOptions cases[] = {
      {.factors = {"unknown"}},
      {.types = {"unknown"}},
      {.factors = {"beta"}, .types = {"price"}},  // an id of another type
  };
  for (const FactorDataOptions& options : cases) {
    auto client = plain_client();
    const Table t = client->get_factor_data(at(5, 9, 30), at(5, 10, 0), options);
    EXPECT_EQ(t.num_rows(), 0u);
    EXPECT_EQ(t.column_names(),
              (std::vector<std::string>{"factor_id", "instrument_id", "trade_time", "value"}));
    EXPECT_EQ(t.column("trade_time").type(), ColumnType(DataType::String));
    EXPECT_EQ(t.column("value").type(), ColumnType(DataType::Float64));
    // Only the registry was read, so the empty table's columns and types were set without asking
    // factor_table.
    EXPECT_EQ(client->statements, std::vector<std::string>{"SELECT * FROM factor_info"});
  }
}

TEST_F(FactorData, WindowsAndEmptyResults) {
  fill();
  std::vector<std::string> statements;
  // Within one second: the equality case on the start's whole second.
  EXPECT_EQ(read({}, &statements, at(5, 9, 31, 0, 250), at(5, 9, 31, 0, 900)),
            (std::vector<std::string>{"delta B 4.5", "delta B 4.5", "gamma B 3.5"}));
  // 250 and 900 microseconds are both cut, leaving 09:31:00 twice; as a half-open window that
  // would hold nothing. Number 9 has a value at this very time and is again missing from the rows.
  EXPECT_EQ(statements[1], std::string(kSelect) + "trade_time = '2024-01-05 09:31:00'");

  // No rows: the road's result unchanged, never a factor_id column.
  for (const bool exported : {false, true}) {
    auto client = exported ? export_client() : plain_client();
    // The start lies after the end, but numbers were selected, so the statement does run. That is
    // why this empty result differs from the typed one given when nothing is selected.
    const Table t = client->get_factor_data(at(5, 11, 0), at(5, 9, 0));
    EXPECT_EQ(t.num_rows(), 0u);
    EXPECT_FALSE(t.has_column("factor_id"));
  }
  EXPECT_EQ(plain_client()->get_factor_data(at(5, 11, 0), at(5, 9, 0)).num_columns(), 0u);
}

TEST_F(FactorData, AnEmptyRegistryFailsEachCall) {
  // fill is not called, so factor_info has no rows. The same client is asked twice, with and
  // without a filter, and must fail both times instead of returning an empty table.
  auto client = plain_client();
  EXPECT_THROW((void)client->get_factor_data(at(5, 9, 30), at(5, 10, 0)), KeyError);
  EXPECT_THROW((void)client->get_factor_data(at(5, 9, 30), at(5, 10, 0), {.types = {"price"}}),
               KeyError);
}

TEST_F(FactorData, RiskFactorsAlwaysTakeTheVersionAndReturnsIgnoreTheMethod) {
  // Three rows differ in version and value but share instrument, time and factor, so the version
  // condition alone can tell them apart.
  tables_->execute(
      "INSERT INTO risk_factor_table VALUES "
      "('v1','A','2024-01-05 09:30:00','size',1,NULL),('v2','A','2024-01-05 "
      "09:30:00','size',2,NULL),"
      "('','A','2024-01-05 09:30:00','size',3,NULL),('v1','B','2024-01-05 "
      "09:30:00','beta',4,NULL)");
  tables_->execute(
      "INSERT INTO forward_return_table VALUES "
      "('A','2024-01-05 09:30:00','ret_1d',0.5,NULL),('B','2024-01-05 "
      "09:30:00','ret_5d',0.7,NULL)");

  // The version is the first condition and a required argument, ahead of the window and the id
  // list. The v1 row for beta is dropped by the factor list.
  const Run risk = both_roads([](StarRocks& sr) {
    return sr.get_risk_factor_data("v1", at(5, 9, 0), at(5, 10, 0), {.factors = {"size"}});
  });
  EXPECT_EQ(risk.statements,
            std::vector<std::string>{
                "SELECT * FROM risk_factor_table WHERE version = 'v1' AND trade_time >= "
                "'2024-01-05 09:00:00' AND trade_time < '2024-01-05 10:00:00' AND factor_id IN "
                "('size')"});
  EXPECT_EQ(rows_of(risk.table, {"version", "instrument_id", "value"}),
            std::vector<std::string>{"v1 A 1.0"});
  // Both bounds are 09:30:00, so the time condition is an equality, as it is for factor values.
  const Run empty_version = both_roads([](StarRocks& sr) {
    return sr.get_risk_factor_data("", at(5, 9, 30), at(5, 9, 30), {.instruments = {"A"}});
  });
  EXPECT_EQ(
      empty_version.statements,
      std::vector<std::string>{"SELECT * FROM risk_factor_table WHERE version = '' AND "
                               "trade_time = '2024-01-05 09:30:00' AND instrument_id IN ('A')"});
  EXPECT_EQ(rows_of(empty_version.table, {"value"}), std::vector<std::string>{"3.0"});

  std::vector<std::string> seen;
  // Two named methods and none at all must give the same statement and the same rows.
  for (const std::optional<std::string>& method :
       {std::optional<std::string>("forward"), std::optional<std::string>("other"),
        std::optional<std::string>()}) {
    const Run returns = both_roads([&](StarRocks& sr) {
      return sr.get_return_data(at(5, 9, 0), at(5, 10, 0),
                                {.instruments = {"B", "A"}, .adj_method = method});
    });
    // The instruments stay in call order, B before A, and the method leaves no trace in the text.
    EXPECT_EQ(
        returns.statements,
        std::vector<std::string>{
            "SELECT * FROM forward_return_table WHERE trade_time >= '2024-01-05 09:00:00' AND "
            "trade_time < '2024-01-05 10:00:00' AND instrument_id IN ('B', 'A')"});
    EXPECT_EQ(rows_of(returns.table, {"factor_id", "value"}),
              (std::vector<std::string>{"ret_1d 0.5", "ret_5d 0.7"}));
  }
}

}  // namespace
}  // namespace velmora::testing
