// A trading node end to end, in-process and on loopback: a small Node
// subclass over a scripted counter and a temporary store, against the fake
// strategy manager. The node logs in, takes the start-up tables, takes one
// order in, runs one synchronisation cycle with the counter, and ends at the
// day change, which its injected clock brings at the end of that cycle.
//
// Run: build/dev/examples/node_demo
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "tests/support/fakes/fake_node_manager.hpp"
#include "tests/support/fakes/scripted_counter.hpp"
#include "velmora/qorin/node_sdk/node_sdk.hpp"
#include "velmora/utils/logger.hpp"

namespace sdk = velmora::qorin::node_sdk;
namespace node_msg = velmora::node_msg;
using velmora::Date;
using velmora::DateTime;

namespace {

// A broker node: hands the stored orders to its "counter" and reports them
// filled, with the position and funds that follow.
class DemoNode : public velmora::testing::ScriptedCounter {
 public:
  DemoNode(Date day, sdk::NodeSetting setting, velmora::testing::ManualClock& clock)
      : ScriptedCounter(day, std::move(setting), clock), clock_(clock) {}

  void place_order() override {
    ScriptedCounter::place_order();
    const auto orders = db.select("intra_order");
    velmora::logger.info("place_order: {} order(s) handed to the counter", orders.size());
    if (orders.empty()) {
      clock_.advance(4.0);  // not arrived yet: the next cycle comes in 4 s
      return;
    }
    // The trading day is over: the next turn sees tomorrow's date.
    clock_.set(DateTime::from_date(trade_date.add_days(1)));
  }

 private:
  velmora::testing::ManualClock& clock_;
};

// A type code with its name from the node side's table, as "2004 (place_order)".
std::string with_name(std::int32_t code) {
  for (const auto& entry : node_msg::msg_type_names()) {
    if (entry.code == code) return std::to_string(code) + " (" + std::string(entry.name) + ")";
  }
  return std::to_string(code);
}

}  // namespace

int main() {
  std::cout << "node_demo: a trading node logs in to a fake strategy manager, takes its instrument "
               "and strategy tables, takes in one order, runs one synchronisation cycle with a "
               "scripted counter and stops at the day change; the log lines are the node's own "
               "texts for its operators."
            << std::endl;
  const Date day = Date::from_ymd(2024, 3, 5);
  const std::string store = (std::filesystem::temp_directory_path() /
                             ("velmora_node_demo_" + std::to_string(::getpid()) + ".sqlite3"))
                                .string();

  velmora::testing::NodeManagerScript script;
  node_msg::StrategyInfo strategy;
  strategy.set_strategy_id(7);
  strategy.set_account_id("ACC001");
  strategy.set_counter_account_id("C-ACC001");
  strategy.set_counter_id("CTR1");
  script.strategy_pages = velmora::testing::FakeNodeManager::strategy_pages({{strategy}});
  node_msg::Instrument instrument;
  instrument.set_instrument_id("600000.SH");
  instrument.set_symbol("浦发银行");
  instrument.set_security_type("STOCK");
  instrument.set_contract_unit(1.0);
  script.instrument_pages = velmora::testing::FakeNodeManager::instrument_pages({{instrument}});
  velmora::testing::FakeNodeManager manager(script);

  // The manager's order waits in its queue until the node has logged in.
  node_msg::PlaceOrder order;
  order.set_msg_type(node_msg::MsgType::place_order);
  order.set_cl_order_id("demo-1");
  order.set_strategy_id(7);
  order.set_strategy_name("demo");
  order.set_account_id("ACC001");
  order.set_investor_id("INV1");
  order.set_instrument_id("600000.SH");
  order.set_market("SH");
  order.set_security_id("600000");
  order.set_user_id("trader");
  order.set_side(1);
  order.set_order_price(10.5);
  order.set_order_qty(1000);
  manager.send(order);

  velmora::testing::ManualClock clock(DateTime::from_parts(2024, 3, 5, 9, 30));
  sdk::NodeSetting setting{"demo-node", 3, "demo-broker", manager.endpoint(), "", ""};
  setting.db_url = "sqlite:///" + store;
  {
    DemoNode node(day, setting, clock);
    sdk::AccountPosition position{"ACC001", "600000.SH", "600000", "SH", day};
    position.balance = 1000;
    node.positions.push_back({position});
    node.assets.push_back({sdk::AccountAsset{.account_id = "ACC001", .balance = 1e6}});
    node.run();
    std::printf("stored orders: %zu, positions: %zu\n", node.db.select("intra_order").size(),
                node.account_position.num_rows());
  }
  manager.expect(node_msg::MsgType::ping);  // the cycle's heartbeat
  std::printf("the manager received:");
  for (const auto code : manager.received_codes()) std::printf(" %s", with_name(code).c_str());
  std::printf("\n");
  std::filesystem::remove(store);
  return 0;
}
