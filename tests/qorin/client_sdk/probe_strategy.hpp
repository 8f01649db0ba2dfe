// A BaseStrategy that opens its insides to the tests: the worker's parts run
// one cycle at a time on the test thread, every callback is recorded, and the
// wall clock is a value the test sets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fakes/fake_strategy_manager.hpp"
#include "velmora/qorin/client_sdk/base_strategy.hpp"
#include "velmora/qorin/client_sdk/outgoing_queue.hpp"

namespace velmora::testing {

namespace client_sdk = velmora::qorin::client_sdk;
namespace client_msg = velmora::client_msg;

// Seconds since the epoch, set by the test.
class ManualClock {
 public:
  // A fixed start value makes times in a test repeatable; the tests then move it by hand.
  explicit ManualClock(double start = 1'700'000'000.0) : now_(start) {}
  double operator()() const { return now_.load(); }
  void set(double seconds) { now_.store(seconds); }
  // Loads and stores in two steps, so let one thread at a time move the clock; other threads may
  // read it meanwhile.
  void advance(double seconds) { now_.store(now_.load() + seconds); }

 private:
  // Atomic so that a worker can read the time while the test sets it. It also makes the class
  // impossible to copy, so hand the clock on by reference, for example inside a lambda.
  std::atomic<double> now_;
};

// Points the strategy at the fake manager's three endpoints. Declare the manager before the
// strategy, so that it is destroyed after it. Designated initializers must keep the member order
// of Setting.
inline client_sdk::Setting setting_for(const FakeStrategyManager& manager,
                                       std::int64_t interval = 1000) {
  return {.user_id = "trader-7",
          .password = "s3cret-pass",
          .strategy_id = 42,
          .interval = interval,
          .quote_sub_url = manager.quote_url(),
          .event_sub_url = manager.event_url(),
          .client_dealer_url = manager.client_url()};
}

// For tests that need no peer. It has the same user and strategy id as setting_for, so expected
// values such as strategy id 42 hold with either, and _connect() can still be called on it.
inline client_sdk::Setting unconnected_setting(std::int64_t interval = 1000) {
  return {.user_id = "trader-7",
          .password = "s3cret-pass",
          .strategy_id = 42,
          .interval = interval,
          .quote_sub_url = "tcp://127.0.0.1:1",
          .event_sub_url = "tcp://127.0.0.1:1",
          .client_dealer_url = "tcp://127.0.0.1:1"};
}

class ProbeStrategy : public client_sdk::BaseStrategy {
 public:
  explicit ProbeStrategy(client_sdk::Setting setting, client_sdk::StrategyOptions options = {})
      : BaseStrategy(std::move(setting), std::move(options)) {}
  // Stops the worker while the mutex and call list still exist, since its callbacks write to them.
  // Members of a further subclass are already gone at this point, so such a test must end the
  // worker earlier.
  ~ProbeStrategy() override { stop_worker(); }

  using BaseStrategy::_connect;
  using BaseStrategy::_last_ping_time;
  using BaseStrategy::_login;
  using BaseStrategy::_msg_queue;
  using BaseStrategy::_ping;
  using BaseStrategy::_poll;
  using BaseStrategy::cycle;
  using BaseStrategy::stop_worker;

  // The callbacks called so far, as "on_x" names, in order.
  std::vector<std::string> calls() const {
    // Returns a copy made under the lock, so the caller can compare it while a worker goes on
    // recording.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // Blocks until at least `count` callbacks are recorded and returns false when the limit passes
  // first. It runs no cycles, so it needs a worker on another thread; on the test thread alone use
  // cycle_until_calls.
  bool wait_calls(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
  }
  // Runs cycles on this thread until `count` callbacks have been recorded.
  bool cycle_until_calls(std::size_t count, int max_cycles = 200) {
    for (int i = 0; i < max_cycles; ++i) {
      // Checked before each cycle, so a count already reached costs no cycle; the check after the
      // loop covers the last one.
      if (calls().size() >= count) return true;
      cycle();
    }
    return calls().size() >= count;
  }
  // Polls (consuming nothing) until the named sockets are all readable. A
  // socket already readable makes each poll return at once, so this spins
  // until the others are, within a time limit.
  bool wait_readable(bool quote, bool event, bool client,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const SocketEvents e = _poll(std::chrono::milliseconds(50));
      // A socket passed as false is ignored, whether readable or not. The deadline is tested
      // between polls, so the wait can overrun it by about one 50 ms poll.
      if ((!quote || e.quote) && (!event || e.event) && (!client || e.client)) return true;
    }
    return false;
  }

