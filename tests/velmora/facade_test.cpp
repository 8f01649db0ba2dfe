// Velmora's construction, accessors and close: which clients are built, in
// what order, the consumer groups on the fixed topics, and what close touches.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fixed_topics.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/velmora/velmora.hpp"

namespace {

using velmora::Logger;
using velmora::Postgres;
using velmora::PostgresSetting;
using velmora::Setting;
using velmora::StarRocks;
using velmora::StarRocksSetting;
using velmora::Velmora;
using velmora::VelmoraError;
using velmora::testing::FixedTopics;
using Strings = std::vector<std::string>;

// Nothing listens there: construction must not connect.
StarRocksSetting warehouse_record() {
  // The client is only ever built from this record, so host, ports and credentials need to be well
  // formed, not usable.
  return StarRocksSetting{
      .host = "127.0.0.1", .db_port = 1, .http_port = 1, .username = "u", .password = "p"};
}
PostgresSetting strategy_record() {
  return PostgresSetting{.host = "127.0.0.1", .db_port = 1, .username = "u", .password = "p"};
}

// Clients that record their construction and close into one shared log.
struct Journal {
  Strings events;
};

class RecordingStarRocks : public StarRocks {
 public:
  // The base constructor runs first, so the event is logged only once the real client has been
  // built. The journal is held by reference and must outlive the hub, which is why the tests
  // declare it before the hub.
  RecordingStarRocks(const StarRocksSetting& setting, Journal& journal, bool fail_close)
      : StarRocks(setting), journal_(journal), fail_close_(fail_close) {
    journal_.events.push_back("starrocks built");
  }
  void close() override {
    // Logged before the possible throw, so that a failing close still shows up in the journal.
    journal_.events.push_back("starrocks close");
    // On this path the base close is skipped and the error goes straight to whoever called close.
    if (fail_close_) throw velmora::OSError("warehouse close failed");
    StarRocks::close();
  }

 private:
  Journal& journal_;
  bool fail_close_;
};

class RecordingPostgres : public Postgres {
 public:
  RecordingPostgres(const PostgresSetting& setting, Journal& journal)
      : Postgres(setting), journal_(journal) {
    journal_.events.push_back("postgres built");
  }
  // Has no failure switch, because the tests only make the warehouse side fail.
  void close() override {
    journal_.events.push_back("postgres close");
    Postgres::close();
  }

