// Broker Load jobs: the statements, the labels, the wait and the status reads.
#include <gtest/gtest.h>

#include "tests/dbo/sr/sr_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/dbo/sr.hpp"

namespace velmora::testing {
namespace {

class BrokerLoad : public WarehouseTest {
 protected:
  void SetUp() override {
    client_ =
        std::make_unique<WarehouseStandIn>(warehouse_setting(1, std::nullopt), test_options());
  }

  const std::vector<std::string> fields_ = {"trade_time", "instrument_id", "value"};
  std::unique_ptr<WarehouseStandIn> client_;
};

TEST_F(BrokerLoad, SubmitsBothFormsAndReturnsTheDefaultLabelAtOnce) {
  for (const bool csv : {false, true}) {
    SCOPED_TRACE(csv ? "csv" : "parquet");
    // Both passes share one client, so jobs is emptied to keep the count below at one. The
    // statements are left to add up for the check after the loop.
    client_->jobs.clear();
    const std::string label =
        csv ? client_->broker_load_csv("research", "factor_table", fields_, "/data/f.csv")
            : client_->broker_load_parquet("research", "factor_table", fields_, "/data/f.parquet");
    // The default label is the table name, an underscore and fourteen digits of date and time.
    // Both passes expect the same label, so the clock must not move between them.
    EXPECT_EQ(label, "factor_table_20240105093000");
    ASSERT_EQ(client_->jobs.size(), 1u);
    const BrokerJob& job = client_->jobs[0];
    EXPECT_EQ(job.csv, csv);
    EXPECT_EQ(job.database, "research");
    EXPECT_EQ(job.label, label);
    EXPECT_EQ(job.table, "factor_table");
    EXPECT_EQ(job.path, csv ? "/data/f.csv" : "/data/f.parquet");
    EXPECT_EQ(job.fields, fields_);
    EXPECT_EQ(job.timeout, 3600);
  }
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(client_->statements.size(), 2u);  // no status read without is_sync
}

TEST_F(BrokerLoad, CallerValuesAreQuotedNotSpliced) {
  // The backtick would end a quoted identifier early if it were pasted in as it is. The path and
  // label below do the same with a single quote and a backslash.
  const std::vector<std::string> odd = {"a`b", "c"};
  const std::string label =
      client_->broker_load_parquet("re`search", "t`1", odd, "/data/it's\\here.parquet",
                                   {.timeout = 60, .label = "lab`el'; DROP TABLE x; --"});
  EXPECT_EQ(label, "lab`el'; DROP TABLE x; --");
  ASSERT_EQ(client_->jobs.size(), 1u);
  const BrokerJob& job = client_->jobs[0];
  // Each value must come back exactly as passed, with no doubled or leftover quoting characters.
  EXPECT_EQ(job.database, "re`search");
  EXPECT_EQ(job.label, label);
  EXPECT_EQ(job.table, "t`1");
  EXPECT_EQ(job.path, "/data/it's\\here.parquet");
  EXPECT_EQ(job.fields, odd);
  EXPECT_EQ(job.timeout, 60);
}

TEST_F(BrokerLoad, WaitingLogsEachRunningPollAndNothingWhileThereIsNoRow) {
  const std::string label = "wait_" + unique_name();
  // Each inner list holds the rows of one status read, in order, and an empty one means the job is
  // not listed yet. The wait goes on through both empty reads, PENDING and LOADING until FINISHED.
  client_->script_loads(label, {{},
                                {},
                                {{"PENDING", "ETL:0%; LOAD:0%", std::nullopt}},
                                {{"LOADING", "ETL:100%; LOAD:50%", std::nullopt}},
                                {{"LOADING", "ETL:100%; LOAD:90%", std::nullopt}},
                                {{"FINISHED", "ETL:100%; LOAD:100%", std::nullopt}}});
  LogCapture capture(LogLevel::INFO);
  EXPECT_EQ(client_->broker_load_csv("research", "t", fields_, "/data/x.csv",
                                     {.label = label, .is_sync = true}),
            label);
  // Six scripted reads give six pauses of five seconds, so the read that ends the wait has its
  // pause too.
  EXPECT_EQ(pauses_, std::vector<std::chrono::seconds>(6, std::chrono::seconds(5)));
  // Six reads leave three lines: the two empty reads and the final FINISHED one log nothing at
  // this level.
  EXPECT_EQ(capture.messages_at("INFO"),
            (std::vector<std::string>{"/data/x.csv, PENDING,ETL:0%; LOAD:0%",
                                      "/data/x.csv, LOADING,ETL:100%; LOAD:50%",
                                      "/data/x.csv, LOADING,ETL:100%; LOAD:90%"}));
}

TEST_F(BrokerLoad, ACancelledJobRaisesWithItsErrorMessage) {
  const std::string label = "cancel_" + unique_name();
  // The second read returns two rows, and the CANCELLED one in front decides the outcome although
  // a FINISHED row follows it.
  client_->script_loads(label, {{{"LOADING", "ETL:100%; LOAD:10%", std::nullopt}},
                                {{"CANCELLED", "ETL:100%; LOAD:10%", "type:ETL_RUN_FAIL; msg:bad"},
                                 {"FINISHED", "", std::nullopt}}});
  try {
    (void)client_->broker_load_parquet("research", "t", fields_, "/data/x.parquet",
                                       {.label = label, .is_sync = true});
    FAIL() << "expected RuntimeError";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.what(), "label=" + label + " error_msg=type:ETL_RUN_FAIL; msg:bad");
  }
  EXPECT_EQ(pauses_.size(), 2u);
}

TEST_F(BrokerLoad, GetLoadsFiltersByTheLabelAndGivesAnEmptyTableForNone) {
  const std::string label = "it's_" + unique_name();
  // Nothing is scripted for this label yet, so the read yields a table without rows instead of an
  // error.
  EXPECT_EQ(client_->get_loads(label).num_rows(), 0u);
  // The quote inside the label is doubled in the SQL literal, so it's becomes 'it''s. The second
  // unique_name() call must return the same name as the first for this to match.
  EXPECT_EQ(client_->statements.back(),
            "SELECT * FROM information_schema.loads WHERE LABEL = 'it''s_" + unique_name() + "'");
  client_->script_loads(label, {{{"FINISHED", "ETL:100%; LOAD:100%", std::nullopt}}});
  const Table loads = client_->get_loads(label);
  ASSERT_EQ(loads.num_rows(), 1u);
  EXPECT_EQ(loads.column("LABEL").at(0), Value(label));
  EXPECT_EQ(loads.column("STATE").at(0), Value("FINISHED"));
}

// A status read that is not a Table is refused.
class NoResultLoads : public WarehouseStandIn {
 public:
  using WarehouseStandIn::WarehouseStandIn;
  QueryResult do_query(std::string_view sql, std::span<const Value> params,
                       ReturnFormat format) override {
    if (sql.find("information_schema.loads") != std::string_view::npos) return QueryResult();
    return WarehouseStandIn::do_query(sql, params, format);
  }
};

TEST_F(BrokerLoad, GetLoadsRefusesAResultThatIsNoTable) {
  // A local client is used because client_ is a plain WarehouseStandIn, without the override.
  NoResultLoads client(warehouse_setting(1, std::nullopt), test_options());
  try {
    (void)client.get_loads("x");
    FAIL() << "expected TypeError";
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "None");
  }
}

}  // namespace
}  // namespace velmora::testing
