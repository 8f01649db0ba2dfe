// The worker: connection, login, heartbeat and the worker cycle.
#include <poll.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include "velmora/core/uuid.hpp"
#include "velmora/qorin/client_sdk/base_strategy.hpp"
#include "velmora/qorin/client_sdk/encode.hpp"
#include "velmora/qorin/client_sdk/strategy_state.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora::qorin::client_sdk {
namespace {

zmq::socket_t make_dealer(zmq::context_t& context) {
  zmq::socket_t socket(context, zmq::socket_type::dealer);
  socket.set(zmq::sockopt::linger, static_cast<int>(kLinger.count()));
  return socket;
}

// Ends a worker whose last sends a stop has given up on.
struct SendsAbandoned {};

using Handler = void (BaseStrategy::*)(const google::protobuf::Message&);

// Decodes one received frame and hands it to `handle`, or to the log when it
// does not decode.
void dispatch(BaseStrategy& strategy, const zmq::message_t& frame, Handler handle) {
  std::unique_ptr<google::protobuf::Message> message;
  try {
    message = client_msg::deserialize(std::string_view(frame.data<char>(), frame.size()));
  } catch (const std::exception& e) {
    _log_unparsed(e);
    return;
  }
  (strategy.*handle)(*message);
}

}  // namespace

void BaseStrategy::State::send(zmq::socket_t& socket, std::string_view bytes) {
  connection->may_have_frame[&socket == &connection->quote ? 0 : 2] = true;
  const zmq::const_buffer frame(bytes.data(), bytes.size());
  while (!socket.send(frame, zmq::send_flags::dontwait)) {
    std::chrono::milliseconds wait{-1};
    if (stop.stop_requested()) {
      const auto now = std::chrono::steady_clock::now();
      if (!give_up_at) give_up_at = now + kLinger;
      if (now >= *give_up_at) {
        for (zmq::socket_t* s : {&connection->quote, &connection->client, &connection->event}) {
          s->set(zmq::sockopt::linger, 0);
        }
        throw SendsAbandoned{};
      }
      wait = std::chrono::ceil<std::chrono::milliseconds>(*give_up_at - now);
    }
    // Room on the socket, or the queue's signal, which a stop also gives.
    zmq::pollitem_t items[] = {{socket.handle(), 0, ZMQ_POLLOUT, 0},
                               {nullptr, queue.wake_fd(), ZMQ_POLLIN, 0}};
    try {
      zmq::poll(items, std::size(items), wait);
    } catch (const zmq::error_t& e) {
      if (e.num() != EINTR) throw;
    }
    if (items[1].revents & ZMQ_POLLIN) queue.clear_wake();  // the drain takes what it announced
  }
}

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
  connection->fds = {connection->quote.get(zmq::sockopt::fd),
                     connection->event.get(zmq::sockopt::fd),
                     connection->client.get(zmq::sockopt::fd)};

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
  state_->send(state_->connection->client, encode(request));
}

void BaseStrategy::_ping() {
  assert_client_socket();
  const double now = wall_seconds();
  if (now - _last_ping_time > 3.0) {
    client_msg::Ping ping;
    ping.set_msg_type(client_msg::MsgType::ping);
    state_->send(state_->connection->client, client_msg::serialize(ping));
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
  // What was queued before the stop still leaves; a context shut down by the
  // stop ends this at once.
  drain();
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
    c.may_have_frame = {true, true, true};
    return {};
  }
  // The readiness query took in each socket's notices.
  for (std::size_t i = 0; i < c.may_have_frame.size(); ++i) {
    c.may_have_frame[i] = (items[i].revents & ZMQ_POLLIN) != 0;
  }
  return {items[0].revents, items[1].revents, items[2].revents,
          (items[3].revents & ZMQ_POLLIN) != 0};
}

void BaseStrategy::cycle() {
  if (!state_->connection) throw AssertionError();
  Connection& c = *state_->connection;
  // Registration order: quote, event, client.
  zmq::socket_t* const sockets[] = {&c.quote, &c.event, &c.client};
  constexpr Handler handlers[] = {&BaseStrategy::_handle_quote_msg,
                                  &BaseStrategy::_handle_event_msg,
                                  &BaseStrategy::_handle_client_msg};
  // The sockets served are those readable when the cycle begins, in the order
  // of registration: one frame is taken from each before any handler runs, so
  // a slow handler cannot let a later arrival overtake an earlier one. A
  // socket that last had a frame is simply tried; the others are asked through
  // their descriptors, all in one system call, because a receive that finds
  // nothing costs two. The full poll (with its time-out and the queue's
  // wake-up) comes when no socket has anything.
  std::array<bool, std::size(sockets)> tried = c.may_have_frame;
  pollfd quiet[std::size(sockets)];
  std::size_t quiet_slot[std::size(sockets)];
  nfds_t n_quiet = 0;
  for (std::size_t i = 0; i < std::size(sockets); ++i) {
    if (!tried[i]) {
      quiet[n_quiet] = {c.fds[i], POLLIN, 0};
      quiet_slot[n_quiet++] = i;
    }
  }
  if (n_quiet > 0 && ::poll(quiet, n_quiet, 0) > 0) {
    for (nfds_t k = 0; k < n_quiet; ++k) {
      if ((quiet[k].revents & POLLIN) != 0) tried[quiet_slot[k]] = true;
    }
  }
  zmq::message_t frames[std::size(sockets)];
  bool taken[std::size(sockets)] = {};
  bool any = false;
  for (std::size_t i = 0; i < std::size(sockets); ++i) {
    if (!tried[i]) continue;
    taken[i] = sockets[i]->recv(frames[i], zmq::recv_flags::dontwait).has_value();
    c.may_have_frame[i] = taken[i];
    any = any || taken[i];
  }
  if (!any) {
    const SocketEvents events = _poll(options_.poll_timeout);
    if (events.queued) state_->queue.clear_wake();
    const short revents[] = {events.quote, events.event, events.client};
    for (std::size_t i = 0; i < std::size(sockets); ++i) {
      if (revents[i] == ZMQ_POLLIN) {
        taken[i] = sockets[i]->recv(frames[i], zmq::recv_flags::dontwait).has_value();
        c.may_have_frame[i] = taken[i];
      }
    }
  }
  for (std::size_t i = 0; i < std::size(sockets); ++i) {
    if (taken[i]) dispatch(*this, frames[i], handlers[i]);
  }
  drain();
  _ping();
}

void BaseStrategy::drain() {
  State& s = *state_;
  Connection& c = *s.connection;
  // Sent entries are given back to the bound in steps, not one by one: the
  // producers read the count on every put, and a write per frame would bounce
  // its cache line between them and the worker.
  constexpr std::size_t kReleaseStep = 256;
  for (;;) {
    s.queue.take_all(s.batch);
    if (s.batch.empty()) return;
    std::size_t next = 0;
    std::size_t released = 0;
    try {
      for (; next < s.batch.size(); ++next) {
        const QueuedMessage& entry = s.batch[next];
        if (entry.channel == ChannelType::Query) {
          s.send(c.client, entry.bytes);
        } else if (entry.channel == ChannelType::Subscribe) {
          s.send(c.quote, entry.bytes);
        }
        if (next + 1 - released == kReleaseStep) {
          s.queue.sent(kReleaseStep);
          released = next + 1;
        }
      }
      s.queue.sent(next - released);
    } catch (...) {
      // A send cut short by a stop: the rest wait for the next worker.
      s.queue.sent(next - released);
      s.queue.put_back(s.batch, next);
      throw;
    }
  }
}

}  // namespace velmora::qorin::client_sdk