 private:
  Journal& journal_;
};

// Builds options whose two factories swap in the recording clients. The journal is captured by
// reference and belongs to the caller, while the flag is captured by value because the parameter
// is gone by the time the factories run.
Velmora::Options recording(Journal& journal, bool fail_warehouse_close = false) {
  Velmora::Options options;
  options.make_starrocks = [&journal, fail_warehouse_close](const StarRocksSetting& s) {
    return std::make_unique<RecordingStarRocks>(s, journal, fail_warehouse_close);
  };
  options.make_postgres = [&journal](const PostgresSetting& s) {
    return std::make_unique<RecordingPostgres>(s, journal);
  };
  return options;
}

// Turns the expected error into its text so that one comparison checks both kind and message.
// Another kind of exception is not caught here and fails the test, and a call that raises nothing
// yields a text that matches none of the expected ones.
template <class Call>
std::string velmora_error_text(Call&& call) {
  try {
    call();
  } catch (const VelmoraError& error) {
    return error.what();
  }
  return "no VelmoraError";
}

TEST(FacadeTest, WithoutRecordsEveryAccessorRaisesAndCloseDoesNothing) {
  const Setting setting;
  Velmora hub(setting);
  EXPECT_EQ(velmora_error_text([&] { (void)hub.starrocks(); }), "StarRocks is not set");
  EXPECT_EQ(velmora_error_text([&] { (void)hub.postgres(); }), "Postgres is not set");
  EXPECT_EQ(velmora_error_text([&] { (void)hub.redis(); }), "Redis is not set");
  EXPECT_NO_THROW(hub.close());
  // Comparing addresses shows that the hub refers to the caller's Setting and keeps no copy, so
  // the Setting has to outlive the hub.
  EXPECT_EQ(&hub.setting, &setting);
  EXPECT_EQ(hub.custom_logger, nullptr);

  // The kind is ours and a plain velmora Exception to broad handlers.
  try {
    (void)hub.redis();
  } catch (const velmora::Exception& error) {
    EXPECT_STREQ(error.type_name(), "VelmoraError");
  }
}

TEST(FacadeTest, BuildsTheConfiguredClientsInOrderAndHandsOutTheSameObjects) {
  Journal journal;
  Setting setting{.starrocks = warehouse_record(), .postgres = strategy_record()};
  auto logger = std::make_shared<Logger>("facade-test", std::nullopt, 5, "none");
  Velmora hub(setting, logger, recording(journal));
  // Checked before any accessor is called, which shows that the constructor builds the clients and
  // the first access does not.
  EXPECT_EQ(journal.events, (Strings{"starrocks built", "postgres built"}));
  EXPECT_EQ(&hub.starrocks(), &hub.starrocks());
  EXPECT_EQ(&hub.postgres(), &hub.postgres());
  // The hub must hold the very object the factory returned, not a plain StarRocks of its own
  // making.
  EXPECT_NE(dynamic_cast<RecordingStarRocks*>(&hub.starrocks()), nullptr);
  EXPECT_EQ(hub.custom_logger, logger);

  hub.close();
  // The whole log is compared, so a client built twice by the accessors, a second close or a
  // swapped order would each fail here.
  EXPECT_EQ(journal.events,
            (Strings{"starrocks built", "postgres built", "starrocks close", "postgres close"}));
  // Closed clients stay held.
  EXPECT_NO_THROW((void)hub.starrocks());
}

TEST(FacadeTest, CloseSkipsAnAbsentStrategyDatabase) {
  Journal journal;
  Setting setting{.starrocks = warehouse_record()};
  Velmora hub(setting, nullptr, recording(journal));
  hub.close();
  // The Postgres factory is supplied here too, but without a Postgres record it is not called, so
  // neither of its events appears.
  EXPECT_EQ(journal.events, (Strings{"starrocks built", "starrocks close"}));
}

TEST(FacadeTest, AFailingWarehouseCloseLeavesTheStrategyDatabaseOpen) {
  Journal journal;
  Setting setting{.starrocks = warehouse_record(), .postgres = strategy_record()};
  Velmora hub(setting, nullptr, recording(journal, /*fail_warehouse_close=*/true));
  EXPECT_THROW(hub.close(), velmora::OSError);
  // The missing "postgres close" shows that the exception leaves close() before the second
  // client's turn.
  EXPECT_EQ(journal.events, (Strings{"starrocks built", "postgres built", "starrocks close"}));
}

TEST(FacadeTest, SettingChangesMadeLaterAreSeen) {
  Setting setting;
  Velmora hub(setting);
  // Changed after the hub exists; the new value is visible through it because hub.setting is a
  // reference.
  setting.timezone = "UTC";
  EXPECT_EQ(hub.setting.timezone, "UTC");
}

TEST(FacadeRedisTest, CreatesTheGroupOnEveryFixedTopic) {
  FixedTopics topics;
  Setting setting{.redis = topics.setting()};
  {
    Velmora hub(setting);
    for (const std::string& key : FixedTopics::keys()) {
      // The list must hold exactly one group, named after the ident, so a stray extra group fails
      // as well.
      EXPECT_EQ(topics.groups(key), Strings{topics.ident()}) << key;
    }
    EXPECT_EQ(hub.redis().ident(), topics.ident());
    // A second facade of the same ident finds the groups there.
    Velmora again(setting);
    hub.close();
    // The stream client stays open after close.
    EXPECT_NO_THROW(hub.redis().set_position("predictor", "0-0"));
  }
  EXPECT_EQ(FixedTopics::keys(), (Strings{"factor:5min", "indicator:1min", "indicator:5min",
                                          "NOTIFY:SBL", "predictor"}));
}

TEST(FacadeRedisTest, AGroupFailureStopsTheTopicsAfterItAndTheConstruction) {
  FixedTopics topics;
  (void)topics.raw().command({"SET", "indicator:1min", "not a stream"});
  Journal journal;
  Setting setting{
      .redis = topics.setting(), .starrocks = warehouse_record(), .postgres = strategy_record()};
  EXPECT_THROW(Velmora(setting, nullptr, recording(journal)), velmora::RedisReplyError);
  // The warehouse client came first; the strategy database was never reached.
  EXPECT_EQ(journal.events, Strings{"starrocks built"});
  // In the fixed order "factor:5min" comes just before "indicator:1min", whose key holds a plain
  // string and so cannot take a group. The topic already handled keeps its group; nothing is
  // rolled back.
  EXPECT_EQ(topics.groups("factor:5min"), Strings{topics.ident()});
  for (const char* later : {"indicator:5min", "NOTIFY:SBL", "predictor"}) {
    // EXISTS answers 0 for a key that is not there, so the construction did not touch the topics
    // after the failing one.
    EXPECT_EQ(topics.raw().command({"EXISTS", later}).view().integer(), 0) << later;
  }
}

}  // namespace
