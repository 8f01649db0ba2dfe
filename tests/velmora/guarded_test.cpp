// The guarded operations: each failure leaves as VelmoraError with the
// failure's text, the failure itself nested as the cause; successes pass the
// client's result through.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "tests/support/db_fixtures.hpp"
#include "tests/support/service_env.hpp"
#include "tests/support/warehouse_mariadb.hpp"
#include "tests/support/warehouse_standin.hpp"
#include "tests/support/warehouse_stream_load.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/velmora/velmora.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::Date;
using velmora::PostgresSetting;
using velmora::Setting;
using velmora::StarRocksSetting;
using velmora::Table;
using velmora::Velmora;
using velmora::VelmoraError;
using velmora::testing::MariaDb;
using velmora::testing::StrategyTables;
using velmora::testing::StreamLoadEndpoint;
using velmora::testing::WarehouseStandIn;

// Filled by position, so the values must follow the field order of PostgresSetting: host, port,
// user, password. The tests that read the strategy tables need a live server behind these
// variables.
PostgresSetting strategy_database() {
  using velmora::testing::service_env;
  return PostgresSetting{service_env("PG_HOST"), velmora::testing::service_port("PG_PORT"),
                         service_env("PG_USER"), service_env("PG_PASSWORD")};
}

// Only the warehouse factory is replaced; the Postgres client is still built the default way from
// its record.
Velmora::Options with_standin() {
  Velmora::Options options;
  options.make_starrocks = [](const StarRocksSetting& setting) {
    return std::make_unique<WarehouseStandIn>(setting);
  };
  return options;
}

// What a guarded call raised: the text and the kind of the nested cause.
struct Raised {
  std::string text;
  std::string cause;  // the cause's type_name, or its C++ type for other errors
  // Compares text and cause together, so one EXPECT_EQ checks the whole outcome of a call.
  bool operator==(const Raised&) const = default;
};

// GoogleTest prints a failed comparison through this operator; without it a mismatch would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const Raised& raised) {
  return out << "{" << raised.text << ", cause " << raised.cause << "}";
}

// Runs the call and folds every outcome into a Raised, so that tests compare values and need no
// try blocks. A wrong kind of exception and a call that raises nothing also come back as values,
// with texts that no expectation uses.
Raised raised_by(const std::function<void()>& call) {
  try {
    call();
  } catch (const VelmoraError& error) {
    Raised raised{error.what(), "<none>"};
    try {
      std::rethrow_if_nested(error);
    } catch (const velmora::Exception& cause) {
      raised.cause = cause.type_name();
      // The wrapper must carry the cause's own text. A difference is added to the cause, for
      // example "ValueError with another text", so a plain comparison with "ValueError" also
      // checks the texts.
      if (raised.text != cause.what()) raised.cause += " with another text";
    } catch (const std::exception& cause) {
      raised.cause = typeid(cause).name();
    }
    return raised;
  } catch (const std::exception& other) {
    return {std::string("not a VelmoraError: ") + other.what(), ""};
  }
  return {"nothing raised", ""};
}

