// BaseStrategy: the base class of a strategy process.
//
//   class Mine : public client_sdk::BaseStrategy {
//    public:
//     using BaseStrategy::BaseStrategy;
//     void on_start() override { subscribe("600519.XSHG", client_sdk::QuoteType::MD_SNAPSHOT); }
//     void on_snapshot(const client_msg::MDSnapshot& s) override { ... }
//     void calc() override { ... place_order(order); ... }
//   };
//   Mine strategy(setting);
//   strategy.run();  // returns once the worker has ended
//
// Threads. `run` starts one worker thread, which owns the three ZeroMQ sockets
// (quote, event, client), logs in, sends heartbeats and the queued requests,
// and calls every `on_*` callback. `calc` runs on the thread that called `run`;
// nothing is locked between the two, so a strategy guards what they share.
// Request builders may be called from any thread, before `run` too: each
// encodes its message on the calling thread and puts it on a bounded queue of
// 10000 entries without waiting (`QueueFull` when full, nothing queued).
//
// Lifetime. The destructor stops and joins the worker and closes the sockets; a
// derived class whose callbacks use its own members calls `stop_worker()` in
// its destructor. An error that ends the worker is kept (`worker_error()`) and
// logged once by `run`.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/core/date_time.hpp"
#include "velmora/protos/client_msg.hpp"
#include "velmora/qorin/client_sdk/setting.hpp"

namespace velmora::qorin::client_sdk {

class OutgoingQueue;

using QuoteType = client_msg::QuoteType;
using SubscribeType = client_msg::SubscribeReq::SubscribeType;

// Seams for tests and unusual hosts; the defaults are the trading behaviour.
struct StrategyOptions {
  // Wall-clock seconds since the Unix epoch; the system clock when empty.
  std::function<double()> wall_clock{};
  std::chrono::milliseconds poll_timeout{100};
  std::chrono::milliseconds ready_wait{10000};
};

// Optional conditions of `qry_instrument_req`; an empty text or list is absent.
struct InstrumentQuery {
  std::string instrument_id;
  std::string basket_instrument_id;
  std::vector<std::string> market_list;
};

// Conditions of `qry_order_req`; an empty id is absent, `is_active` always sent.
struct OrderQuery {
  std::string cl_order_id;
  std::string order_id;
  std::int64_t is_active = 0;
};

// Logs a failure of `client_msg::deserialize`: an unregistered type code once
// per process (WARNING), any other failure every time (ERROR).
void _log_unparsed(const std::exception& exc);

class BaseStrategy {
 public:
  explicit BaseStrategy(Setting setting, StrategyOptions options = {});
  virtual ~BaseStrategy();
  BaseStrategy(const BaseStrategy&) = delete;
  BaseStrategy& operator=(const BaseStrategy&) = delete;

  Setting setting;

  // `setting.strategy_id`, read at each call.
  [[nodiscard]] std::int64_t strategy_id() const;
  // A copy of the subscribed (quote type, instrument id) pairs.
  [[nodiscard]] std::set<std::pair<int, std::string>> subscribed_topic() const;

  // Starts the worker, waits for it to be ready, then calls `calc` every
  // `setting.interval` ms until the worker ends. Throws StrategyError "proxy
  // thread failed to start within 10 seconds" (the worker goes on), RuntimeError
  // "proxy thread already running", or whatever `calc` threw.
  void run();
  // What ended the worker, or null (also after a requested stop).
  [[nodiscard]] std::exception_ptr worker_error() const;

  // Hooks and callbacks; each does nothing unless overridden. Nothing in the
  // client calls `on_init` or `on_stop`. All but `calc` run on the worker.
  virtual void on_init() {}
  virtual void on_start() {}
  virtual void on_stop() {}
  virtual void on_order(const client_msg::OrderEvent& /*event*/) {}
  virtual void on_strategy_stat(const client_msg::StrategyStatEvent& /*event*/) {}
  virtual void on_qry_strategy_stat_rsp(const client_msg::QryStrategyStatRsp& /*rsp*/) {}
  virtual void on_qry_instrument_rsp(const client_msg::QryInstrumentRsp& /*rsp*/) {}
  virtual void on_qry_strategy_info_rsp(const client_msg::QryStrategyInfoRsp& /*rsp*/) {}
  virtual void on_qry_trade_rsp(const client_msg::QryTradesRsp& /*rsp*/) {}
  virtual void on_qry_order_rsp(const client_msg::QryOrdersRsp& /*rsp*/) {}
  virtual void on_qry_strategy_posi_rsp(const client_msg::QryStrategyPositionRsp& /*rsp*/) {}
  virtual void on_qry_book_stat_rsp(const client_msg::QryBookStatRsp& /*rsp*/) {}
  virtual void on_qry_signal_kline_rsp(const client_msg::QrySignalKlineRsp& /*rsp*/) {}
  virtual void on_qry_quote_rsp(const client_msg::QryQuoteRsp& /*qry_quote_rsp*/) {}
  virtual void on_qry_broker_posi_rsp(const client_msg::QryBrokerPosiRsp& /*rsp*/) {}
  virtual void on_qry_broker_fund_rsp(const client_msg::QryBrokerFundRsp& /*rsp*/) {}
  virtual void on_qry_basket_order_rsp(const client_msg::QryBasketOrderRsp& /*rsp*/) {}
  virtual void on_qry_basket_order_stat_rsp(const client_msg::QryBasketOrderStatRsp& /*rsp*/) {}
  virtual void on_basket_order_event(const client_msg::BasketOrderEvent& /*event*/) {}
  virtual void on_snapshot(const client_msg::MDSnapshot& /*snapshot*/) {}
  virtual void on_strategy_control_rsp(const client_msg::StrategyControlRsp& /*rsp*/) {}
  virtual void on_place_batch_order_rsp(const client_msg::PlaceBatchOrderRsp& /*rsp*/) {}
  virtual void on_book_trade_rsp(const client_msg::BookTradeRsp& /*rsp*/) {}
  virtual void on_trade_confirm(const client_msg::TradeConfirm& /*trade*/) {}
  virtual void on_order_reject(const client_msg::OrderReject& /*order*/) {}
  virtual void on_cancel_confirm(const client_msg::CancelConfirm& /*order*/) {}
  virtual void on_cancel_pending_confirm(const client_msg::CancelPendingConfirm& /*order*/) {}
  virtual void on_cancel_reject(const client_msg::CancelReject& /*order*/) {}
  virtual void on_qry_sbl_list_rsp(const client_msg::QrySblListRsp& /*rsp*/) {}
  virtual void on_qry_lock_record_rsp(const client_msg::QryLockRecordRsp& /*rsp*/) {}
  virtual void on_lock_sbl_rsp(const client_msg::LockSblRsp& /*rsp*/) {}
  virtual void on_qry_lock_position_rsp(const client_msg::QryLockPositionRsp& /*rsp*/) {}
  virtual void on_update_strategy_params_rsp(const client_msg::UpdateStrategyParamsRsp& /*rsp*/) {}
  // Runs on the thread of `run`, every `setting.interval` ms.
  virtual void calc() {}

