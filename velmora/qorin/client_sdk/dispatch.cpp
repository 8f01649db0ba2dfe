// Inbound dispatch: each socket's own table of message classes, and the log of
// messages that do not decode.
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "velmora/qorin/client_sdk/base_strategy.hpp"
#include "velmora/qorin/client_sdk/strategy_state.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora::qorin::client_sdk {
namespace {

// The message as class M when it is one, else null. The registry maps each code
// to one class and no class derives from another, so a descriptor compare is
// the whole test.
template <class M>
const M* as(const google::protobuf::Message& message,
            const google::protobuf::Descriptor* descriptor) {
  // Both sides are descriptor pointers, so the test is one pointer compare with no RTTI. The
  // result points into `message` and lives no longer than it does.
  return descriptor == M::descriptor() ? static_cast<const M*>(&message) : nullptr;
}

}  // namespace

// Sorts failures by the text of the exception: one whose text contains "not registered" counts as
// an unknown type code, and anything else is logged on each call. A change to that wording where
// it is thrown would turn the one-time warning into a repeated error.
void _log_unparsed(const std::exception& exc) {
  const std::string message = exc.what();
  if (message.find("not registered") == std::string::npos) {
    logger.error("QORIN 消息解析失败: {}", message);
    return;
  }
  // Shared by every client of the process, each on its own worker.
  static std::mutex unknown_mutex;
  // Keyed by the whole text, so two texts that differ in one digit are each warned about once.
  // Entries are never removed, so the set grows with the number of distinct texts.
  static std::set<std::string> _unknown_messages;
  {
    // The lock covers only the insert. The warning is written after it is released, so a slow log
    // does not hold up other workers. For a text already present `insert` returns false and the
    // call ends silently.
    std::lock_guard lock(unknown_mutex);
    if (!_unknown_messages.insert(message).second) return;
  }
  logger.warning("忽略未注册的 QORIN 消息: {}", message);
}

// The table for the client socket: at most one branch matches, and a class without a branch is
// dropped silently. An override replaces the whole table, login handling included, unless it calls
// this one.
void BaseStrategy::_handle_client_msg(const google::protobuf::Message& proto_msg) {
  const google::protobuf::Descriptor* d = proto_msg.GetDescriptor();
  // Login replies have no callback. A refusal is logged and thrown; if it leaves `proxy`,
  // `worker_body` keeps it as the worker's error, unless a stop was requested, and the loop in
  // `run` ends.
  if (const auto* rsp = as<client_msg::LoginRsp>(proto_msg, d)) {
    if (rsp->is_succ()) {
      logger.info("登录成功");
      return;
    }
    const std::string text = "登录失败: " + rsp->error_msg();
    logger.error(text);
    throw StrategyError(text);
  }
  // The strategy gets no callback for this. The branch itself only calls `_login`; it puts no
  // earlier request back on the queue.
  if (as<client_msg::ManagerNotLogin>(proto_msg, d)) {
    logger.info("未登录重新连接");
    _login();
  } else if (const auto* m = as<client_msg::QryStrategyInfoRsp>(proto_msg, d)) {
    // Here and in the branches below, the callback receives a reference into the caller's message.
    // A strategy that needs the data later, or in `calc` on the other thread, must copy it.
    on_qry_strategy_info_rsp(*m);
  } else if (const auto* m = as<client_msg::QryInstrumentRsp>(proto_msg, d)) {
    on_qry_instrument_rsp(*m);
  } else if (const auto* m = as<client_msg::TradeConfirm>(proto_msg, d)) {
    on_trade_confirm(*m);
  } else if (const auto* m = as<client_msg::PlaceBatchOrderRsp>(proto_msg, d)) {
    on_place_batch_order_rsp(*m);
  } else if (const auto* m = as<client_msg::OrderReject>(proto_msg, d)) {
    on_order_reject(*m);
  } else if (const auto* m = as<client_msg::QryTradesRsp>(proto_msg, d)) {
    on_qry_trade_rsp(*m);
  } else if (const auto* m = as<client_msg::QryOrdersRsp>(proto_msg, d)) {
    on_qry_order_rsp(*m);
  } else if (const auto* m = as<client_msg::QryBookStatRsp>(proto_msg, d)) {
    on_qry_book_stat_rsp(*m);
  } else if (const auto* m = as<client_msg::QrySignalKlineRsp>(proto_msg, d)) {
    on_qry_signal_kline_rsp(*m);
  } else if (const auto* m = as<client_msg::QryStrategyPositionRsp>(proto_msg, d)) {
    on_qry_strategy_posi_rsp(*m);
  } else if (const auto* m = as<client_msg::CancelReject>(proto_msg, d)) {
    on_cancel_reject(*m);
  } else if (const auto* m = as<client_msg::CancelPendingConfirm>(proto_msg, d)) {
    on_cancel_pending_confirm(*m);
  } else if (const auto* m = as<client_msg::CancelConfirm>(proto_msg, d)) {
    on_cancel_confirm(*m);
  } else if (const auto* m = as<client_msg::BookTradeRsp>(proto_msg, d)) {
    on_book_trade_rsp(*m);
  } else if (const auto* m = as<client_msg::QryLockRecordRsp>(proto_msg, d)) {
    on_qry_lock_record_rsp(*m);
  } else if (const auto* m = as<client_msg::QryBrokerPosiRsp>(proto_msg, d)) {
    on_qry_broker_posi_rsp(*m);
  } else if (const auto* m = as<client_msg::QrySblListRsp>(proto_msg, d)) {
    on_qry_sbl_list_rsp(*m);
  } else if (const auto* m = as<client_msg::QryBrokerFundRsp>(proto_msg, d)) {
    on_qry_broker_fund_rsp(*m);
  } else if (const auto* m = as<client_msg::LockSblRsp>(proto_msg, d)) {
    on_lock_sbl_rsp(*m);
  } else if (const auto* m = as<client_msg::QryLockPositionRsp>(proto_msg, d)) {
    on_qry_lock_position_rsp(*m);
  } else if (const auto* m = as<client_msg::UpdateStrategyParamsRsp>(proto_msg, d)) {
    on_update_strategy_params_rsp(*m);
  } else if (const auto* m = as<client_msg::StrategyControlRsp>(proto_msg, d)) {
    on_strategy_control_rsp(*m);
  } else if (const auto* m = as<client_msg::QryStrategyStatRsp>(proto_msg, d)) {
    on_qry_strategy_stat_rsp(*m);
  } else if (const auto* m = as<client_msg::QryBasketOrderRsp>(proto_msg, d)) {
    on_qry_basket_order_rsp(*m);
  } else if (const auto* m = as<client_msg::QryBasketOrderStatRsp>(proto_msg, d)) {
    on_qry_basket_order_stat_rsp(*m);
  }
}

