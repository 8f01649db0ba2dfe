// Node: the base class of a trading node bridging the strategy manager and one
// broker's counter.
//
// One object serves one trade date. Construction opens the store for that
// date and connects one DEALER socket to the manager; `run` logs in, asks for
// the strategy and instrument tables, dispatches the manager's messages and,
// once both tables are in, runs a synchronisation cycle with the counter about
// every three seconds, until the local date is no longer the trade date. A
// subclass supplies the six counter operations (`read_*`, `place_order`; the
// base raises NotImplementedError) and overrides the hooks it needs.
//
// Everything runs on the thread that calls `run`; nothing is locked. Errors
// are not caught: any failure inside `run` ends it and reaches the caller,
// except a manager frame that cannot be decoded, which is logged and dropped.
// Every message goes out as one frame without waiting; a send the socket
// cannot queue at once (100000 waiting messages) raises OSError.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/date_time.hpp"
#include "velmora/core/ordered_map.hpp"
#include "velmora/core/table.hpp"
#include "velmora/core/value.hpp"
#include "velmora/protos/node_msg.hpp"
#include "velmora/qorin/node_sdk/account_records.hpp"
#include "velmora/qorin/node_sdk/manager_sqllite.hpp"
#include "velmora/qorin/node_sdk/node_clock.hpp"
#include "velmora/qorin/node_sdk/node_setting.hpp"
#include "velmora/qorin/node_sdk/order_records.hpp"

namespace velmora::qorin::node_sdk {

class Node {
  // The ZeroMQ context, socket and poll item; first, so that the context
  // exists before the store opens and goes last.
  struct Wire;
  std::unique_ptr<Wire> wire_;

 public:
  Node(Date trade_date, NodeSetting setting, NodeClock clock = {});
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // ---- readiness, login, heartbeat ----

  // True once both start-up tables are in; the first such answer fires `on_ready`.
  [[nodiscard]] bool is_ready();
  virtual void node_login();
  virtual void ping();
  virtual void pong();

  // ---- message sequences ----

  virtual std::int64_t get_msg_sequence(std::string_view key);
  virtual void put_msg_sequence(std::string_view key, std::int64_t msg_sequence);
  virtual void reset_msg_sequence();

  // ---- the counter (supplied by a subclass) ----

  virtual std::vector<AccountPosition> read_account_position();
  virtual std::vector<AccountAsset> read_account_asset();
  virtual std::vector<IntraTradingRecord> read_trade_record();
  virtual std::vector<IntraOrder> read_orders();
  virtual std::vector<IntraOrder> read_sub_orders();
  virtual void place_order();

  // ---- counter synchronisation ----

  virtual void update_account_position();
  virtual void update_account_asset();
  virtual void update_unmatched_trade();
  virtual void update_trade_record();
  // The parent ids of the sub-orders the counter reported and that were written.
  virtual std::set<std::string> update_sub_order();
  virtual void update_order();

  // ---- orders ----

  // The trade date's parent orders matching the filters (`trade_date` forced
  // to the node's); a Table typed by the declared column types, `order_time`
  // in "Asia/Shanghai" with its stored wall-clock values. No rows: no columns.
  virtual Table get_orders(Filters filters = {});
  virtual void reject_order(const std::string& order_id, const std::string& msg);
  virtual Row pb_order_to_record(const node_msg::PlaceOrder& order);
  // Hook: the orders one incoming order becomes (base: itself alone).
  virtual std::vector<node_msg::PlaceOrder> adjust_order(const node_msg::PlaceOrder& order);
  void load_order(const node_msg::PlaceOrder& order);
  virtual void load_order(const std::vector<node_msg::PlaceOrder>& orders);
  void send_order_confirm(const std::string& order_id);
  virtual void send_order_confirm(const std::vector<std::string>& order_ids);
  void send_order_event(const std::string& order_id);
  virtual void send_order_event(const std::vector<std::string>& order_ids);
  virtual void send_order_reject(const std::string& order_id);
  // KeyError for a missing key of the twelve it reads, TypeError for a null
  // or a value of the wrong kind (outside `counter_order_id` and `cancel_msg`).
  virtual void send_cancel_order_confirm(const std::string& cl_order_id, const Row& order);
  virtual void send_cancel_order_reject(const std::string& cl_order_id, const std::string& text);

  // ---- reference data ----

  virtual void qry_instrument_req();
  virtual void qry_strategy_info_req();
  virtual void on_qry_instrument_rsp(const node_msg::QryInstrumentRsp& rsp);

  // One stored `intra_order` row as an `Order`; KeyError for a missing column.
  [[nodiscard]] static node_msg::Order _to_order(const Row& row);
  static node_msg::Order& _to_order(const Row& row, node_msg::Order& order);

  // ---- manager requests ----

  virtual void on_qry_orders_req(const node_msg::QryOrdersReq& req);
  virtual void on_qry_strategy_info_rsp(const node_msg::QryStrategyInfoRsp& rsp);
  virtual void on_qry_fund_req(const node_msg::QryBrokerFundReq& req);
  virtual void on_cancel_order_req(const node_msg::CancelOrder& req);
  virtual void on_qry_account_position_req(const node_msg::QryBrokerPosiReq& req);
  virtual void on_qry_sbl_list_req(const node_msg::QrySblListReq& req);
  virtual void on_lock_sbl_req(const node_msg::LockSblReq& req);
  virtual void on_qry_lock_record_req(const node_msg::QryLockRecordReq& req);
  virtual void on_qry_lock_position_req(const node_msg::QryLockPositionReq& req);
  // Hook, every turn of the loop.
  virtual void lock_sbl();
  virtual void handle_node_msg(const google::protobuf::Message& proto_msg);
  virtual void on_breakpoint(const node_msg::Breakpoint& req);
  virtual void on_ready();
  virtual void on_timer();
  virtual void on_sub_orders_updated();

  // The node's working life; returns at the day change.
  virtual void run();

  // ---- members ----

  NodeSetting setting;
  std::string node_name;
  std::int32_t node_type;
  ManagerSqlLite db;
  Date trade_date;
  std::string broker;
  std::int64_t order_seq = 0;
  OrderedMap<std::string, node_msg::Instrument> instruments;
  OrderedMap<std::int32_t, node_msg::StrategyInfo> strategy_info;
  Table account_position;
  OrderedMap<std::string, std::string> broker_account;
  OrderedMap<std::string, std::string> account_broker;
  bool is_strategy_info_ready = false;
  bool is_instrument_ready = false;
  bool _ready_sign = false;

 protected:
  // The start of `run`: login, the pause, the two start-up queries.
  void start();
  // One turn of the loop; false at the day change.
  bool turn();
  // One synchronisation cycle with the counter, then the heartbeat.
  void run_cycle();
  // Frames the message and sends it without waiting.
  void send(const google::protobuf::Message& message);
  // The injected clock's local time, and its wall-clock seconds.
  [[nodiscard]] DateTime now() const;
  [[nodiscard]] double wall_seconds() const;

 private:
  void receive_one();
  void answer_refused_order(const node_msg::PlaceOrder& order, const std::string& text);

  NodeClock clock_;
  double ping_time_ = 0;
  bool is_reset_ = false;
  std::vector<std::unique_ptr<google::protobuf::Message>> cache_;
  std::vector<node_msg::PlaceOrder> order_cache_;
};

}  // namespace velmora::qorin::node_sdk