  // Optional body for calc(); left empty, a cycle does nothing here. calc() is not recorded, so it
  // never shows up in calls().
  std::function<void()> calc_body;
  std::function<void()> start_body;
  // Not guarded by the mutex, unlike the call list, so read it only when no worker thread is
  // running.
  std::vector<std::string> handled;  // "quote"/"event"/"client" per handled message, in order

  void calc() override {
    if (calc_body) calc_body();
  }
  void on_start() override {
    // Recorded before the body runs, so the call is visible even if the body blocks or throws.
    note("on_start");
    if (start_body) start_body();
  }

// The method name is turned into the recorded text, so the two cannot drift apart, and `override`
// stops the build if a base signature changes.
#define VELMORA_PROBE(name, type)               \
  void name(const client_msg::type&) override { \
    note(#name);                                \
  }
  // A callback without a line here falls through to the base class and is missing from calls(), so
  // extend the list together with BaseStrategy.
  VELMORA_PROBE(on_order, OrderEvent)
  VELMORA_PROBE(on_strategy_stat, StrategyStatEvent)
  VELMORA_PROBE(on_qry_strategy_stat_rsp, QryStrategyStatRsp)
  VELMORA_PROBE(on_qry_instrument_rsp, QryInstrumentRsp)
  VELMORA_PROBE(on_qry_strategy_info_rsp, QryStrategyInfoRsp)
  VELMORA_PROBE(on_qry_trade_rsp, QryTradesRsp)
  VELMORA_PROBE(on_qry_order_rsp, QryOrdersRsp)
  VELMORA_PROBE(on_qry_strategy_posi_rsp, QryStrategyPositionRsp)
  VELMORA_PROBE(on_qry_book_stat_rsp, QryBookStatRsp)
  VELMORA_PROBE(on_qry_signal_kline_rsp, QrySignalKlineRsp)
  VELMORA_PROBE(on_qry_quote_rsp, QryQuoteRsp)
  VELMORA_PROBE(on_qry_broker_posi_rsp, QryBrokerPosiRsp)
  VELMORA_PROBE(on_qry_broker_fund_rsp, QryBrokerFundRsp)
  VELMORA_PROBE(on_qry_basket_order_rsp, QryBasketOrderRsp)
  VELMORA_PROBE(on_qry_basket_order_stat_rsp, QryBasketOrderStatRsp)
  VELMORA_PROBE(on_basket_order_event, BasketOrderEvent)
  VELMORA_PROBE(on_snapshot, MDSnapshot)
  VELMORA_PROBE(on_strategy_control_rsp, StrategyControlRsp)
  VELMORA_PROBE(on_place_batch_order_rsp, PlaceBatchOrderRsp)
  VELMORA_PROBE(on_book_trade_rsp, BookTradeRsp)
  VELMORA_PROBE(on_trade_confirm, TradeConfirm)
  VELMORA_PROBE(on_order_reject, OrderReject)
  VELMORA_PROBE(on_cancel_confirm, CancelConfirm)
  VELMORA_PROBE(on_cancel_pending_confirm, CancelPendingConfirm)
  VELMORA_PROBE(on_cancel_reject, CancelReject)
  VELMORA_PROBE(on_qry_sbl_list_rsp, QrySblListRsp)
  VELMORA_PROBE(on_qry_lock_record_rsp, QryLockRecordRsp)
  VELMORA_PROBE(on_lock_sbl_rsp, LockSblRsp)
  VELMORA_PROBE(on_qry_lock_position_rsp, QryLockPositionRsp)
  VELMORA_PROBE(on_update_strategy_params_rsp, UpdateStrategyParamsRsp)
#undef VELMORA_PROBE

  void _handle_client_msg(const google::protobuf::Message& m) override {
    // Noted before the base handler runs, so the entry exists even when handling throws. Messages
    // that reach no callback, such as a Ping, are counted too, which calls() cannot show.
    handled.push_back("client");
    BaseStrategy::_handle_client_msg(m);
  }
  void _handle_quote_msg(const google::protobuf::Message& m) override {
    handled.push_back("quote");
    BaseStrategy::_handle_quote_msg(m);
  }
  void _handle_event_msg(const google::protobuf::Message& m) override {
    handled.push_back("event");
    BaseStrategy::_handle_event_msg(m);
  }

 protected:
  void note(const char* name) {
    {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(name);
    }
    // The lock is released first, so a woken waiter can take the mutex at once.
    changed_.notify_all();
  }

 private:
  // Mutable because calls() is const but still has to lock.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

// A message of class M with its own type code in `msg_type`.
template <class M>
M with_code(std::int32_t code) {
  // Nothing checks that the code belongs to M; the caller pairs them, as in
  // with_code<client_msg::Ping>(2).
  M m;
  m.set_msg_type(code);
  return m;
}

}  // namespace velmora::testing
