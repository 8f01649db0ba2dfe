// A strategy process in miniature: a BaseStrategy subclass logs in to a fake
// strategy manager running in this process on loopback, subscribes to one
// instrument, places one order and stops once that order's event has come back.
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>

#include "tests/support/fakes/fake_strategy_manager.hpp"
#include "velmora/qorin/client_sdk/base_strategy.hpp"
#include "velmora/utils/logger.hpp"

namespace {

namespace client_sdk = velmora::qorin::client_sdk;
namespace client_msg = velmora::client_msg;

class DemoStrategy : public client_sdk::BaseStrategy {
 public:
  using BaseStrategy::BaseStrategy;
  ~DemoStrategy() override { stop_worker(); }

  std::atomic<bool> order_seen{false};

  // Worker thread: the login request has gone out; subscriptions may follow it.
  void on_start() override { subscribe("600519.XSHG", client_sdk::QuoteType::MD_SNAPSHOT); }

  void on_order(const client_msg::OrderEvent& event) override {
    velmora::logger.info("order event for {}: {} shares of {}", event.order().cl_order_id(),
                         event.order().order_qty(), event.order().instrument_id());
    order_seen = true;
  }

  // The thread of run(), every `interval` milliseconds.
  void calc() override {
    if (!placed_) {
      client_msg::PlaceOrder order;
      order.set_msg_type(client_msg::MsgType::place_order);
      order.set_cl_order_id("demo-order-1");
      order.set_instrument_id("600519.XSHG");
      order.set_strategy_id(static_cast<std::int32_t>(strategy_id()));
      order.set_order_price(1688.0);
      order.set_order_qty(100);
      place_order(order);
      placed_ = true;
      started_ = std::chrono::steady_clock::now();
    } else if (order_seen ||
               std::chrono::steady_clock::now() - started_ > std::chrono::seconds(10)) {
      stop_worker();
    }
  }

 private:
  bool placed_ = false;
  std::chrono::steady_clock::time_point started_;
};

// A type code with its name from the strategy side's table, as "2004 (place_order)".
std::string with_name(std::uint32_t code) {
  for (const auto& entry : client_msg::msg_type_names()) {
    if (entry.code == static_cast<std::int32_t>(code)) {
      return std::to_string(code) + " (" + std::string(entry.name) + ")";
    }
  }
  return std::to_string(code);
}

}  // namespace

int main() {
  std::cout << "strategy_demo: a strategy logs in to a fake strategy manager, subscribes to one "
               "instrument, places one order and stops once its order event is back; the log "
               "lines are the strategy client's own texts for its operators."
            << std::endl;
  velmora::testing::FakeStrategyManager manager;
  DemoStrategy strategy(client_sdk::Setting{.user_id = "demo-trader",
                                            .password = "demo-password",
                                            .strategy_id = 7,
                                            .interval = 100,
                                            .quote_sub_url = manager.quote_url(),
                                            .event_sub_url = manager.event_url(),
                                            .client_dealer_url = manager.client_url()});
  strategy.run();

  std::cout << "messages the manager received:";
  for (const auto& got : manager.received()) std::cout << ' ' << with_name(got.code);
  std::cout << "\nsubscribed topics: " << strategy.subscribed_topic().size()
            << "\norder event seen: " << (strategy.order_seen ? "yes" : "no") << '\n';
  return strategy.order_seen && strategy.worker_error() == nullptr ? 0 : 1;
}