  // Queries and control, on the client socket; each returns its request id.
  // Ids travel in 32-bit fields: a value outside them throws ValueError.
  std::string qry_strategy_stat_req();
  std::string qry_instrument_req(const InstrumentQuery& query = {});
  std::string qry_strategy_info_req(std::int64_t strategy_id);
  std::string qry_trade_req();
  std::string qry_order_req(const OrderQuery& query = {});
  std::string qry_strategy_posi_req();
  std::string qry_book_stat_req(const std::string& book_id = "");
  // `start_date` leaves as "%Y%m%d" when given and is absent from the message otherwise.
  std::string qry_signal_kline_req(std::int64_t signal_id, std::optional<Date> start_date = {});
  std::string qry_broker_posi_req();
  std::string qry_broker_fund_req();
  std::string qry_basket_order_req();
  std::string qry_basket_order_stat_req(const std::string& basket_cl_order_id);
  std::string strategy_control_req(std::int64_t strategy_id,
                                   client_msg::StrategyControlReq::ControlType control_type);

  // Subscriptions, on the quote socket. `unsubscribe` of a pair never
  // subscribed queues its request, then throws KeyError.
  void subscribe(const std::string& instrument_id, QuoteType quote_type);
  void unsubscribe(const std::string& instrument_id, QuoteType quote_type);
  std::string qry_quote_req(const std::string& instrument_id = "");

  // Orders built by the strategy, encoded unchanged during the call.
  void place_order(const client_msg::PlaceOrder& order);
  void place_batch_order(const client_msg::PlaceBatchOrder& order);
  void book_trade_req(const client_msg::BookTradeReq& trade);
  void cancel_order(const client_msg::CancelOrder& order);
  void update_strategy_param_req(const client_msg::UpdateStrategyParamsReq& req);
  void cancel_all_order();

  // Securities lending: only once the worker has made its client socket
  // (AssertionError before, nothing queued). `lock_sbl_req` returns the
  // request's client order id.
  std::string qry_sbl_list_req(const std::vector<std::string>& sbl_ids);
  std::string lock_sbl_req(const std::string& instrument_id, const std::string& sbl_id,
                           std::int64_t lock_qty, double intrate = 0.0);
  void qry_lock_position_req();
  void qry_lock_record_req();

 protected:
  // The worker's parts; `proxy` is the worker thread's body.
  void proxy();
  void _connect();
  void _login();
  void _ping();

  // Readiness of the sockets (ZMQ_POLLIN or 0) and of the queue's wake-up.
  struct SocketEvents {
    short quote = 0;
    short event = 0;
    short client = 0;
    bool queued = false;
  };
  // One poll of the sockets and the queue's wake-up, consuming nothing.
  SocketEvents _poll(std::chrono::milliseconds timeout);
  // One worker cycle: one waiting message from each socket, all taken before
  // any is handled, then handled in the order quote, event, client (when none
  // has any, a poll of up to the poll time-out first); then the drain of the
  // queue and the heartbeat.
  void cycle();

  virtual void _handle_client_msg(const google::protobuf::Message& proto_msg);
  virtual void _handle_quote_msg(const google::protobuf::Message& proto_msg);
  virtual void _handle_event_msg(const google::protobuf::Message& proto_msg);
  virtual void _handle_snapshot_msg(const google::protobuf::Message& msg);

  // Ends the worker after its current cycle and, unless called on the worker,
  // waits for it. What was queued before the stop is still sent; sends held up
  // by an absent peer are given up after the sockets' 1 s linger. Not a worker
  // error.
  void stop_worker();

  // The outgoing queue itself (its class is internal to the client:
  // outgoing_queue.hpp).
  [[nodiscard]] OutgoingQueue& _msg_queue() const;

  // Wall-clock seconds of the last heartbeat sent (construction at first).
  double _last_ping_time;

 private:
  struct State;

  [[nodiscard]] double wall_seconds() const;
  [[nodiscard]] std::int64_t wall_micros() const;
  [[nodiscard]] std::int32_t own_strategy_id() const;
  void assert_client_socket() const;
  void hand_over(ChannelType channel, std::string bytes);
  // Gives `request` a fresh request id, queues it and returns the id (defined
  // in queue_request.hpp, beside the encoder it calls).
  template <class M>
  std::string queue_request(ChannelType channel, M& request);
  void drain();
  void worker_body();

  StrategyOptions options_;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::qorin::client_sdk
