// A trading node over a scripted counter, a fresh store and the fake manager.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/db_fixtures.hpp"
#include "tests/support/fakes/fake_node_manager.hpp"
#include "tests/support/fakes/scripted_counter.hpp"

namespace velmora::qorin::node_sdk::testing {

using velmora::testing::FakeNodeManager;
using velmora::testing::ManualClock;
using velmora::testing::NodeManagerScript;
using velmora::testing::ScriptedCounter;

// The same day as the fixture's clock, so a node built with the defaults does not leave its loop
// at the day check.
inline const Date kTradeDate = Date::from_ymd(2024, 3, 5);

inline node_msg::StrategyInfo strategy(std::int32_t id, const std::string& account,
                                       const std::string& counter_account,
                                       const std::string& counter_id = "CTR") {
  node_msg::StrategyInfo s;
  s.set_strategy_id(id);
  s.set_account_id(account);
  s.set_counter_account_id(counter_account);
  s.set_counter_id(counter_id);
  return s;
}

inline node_msg::Instrument instrument(const std::string& id, const std::string& symbol = "SYM",
                                       double contract_unit = 100.0,
                                       const std::string& security_type = "STOCK") {
  node_msg::Instrument i;
  i.set_instrument_id(id);
  i.set_symbol(symbol);
  i.set_contract_unit(contract_unit);
  i.set_security_type(security_type);
  return i;
}

// Strategy 7, account acc and instrument 600000.SH match the rows of default_script, so the order
// refers to things the node has loaded. Tests tell orders apart by cl alone.
inline node_msg::PlaceOrder place_order_msg(const std::string& cl, std::int32_t strategy_id = 7) {
  node_msg::PlaceOrder o;
  o.set_msg_type(node_msg::MsgType::place_order);
  o.set_cl_order_id(cl);
  o.set_strategy_id(strategy_id);
  o.set_account_id("acc");
  o.set_instrument_id("600000.SH");
  o.set_market("SH");
  o.set_security_id("600000");
  o.set_strategy_name("s");
  o.set_investor_id("inv");
  o.set_user_id("u");
  o.set_side(1);
  o.set_position_effect(2);
  o.set_order_price(10.0);
  o.set_order_qty(300);
  o.set_algo_type(4);
  o.set_basket_id("bk");
  return o;
}

// One page per query with one row each, the least that brings a node to readiness.
inline NodeManagerScript default_script() {
  NodeManagerScript script;
  script.strategy_pages = FakeNodeManager::strategy_pages({{strategy(7, "acc", "cacc")}});
  script.instrument_pages = FakeNodeManager::instrument_pages({{instrument("600000.SH")}});
  return script;
}

// A test must call make before any other helper here, because manager and node are null until
// then.
class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override { url = velmora::testing::database_url("sqlite"); }
  void TearDown() override {
    // The node goes first, while its manager still exists, and the store files are removed once
    // nothing uses them.
    node.reset();
    manager.reset();
    velmora::testing::remove_test_files();
  }

  // Reads the manager's endpoint, so the manager must exist already; make creates it first for
  // that reason.
  NodeSetting setting() const {
    NodeSetting s{"node1", 3, "brk", manager->endpoint(), "/scan", "/report"};
    s.db_url = url;
    return s;
  }
  ScriptedCounter& make(NodeManagerScript script = default_script(), Date day = kTradeDate) {
    manager = std::make_unique<FakeNodeManager>(std::move(script));
    node = std::make_unique<ScriptedCounter>(day, setting(), clock);
    return *node;
  }
  // Turns until `done` holds; fails the test after `limit` turns.
  void turn_until(const std::function<bool()>& done, int limit = 40) {
    for (int i = 0; i < limit; ++i) {
      // Checked before each turn, so a condition that already holds costs no turn.
      if (done()) return;
      // A failed assertion returns from this helper only, and the calling test goes on with its
      // next line.
      ASSERT_TRUE(node->turn());
    }
    // Covers a condition met by the very last turn, which the loop no longer looks at.
    ASSERT_TRUE(done()) << "not reached within " << limit << " turns";
  }
  // Starts the node and turns until it is ready and its first cycle ran.
  void start_ready() {
    node->start();
    turn_until([&] { return node->_ready_sign; });
  }
  // Only hands the message to the manager; the node acts on it in a later turn.
  void send(const google::protobuf::Message& m) { manager->send(m); }

  std::string url;
  // Stands still unless a test sets or advances it or the node pauses on it, so cycle times are
  // exact.
  ManualClock clock{DateTime::from_parts(2024, 3, 5, 9, 30)};
  std::unique_ptr<FakeNodeManager> manager;
  // Declared last and so destroyed first, ahead of the manager and clock it was built with.
  std::unique_ptr<ScriptedCounter> node;
};

}  // namespace velmora::qorin::node_sdk::testing