class GuardedTest : public ::testing::Test {
 protected:
  GuardedTest() {
    // The process id and the test name keep test processes that run at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() /
           ("velmora-guarded-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // Members are initialised before this body runs, so endpoint_ already has its port and the
    // loads of each test go to its own endpoint.
    setting_.starrocks = velmora::testing::warehouse_setting(endpoint_.port(), std::nullopt);
    setting_.postgres = strategy_database();
  }
  ~GuardedTest() override {
    // With an error code, remove_all reports a failed removal here and does not throw; an
    // exception leaving a destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string write_file(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a load can read it.
    std::ofstream(path) << content;
    return path.string();
  }

  StreamLoadEndpoint endpoint_;
  fs::path dir_;
  Setting setting_;
};

TEST_F(GuardedTest, EveryFailureLeavesAsVelmoraErrorWithItsCause) {
  const Setting bare;
  Velmora without(bare);
  Velmora hub(setting_, nullptr, with_standin());
  const std::string csv = write_file("rows.csv", "a,b\n1,2\n");
  const std::string txt = write_file("rows.txt", "a,b\n1,2\n");
  const std::string missing_txt = (dir_ / "missing.txt").string();

  // Replies are queued before the load that uses them, one for each load.
  endpoint_.push_reply({.body = R"({"Status": "Fail", "Message": "too many filtered rows"})"});
  // The message is the reply itself, written with single quotes, and the cause is a plain
  // Exception with that same text.
  EXPECT_EQ(raised_by([&] { hub.upsert_from_file("research", "t", csv); }),
            (Raised{"{'Status': 'Fail', 'Message': 'too many filtered rows'}", "Exception"}));
  endpoint_.push_reply({.body = "<html>busy</html>"});
  const Raised not_json = raised_by([&] { hub.upsert_from_file("research", "t", csv); });
  EXPECT_EQ(not_json.cause, "ValueError") << not_json;

  struct Case {
    const char* what;
    std::function<void()> call;
    Raised expected;
  };
  // The cases without a record have VelmoraError as their cause too: the accessor raises one and
  // the guard nests it in another. None of these calls gets as far as a load, so no replies are
  // scripted for them.
  const Case cases[] = {
      {"no warehouse",
       [&] { without.upsert_from_file("research", "t", csv); },
       {"StarRocks is not set", "VelmoraError"}},
      {"no strategy database (blacklist)",
       [&] { (void)without.get_blacklist({"b1"}); },
       {"Postgres is not set", "VelmoraError"}},
      {"no strategy database (lending list)",
       [&] { (void)without.get_sbl_list(); },
       {"Postgres is not set", "VelmoraError"}},
      // A missing path fails before the name is looked at.
      {"missing file",
       [&] { hub.upsert_from_file("research", "t", missing_txt); },
       {missing_txt, "FileNotFoundError"}},
      {"not a CSV file",
       [&] { hub.upsert_from_file("research", "t", txt); },
       {txt + " is not a CSV file", "Exception"}},
      {"no blacklist ids",
       [&] { (void)hub.get_blacklist({}); },
       {"blacklist_ids is empty", "ValueError"}},
  };
  for (const Case& c : cases) EXPECT_EQ(raised_by(c.call), c.expected) << c.what;
  // Only the two scripted loads reached the endpoint.
  EXPECT_EQ(endpoint_.requests().size(), 2u);
}

TEST_F(GuardedTest, DatabaseErrorsAreWrappedWithTheirText) {
  // Both records point at port 1 on the local host, so the clients can be built but their queries
  // fail to connect.
  const Setting unreachable{.starrocks = StarRocksSetting{"127.0.0.1", 1, 1, "u", "p"},
                            .postgres = PostgresSetting{"127.0.0.1", 1, "u", "p"}};
  Velmora hub(unreachable);
  const Date day = Date::from_ymd(2024, 1, 5);
  // Both calls are made while the list is built, before the first check runs. The exact wording
  // belongs to the database libraries, so the checks look only at the shape of the outcome.
  for (const Raised& raised : {raised_by([&] { (void)hub.get_sbl_list(); }),
                               raised_by([&] { (void)hub.get_index_weight(day, day); })}) {
    EXPECT_NE(raised.text, "nothing raised");
    EXPECT_EQ(raised.text.find("not a VelmoraError"), std::string::npos) << raised;
    EXPECT_EQ(raised.cause.find("with another text"), std::string::npos) << raised;
  }
}

TEST_F(GuardedTest, SuccessesPassTheResultsThrough) {
  MariaDb db;
  // The process id keeps parallel runs apart, and the DROP below clears a table left by an earlier
  // run with the same id.
  const std::string table = "guarded_load_" + std::to_string(::getpid());
  db.execute("DROP TABLE IF EXISTS `" + table + "`");
  db.execute("CREATE TABLE `" + table + "` (a INT, b VARCHAR(8))");
  Velmora hub(setting_, nullptr, with_standin());
  hub.upsert_from_file("research", table, write_file("rows.csv", "a,b\n1,x\n2,y\n"));
  // The header line names the columns and is not loaded, so the three lines of the file give two
  // rows.
  EXPECT_EQ(db.rows("SELECT a, b FROM `" + table + "` ORDER BY a").size(), 2u);
  db.execute("DROP TABLE `" + table + "`");

  StrategyTables tables;
  // Of these four rows, the one from 2024-01-04 falls out by day and the b2 row with batch 2 falls
  // out by version. That leaves 000001.XSHE for b1 and 000004.XSHE for b2.
  tables.execute(
      "INSERT INTO strategy_his.sbl_list_his VALUES "
      "('2024-01-04', 'b1', 's1', 1, '600519.XSHG'), ('2024-01-05', 'b1', 's1', 1, '000001.XSHE'),"
      "('2024-01-05', 'b2', 's2', 2, '000002.XSHE'), ('2024-01-05', 'b2', 's2', 1, '000004.XSHE')");
  tables.execute(
      "INSERT INTO strategy_his.long_short_blacklist_his VALUES "
      "('bl', '2024-01-03', '600000.XSHG'), ('bl', '2024-01-04', '600519.XSHG')");
  const Table sbl = hub.get_sbl_list();
  ASSERT_EQ(sbl.num_rows(), 2u);  // the latest day's first batch, every broker
  for (std::size_t i = 0; i < sbl.num_rows(); ++i) {
    EXPECT_EQ(sbl.column("trade_date").at(i), velmora::Value(Date::from_ymd(2024, 1, 5)));
    EXPECT_EQ(sbl.column("version").at(i).to_int(), 1);
  }
  // On the latest day b2 has batches 2 and 1, and only batch 1 counts, hence one row.
  EXPECT_EQ(hub.get_sbl_list({"b2"}).num_rows(), 1u);
  const Table blacklist = hub.get_blacklist({"bl"}, Date::from_ymd(2024, 1, 3));
  // The list holds one row per day, and asking for 2024-01-03 must leave out the row of
  // 2024-01-04.
  ASSERT_EQ(blacklist.num_rows(), 1u);
  EXPECT_EQ(blacklist.column("instrument_id").text_at(0), "600000.XSHG");
}

}  // namespace
