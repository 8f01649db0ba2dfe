// The worker: connection, login, heartbeat and the worker cycle.
#include <cerrno>
#include <string>
#include <string_view>

#include "velmora/core/uuid.hpp"
#include "velmora/qorin/client_sdk/base_strategy.hpp"
#include "velmora/qorin/client_sdk/strategy_state.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora::qorin::client_sdk {
namespace {

// Set when each socket is made: after a context shutdown setting it fails, and
// the default infinite linger would hang the close on a vanished peer. It acts
// only when the socket is closed.
constexpr int kLingerMs = 1000;

zmq::socket_t make_dealer(zmq::context_t& context) {
  zmq::socket_t socket(context, zmq::socket_type::dealer);
  socket.set(zmq::sockopt::linger, kLingerMs);
  return socket;
}

void send_frame(zmq::socket_t& socket, std::string_view bytes) {
  socket.send(zmq::const_buffer(bytes.data(), bytes.size()), zmq::send_flags::none);
}

using Handler = void (BaseStrategy::*)(const google::protobuf::Message&);

// Takes one waiting frame, if any, and hands it to `handle`, or to the log when
// it does not decode; false when nothing was waiting.
bool serve_one(BaseStrategy& strategy, zmq::socket_t& socket, Handler handle) {
  zmq::message_t frame;
  if (!socket.recv(frame, zmq::recv_flags::dontwait)) return false;
  std::unique_ptr<google::protobuf::Message> message;
  try {
    message = client_msg::deserialize(std::string_view(frame.data<char>(), frame.size()));
  } catch (const std::exception& e) {
    _log_unparsed(e);
    return true;
  }
  (strategy.*handle)(*message);
  return true;
}

}  // namespace

void BaseStrategy::assert_client_socket() const {
  if (state_->published_client.load(std::memory_order_acquire) == nullptr) throw AssertionError();
}

void BaseStrategy::_connect() {
  State& s = *state_;
  auto connection = std::make_unique<Connection>();
  connection->quote = make_dealer(connection->context);
  connection->quote.connect(std::string(setting.quote_sub_url));
  const std::string identity = uuid1();
  connection->client = make_dealer(connection->context);
  connection->client.set(zmq::sockopt::routing_id, identity);
  connection->client.connect(std::string(setting.client_dealer_url));
  connection->event = make_dealer(connection->context);
  connection->event.set(zmq::sockopt::routing_id, identity);
  connection->event.connect(std::string(setting.event_sub_url));

  std::unique_ptr<Connection> previous;
  {
    std::lock_guard lock(s.connection_mutex);
    previous = std::move(s.connection);
    s.connection = std::move(connection);
    // A stop requested meanwhile must still unblock this worker.
    if (s.stop.stop_requested()) s.connection->context.shutdown();
  }
  s.published_client.store(&s.connection->client, std::memory_order_release);
}

void BaseStrategy::_login() {
  assert_client_socket();
  logger.info(setting.user_id.get() + " 开始登录");
  client_msg::LoginReq request;
  request.set_msg_type(client_msg::MsgType::login_req);
  request.set_user_id(setting.user_id.get());
  request.set_passwd(setting.password.get());
  request.set_request_id(uuid1());
  send_frame(state_->connection->client, client_msg::serialize(request));
}

void BaseStrategy::_ping() {
  assert_client_socket();
  const double now = wall_seconds();
  if (now - _last_ping_time > 3.0) {
    client_msg::Ping ping;
    ping.set_msg_type(client_msg::MsgType::ping);
    send_frame(state_->connection->client, client_msg::serialize(ping));
    _last_ping_time = now;
  }
}

void BaseStrategy::proxy() {
  State& s = *state_;
  _connect();
  if (!s.connection || s.published_client.load() == nullptr) throw AssertionError();
  _login();
  on_start();
  {
    std::lock_guard lock(s.ready_mutex);
    s.ready = true;
  }
  s.ready_cv.notify_all();
  const std::stop_token stop = s.stop.get_token();
  while (!stop.stop_requested()) cycle();
}

BaseStrategy::SocketEvents BaseStrategy::_poll(std::chrono::milliseconds timeout) {
  if (!state_->connection) throw AssertionError();
  Connection& c = *state_->connection;
  zmq::pollitem_t items[] = {
      {c.quote.handle(), 0, ZMQ_POLLIN, 0},
      {c.event.handle(), 0, ZMQ_POLLIN, 0},
      {c.client.handle(), 0, ZMQ_POLLIN, 0},
      {nullptr, state_->queue.wake_fd(), ZMQ_POLLIN, 0},
  };
  try {
    zmq::poll(items, std::size(items), timeout);
  } catch (const zmq::error_t& e) {
    if (e.num() != EINTR) throw;  // a signal: nothing is ready this time
    return {};
  }
  return {items[0].revents, items[1].revents, items[2].revents,
          (items[3].revents & ZMQ_POLLIN) != 0};
}

void BaseStrategy::cycle() {
  if (!state_->connection) throw AssertionError();
  Connection& c = *state_->connection;
  // Registration order: quote, event, client.
  const struct {
    zmq::socket_t& socket;
    Handler handle;
  } sockets[] = {
      {c.quote, &BaseStrategy::_handle_quote_msg},
      {c.event, &BaseStrategy::_handle_event_msg},
      {c.client, &BaseStrategy::_handle_client_msg},
  };
  // While messages wait, taking one from each socket that has one is what a
  // poll would lead to, without its system calls; the full poll (with its
  // time-out and the queue's wake-up) comes when none has anything.
  bool served = false;
  for (const auto& entry : sockets) served = serve_one(*this, entry.socket, entry.handle) || served;
  if (!served) {
    const SocketEvents events = _poll(options_.poll_timeout);
    if (events.queued) state_->queue.clear_wake();
    const short revents[] = {events.quote, events.event, events.client};
    for (std::size_t i = 0; i < std::size(sockets); ++i) {
      if (revents[i] == ZMQ_POLLIN) serve_one(*this, sockets[i].socket, sockets[i].handle);
    }
  }
  drain();
  _ping();
}

void BaseStrategy::drain() {
  State& s = *state_;
  Connection& c = *s.connection;
  for (;;) {
    s.queue.take_all(s.batch);
    if (s.batch.empty()) return;
    for (const QueuedMessage& entry : s.batch) {
      if (entry.channel == ChannelType::Query) {
        send_frame(c.client, entry.bytes);
      } else if (entry.channel == ChannelType::Subscribe) {
        send_frame(c.quote, entry.bytes);
      }
    }
  }
}

}  // namespace velmora::qorin::client_sdk
