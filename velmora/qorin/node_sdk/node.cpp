/*
 * Connects the trading node to its manager over one DEALER socket and drives the loop that
 * everything else hangs on. Each turn checks the date, waits briefly for a frame, decodes at most
 * one, and either dispatches it at once or, for a PlaceOrder, parks it in order_cache_. Once both
 * start-up tables have arrived, a timed cycle stores the parked orders, synchronises with the
 * counter, calls place_order and sends the heartbeat. The loop's timers follow the injectable
 * clock, while the logged durations use the steady clock.
 */
#include "velmora/qorin/node_sdk/node.hpp"

#include <zmq.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <utility>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/protos/envelope.hpp"
#include "velmora/qorin/node_sdk/store_lookup.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora::qorin::node_sdk {

// The context is declared before the socket because members are destroyed in reverse order and a
// socket must not outlive its context. The socket starts empty and is opened in the Node
// constructor.
struct Node::Wire {
  zmq::context_t context;
  zmq::socket_t socket;
};

namespace {

// Only differences between two readings mean anything. Being monotonic, they stay correct when the
// system time is adjusted.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Members initialise in the order the class declares them, so the name, type and broker are read
// from the member setting after setting_ has been moved into it. The store takes the parameter
// trade_date_, since the member trade_date is declared after db and is not yet set at that point.
Node::Node(Date trade_date_, NodeSetting setting_, NodeClock clock)
    : wire_(std::make_unique<Wire>()),
      setting(std::move(setting_)),
      node_name(setting.node_name.get()),
      node_type(setting.node_type),
      db(trade_date_, setting.db_url),
      trade_date(trade_date_),
      broker(setting.broker.get()),
      account_position(detail::account_position_table({})),
      clock_(std::move(clock)) {
  logger.info("{} {}", trade_date.iso(), setting.repr());
  wire_->socket = zmq::socket_t(wire_->context, zmq::socket_type::dealer);
  // The high-water marks must be set before connect, because ZeroMQ applies them only to
  // connections made afterwards.
  wire_->socket.set(zmq::sockopt::rcvhwm, 100000);
  wire_->socket.set(zmq::sockopt::sndhwm, 100000);
  wire_->socket.set(zmq::sockopt::sndtimeo, 5000);
  try {
    // ZeroMQ connects in the background, so success here does not show that the manager is up. An
    // error means that the endpoint itself was not accepted.
    wire_->socket.connect(setting.node_dealer_url.get());
  } catch (const zmq::error_t& e) {
    throw OSError("cannot connect to " + setting.node_dealer_url.get() + ": " + e.what());
  }
  logger.info("Listening manager node msg on {}", setting.node_dealer_url.get());
}

Node::~Node() {
  // With libzmq's default infinite linger, closing would hang on messages
  // queued for a manager that is gone.
  try {
    wire_->socket.set(zmq::sockopt::linger, 1000);
  } catch (const zmq::error_t&) {
  }
  // The socket has to be closed first: closing the context blocks until its sockets are closed and
  // their linger time has run out, here at most one second.
  wire_->socket.close();
  wire_->context.close();
}

// ---- time ----

DateTime Node::now() const {
  return clock_.now ? clock_.now() : DateTime::now();
}

double Node::wall_seconds() const {
  return static_cast<double>(now().epoch_micros()) / 1e6;
}

// ---- sending ----

void Node::send(const google::protobuf::Message& message) {
  // ZeroMQ copies the bytes during the call, so the local frame may go out of scope afterwards.
  // With dontwait a full queue gives an empty result, turned into OSError below; other socket
  // failures are thrown as zmq::error_t.
  const std::string frame = node_msg::serialize(message);
  const auto sent =
      wire_->socket.send(zmq::const_buffer(frame.data(), frame.size()), zmq::send_flags::dontwait);
  if (!sent) throw OSError(zmq_strerror(EAGAIN));
}

// ---- readiness, login, heartbeat ----

bool Node::is_ready() {
  if (!is_instrument_ready || !is_strategy_info_ready) return false;
  if (_ready_sign) return true;
  // The flag is set before the hook runs, so an on_ready that itself calls is_ready gets true
  // instead of recursing.
  _ready_sign = true;
  on_ready();
  return true;
}

// Sent at start-up and again whenever the manager answers ManagerNotLogin, each time with a fresh
// request id.
void Node::node_login() {
  logger.info("节点登录");
  node_msg::LoginReq req;
  req.set_msg_type(node_msg::MsgType::login_req);
  req.set_node_name(node_name);
  req.set_node_type(node_type);
  req.set_request_id(uuid1());
  send(req);
}

void Node::ping() {
  node_msg::Ping msg;
  msg.set_msg_type(node_msg::MsgType::ping);
  send(msg);
}

void Node::pong() {
  node_msg::Pong msg;
  msg.set_msg_type(node_msg::MsgType::pong);
  send(msg);
}

// ---- dispatch ----

namespace {

// Matches the exact message type by comparing descriptor addresses, which makes the static_cast
// valid. Returns null for any other type, so the dispatcher can test and bind in one condition.
template <class M>
const M* as(const google::protobuf::Message& message) {
  return message.GetDescriptor() == M::descriptor() ? static_cast<const M*>(&message) : nullptr;
}

}  // namespace

// The order of the branches matters. Those above the is_ready() test work during start-up, and the
// two table responses must stay there, or the node could never become ready. Everything below
// needs the instrument and strategy tables. The test itself may fire on_ready. A Pong has an empty
// branch so that it is not logged as ignored, and a type without a branch passes silently once the
// node is ready.
void Node::handle_node_msg(const google::protobuf::Message& proto_msg) {
  const double start = steady_seconds();
  const char* label = nullptr;
  if (as<node_msg::Ping>(proto_msg) != nullptr) {
    pong();
  } else if (as<node_msg::Pong>(proto_msg) != nullptr) {
  } else if (as<node_msg::ManagerNotLogin>(proto_msg) != nullptr) {
    node_login();
  } else if (const auto* m = as<node_msg::QryInstrumentRsp>(proto_msg)) {
    on_qry_instrument_rsp(*m);
    label = "QryInstrumentRsp";
  } else if (const auto* m = as<node_msg::QryStrategyInfoRsp>(proto_msg)) {
    on_qry_strategy_info_rsp(*m);
    label = "QryStrategyInfoRsp";
  } else if (const auto* m = as<node_msg::QryOrdersReq>(proto_msg)) {
    on_qry_orders_req(*m);
    label = "QryOrdersReq";
  } else if (const auto* m = as<node_msg::CancelOrder>(proto_msg)) {
    on_cancel_order_req(*m);
    label = "CancelOrder";
  } else if (const auto* m = as<node_msg::LoginRsp>(proto_msg)) {
    if (m->is_succ()) {
      logger.info("登录成功: {}", m->node_name());
    } else {
      logger.info("登录失败: {} 原因:{} 请求ID:{}", m->node_name(), m->text(), m->request_id());
    }
  } else if (!is_ready()) {
    logger.info("尚未完成初始化, 忽略消息" + proto_msg.ShortDebugString());
  } else if (const auto* m = as<node_msg::PlaceOrder>(proto_msg)) {
    logger.info("Received PlaceOrder: " + m->ShortDebugString());
    load_order(*m);
    label = "PlaceOrder";
  } else if (const auto* m = as<node_msg::QryBrokerPosiReq>(proto_msg)) {
    on_qry_account_position_req(*m);
    label = "QryBrokerPosiReq";
  } else if (const auto* m = as<node_msg::QryBrokerFundReq>(proto_msg)) {
    on_qry_fund_req(*m);
    label = "QryBrokerFundReq";
  } else if (const auto* m = as<node_msg::QrySblListReq>(proto_msg)) {
    on_qry_sbl_list_req(*m);
    label = "QrySblListReq";
  } else if (const auto* m = as<node_msg::LockSblReq>(proto_msg)) {
    on_lock_sbl_req(*m);
    label = "LockSblReq";
  } else if (const auto* m = as<node_msg::QryLockRecordReq>(proto_msg)) {
    on_qry_lock_record_req(*m);
    label = "QryLockRecordReq";
  } else if (const auto* m = as<node_msg::QryLockPositionReq>(proto_msg)) {
    on_qry_lock_position_req(*m);
    label = "QryLockPositionReq";
  } else if (const auto* m = as<node_msg::Breakpoint>(proto_msg)) {
    on_breakpoint(*m);
    label = "Breakpoint";
  }
  // The label stays null for heartbeats, logins and ignored messages, so their cost is not logged.
  if (label != nullptr) {
    logger.info("{} cost {} ms", label, format_elapsed((steady_seconds() - start) * 1000.0, 3));
  }
}

// ---- the loop ----

void Node::run() {
  start();
  while (turn()) {
  }
}

void Node::start() {
  node_login();
  if (clock_.sleep) {
    clock_.sleep(3.0);
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  // Zero makes the first cycle due as soon as the node is ready, without waiting out the
  // three-second interval.
  ping_time_ = 0;
  qry_strategy_info_req();
  qry_instrument_req();
  is_reset_ = false;
  // Replies to the two queries are not lost here: they wait in the socket until turn() reads them.
  cache_.clear();
  order_cache_.clear();
}

// Takes at most one frame per call. The view points into the frame's own memory, so decoding has
// to finish before this function returns.
void Node::receive_one() {
  zmq::message_t frame;
  if (!wire_->socket.recv(frame, zmq::recv_flags::dontwait)) return;
  const std::string_view bytes(static_cast<const char*>(frame.data()), frame.size());
  std::unique_ptr<google::protobuf::Message> message;
  try {
    message = node_msg::deserialize(bytes);
  } catch (const Exception& e) {
    // One bad frame must not stop the day's trading.
    logger.error("dropped manager frame of type {} ({} bytes): {}",
                 protos::envelope_type_code(bytes), bytes.size(), e.what());
    return;
  }
  // Orders wait for the next run_cycle, which takes them in as one batch; other messages are
  // handled in the same turn.
  if (const auto* order = as<node_msg::PlaceOrder>(*message)) {
    order_cache_.push_back(*order);
  } else {
    cache_.push_back(std::move(message));
  }
}

bool Node::turn() {
  const Date today = now().date();
  // Checked before anything is received, so no message is handled under the wrong trade date.
  // Orders still parked at that moment are discarded unanswered.
  if (today != trade_date) {
    logger.info("发生日切退出: {} -> {}", trade_date.iso(), now().date().iso());
    order_cache_.clear();
    return false;
  }
  zmq::pollitem_t item{static_cast<void*>(wire_->socket), 0, ZMQ_POLLIN, 0};
  try {
    // The 500 ms limit keeps the timers and hooks below running when the manager is silent. With
    // frames waiting, the poll returns at once.
    zmq::poll(&item, 1, std::chrono::milliseconds(500));
  } catch (const zmq::error_t& e) {
    if (e.num() != EINTR) throw;
    item.revents = 0;  // a signal of the host's: as if the wait timed out
  }
  if ((item.revents & ZMQ_POLLIN) != 0) receive_one();
  // Handlers must not add to cache_, since growing the vector would invalidate this loop.
  for (const auto& message : cache_) handle_node_msg(*message);
  cache_.clear();
  // The interval counts from the end of the previous cycle, because run_cycle sets ping_time_
  // last. A slow cycle therefore delays the next one rather than overlapping it.
  if (wall_seconds() - ping_time_ > 3.0 && is_ready()) run_cycle();
  lock_sbl();
  const std::int64_t time_of_day = now().micros_of_day();
  // (15 * 3600 + 60) seconds is 15:01:00, and the window ends just before 16:00:00. The sequences
  // are reset once per run inside it; a node started after 16:00 does not reset them.
  constexpr std::int64_t kResetFrom = (15 * 3600 + 60) * kMicrosPerSecond;
  constexpr std::int64_t kResetTo = 16 * 3600 * kMicrosPerSecond;
  if (time_of_day > kResetFrom && time_of_day < kResetTo && !is_reset_ && is_ready()) {
    reset_msg_sequence();
    is_reset_ = true;
  }
  return true;
}

void Node::run_cycle() {
  on_timer();
  // New orders are stored before the counter is read and before place_order runs, so orders that
  // arrived since the last cycle are already in the store when place_order is called.
  load_order(order_cache_);
  order_cache_.clear();
  const double t1 = steady_seconds();
  update_account_position();
  const double t2 = steady_seconds();
  update_order();
  update_sub_order();
  update_trade_record();
  const double t3 = steady_seconds();
  update_account_asset();
  const double t4 = steady_seconds();
  place_order();
  const double t5 = steady_seconds();
  const std::string pad(16, ' ');
  // Cuts off the fraction, so a step of 1.9 seconds is logged as 1s.
  const auto whole = [](double s) { return std::to_string(static_cast<std::int64_t>(s)); };
  logger.info("\n" + pad + "update_account_position " + whole(t2 - t1) + "s\n" + pad +
              "update_order & update_trade_record " + whole(t3 - t2) + "s\n" + pad +
              "update_account_asset " + whole(t4 - t3) + "s\n" + pad + "place_order " +
              whole(t5 - t4) + "s\n" + pad);
  ping();
  ping_time_ = wall_seconds();
}

// ---- counter operations a subclass supplies ----

std::vector<AccountPosition> Node::read_account_position() {
  throw NotImplementedError();
}
std::vector<AccountAsset> Node::read_account_asset() {
  throw NotImplementedError();
}
std::vector<IntraTradingRecord> Node::read_trade_record() {
  throw NotImplementedError();
}
std::vector<IntraOrder> Node::read_orders() {
  throw NotImplementedError();
}
std::vector<IntraOrder> Node::read_sub_orders() {
  throw NotImplementedError();
}
// run_cycle calls this directly, so without an override the exception ends run in the first cycle
// that gets this far.
void Node::place_order() {
  throw NotImplementedError();
}

// ---- hooks ----

void Node::on_cancel_order_req(const node_msg::CancelOrder&) {}
// With these empty defaults the dispatcher still logs a cost for the request, but the manager gets
// no reply.
void Node::on_qry_sbl_list_req(const node_msg::QrySblListReq&) {}
void Node::on_lock_sbl_req(const node_msg::LockSblReq&) {}
void Node::on_qry_lock_record_req(const node_msg::QryLockRecordReq&) {}
void Node::on_qry_lock_position_req(const node_msg::QryLockPositionReq&) {}
void Node::lock_sbl() {}
void Node::on_ready() {}
void Node::on_timer() {}
void Node::on_sub_orders_updated() {}

}  // namespace velmora::qorin::node_sdk
