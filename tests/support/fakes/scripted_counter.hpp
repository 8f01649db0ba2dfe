// A broker counter for trading-node tests and demonstrations: a Node whose
// five readers return queued per-cycle results (nothing once a queue is
// empty), which records the counter calls and hooks it sees, and whose clock
// is a manual one the test moves.
//
//   ManualClock clock(DateTime::from_parts(2024, 3, 5, 9, 30));
//   ScriptedCounter node(Date::from_ymd(2024, 3, 5), setting, clock);
//   node.orders.push_back({order_a, order_b});   // what the next read_orders returns
//   node.start(); node.turn(); ...
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "velmora/qorin/node_sdk/node.hpp"

namespace velmora::testing {

// A settable local time; `sleep` moves it forward instead of waiting.
class ManualClock {
 public:
  explicit ManualClock(DateTime start) : now_(start) {}
  [[nodiscard]] DateTime now() const { return now_; }
  void set(DateTime t) { now_ = t; }
  void advance(double seconds) { now_ = now_.add_micros(static_cast<std::int64_t>(seconds * 1e6)); }
  // The node's clock reading and moving this one.
  [[nodiscard]] qorin::node_sdk::NodeClock node_clock() {
    return {[this] { return now_; }, [this](double s) { advance(s); }};
  }

 private:
  DateTime now_;
};

class ScriptedCounter : public qorin::node_sdk::Node {
 public:
  ScriptedCounter(Date trade_date, qorin::node_sdk::NodeSetting setting, ManualClock& clock)
      : Node(trade_date, std::move(setting), clock.node_clock()) {}

  using Node::run_cycle;
  using Node::start;
  using Node::turn;

  // One entry per cycle; read front to back.
  std::deque<std::vector<qorin::node_sdk::AccountPosition>> positions;
  std::deque<std::vector<qorin::node_sdk::AccountAsset>> assets;
  std::deque<std::vector<qorin::node_sdk::IntraTradingRecord>> trades;
  std::deque<std::vector<qorin::node_sdk::IntraOrder>> orders;
  std::deque<std::vector<qorin::node_sdk::IntraOrder>> sub_orders;

  // Called by place_order (e.g. to reject an order).
  std::function<void(ScriptedCounter&)> on_place_order;

  // "read_account_position", "on_timer", "on_ready", "place_order", … in call order.
  std::vector<std::string> calls;
  std::vector<node_msg::CancelOrder> cancels;

  std::vector<qorin::node_sdk::AccountPosition> read_account_position() override;
  std::vector<qorin::node_sdk::AccountAsset> read_account_asset() override;
  std::vector<qorin::node_sdk::IntraTradingRecord> read_trade_record() override;
  std::vector<qorin::node_sdk::IntraOrder> read_orders() override;
  std::vector<qorin::node_sdk::IntraOrder> read_sub_orders() override;
  void place_order() override;

  void on_ready() override { calls.emplace_back("on_ready"); }
  void on_timer() override { calls.emplace_back("on_timer"); }
  void on_sub_orders_updated() override { calls.emplace_back("on_sub_orders_updated"); }
  void lock_sbl() override { calls.emplace_back("lock_sbl"); }
  void reset_msg_sequence() override {
    calls.emplace_back("reset_msg_sequence");
    Node::reset_msg_sequence();
  }
  void on_cancel_order_req(const node_msg::CancelOrder& req) override {
    calls.emplace_back("on_cancel_order_req");
    cancels.push_back(req);
  }
  void on_qry_sbl_list_req(const node_msg::QrySblListReq&) override {
    calls.emplace_back("on_qry_sbl_list_req");
  }
  void on_lock_sbl_req(const node_msg::LockSblReq&) override {
    calls.emplace_back("on_lock_sbl_req");
  }
  void on_qry_lock_record_req(const node_msg::QryLockRecordReq&) override {
    calls.emplace_back("on_qry_lock_record_req");
  }
  void on_qry_lock_position_req(const node_msg::QryLockPositionReq&) override {
    calls.emplace_back("on_qry_lock_position_req");
  }

  // The calls recorded so far without the per-turn "lock_sbl".
  [[nodiscard]] std::vector<std::string> calls_without_lock_sbl() const;
};

}  // namespace velmora::testing