// The assertion comes before the class is looked at, so it covers snapshots and quote replies too,
// although only the Ping branch uses the client socket.
void BaseStrategy::_handle_quote_msg(const google::protobuf::Message& proto_msg) {
  assert_client_socket();
  const google::protobuf::Descriptor* d = proto_msg.GetDescriptor();
  if (as<client_msg::MDSnapshot>(proto_msg, d)) {
    // Passed on through a second virtual, so a derived class can take over snapshots without
    // replacing the rest of this table.
    _handle_snapshot_msg(proto_msg);
  } else if (const auto* m = as<client_msg::QryQuoteRsp>(proto_msg, d)) {
    on_qry_quote_rsp(*m);
  } else if (as<client_msg::Ping>(proto_msg, d)) {
    // Answered on the client socket; the heartbeat clock is the client's own.
    client_msg::Pong pong;
    pong.set_msg_type(client_msg::MsgType::pong);
    const std::string bytes = client_msg::serialize(pong);
    // Sent straight on the socket, past the outgoing queue. That works because handlers run on the
    // worker, which owns the sockets; a ZeroMQ socket must not be used from several threads at
    // once. The plain `serialize` is enough, as no text field was set.
    state_->send(state_->connection->client, bytes);
  }
}

// These callbacks run inside the worker's cycle, before it drains the queue and sends the
// heartbeat, so a slow `on_order` delays both.
void BaseStrategy::_handle_event_msg(const google::protobuf::Message& proto_msg) {
  const google::protobuf::Descriptor* d = proto_msg.GetDescriptor();
  if (const auto* m = as<client_msg::OrderEvent>(proto_msg, d)) {
    on_order(*m);
  } else if (const auto* m = as<client_msg::StrategyStatEvent>(proto_msg, d)) {
    on_strategy_stat(*m);
  } else if (const auto* m = as<client_msg::BasketOrderEvent>(proto_msg, d)) {
    on_basket_order_event(*m);
  }
  // OptionStrategyStatEvent and every other class: nothing.
}

// Tests the class again because the parameter is a plain Message and a derived class may call this
// with another one, which is then ignored.
void BaseStrategy::_handle_snapshot_msg(const google::protobuf::Message& msg) {
  if (const auto* snapshot = as<client_msg::MDSnapshot>(msg, msg.GetDescriptor())) {
    on_snapshot(*snapshot);
  }
}

}  // namespace velmora::qorin::client_sdk
