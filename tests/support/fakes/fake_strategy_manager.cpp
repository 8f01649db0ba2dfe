/*
 * Serves three loopback sockets from a single thread and records what arrives on them for a test
 * to inspect. Incoming frames are decoded, answered if they came on the client socket, and then
 * appended to a shared list. Replies and a test's own sends go through one outbox, which the
 * thread flushes before each poll; an entry stays there until its peer can be reached. A mutex
 * guards the list and the outbox, one condition variable reports changes to both, and an event
 * descriptor wakes the poll when another thread adds work.
 */
#include "tests/support/fakes/fake_strategy_manager.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <zmq.hpp>
#include <zmq_addon.hpp>

#include "velmora/protos/client_msg.hpp"

namespace velmora::testing {
namespace {

namespace client_msg = velmora::client_msg;

// How long the serving thread waits before retrying sends to an unreachable peer.
constexpr std::chrono::milliseconds kRetryPoll{5};

// Binds to a port the system picks and reads the real address back into `url`. Mandatory routing
// makes a ROUTER report an unreachable peer with an error instead of dropping the frame, which
// `try_send` relies on to retry.
zmq::socket_t bound(zmq::context_t& context, zmq::socket_type type, std::string& url) {
  zmq::socket_t socket(context, type);
  socket.set(zmq::sockopt::linger, 0);
  if (type == zmq::socket_type::router) socket.set(zmq::sockopt::router_mandatory, 1);
  socket.bind("tcp://127.0.0.1:*");
  url = socket.get(zmq::sockopt::last_endpoint);
  return socket;
}

// A PAIR socket that receives the handshake events of `socket`.
zmq::socket_t handshake_monitor(zmq::context_t& context, zmq::socket_t& socket,
                                const std::string& address) {
  // ZeroMQ publishes the events on an in-process address, which the PAIR socket below must join
  // from the same context.
  if (zmq_socket_monitor(socket.handle(), address.c_str(), ZMQ_EVENT_HANDSHAKE_SUCCEEDED) != 0) {
    throw zmq::error_t();
  }
  zmq::socket_t monitor(context, zmq::socket_type::pair);
  monitor.set(zmq::sockopt::linger, 0);
  monitor.connect(address);
  return monitor;
}

// Null stands for a frame that does not decode; such a frame is still recorded with its bytes.
std::shared_ptr<const google::protobuf::Message> try_decode(std::string_view frame) {
  try {
    return client_msg::deserialize(frame);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

// Owns the sockets and their thread. Once the constructor has started the thread, other threads
// may only use the locked list and outbox, the fixed URLs and `wake`, because ZeroMQ sockets must
// not be used from two threads at once.
class FakeStrategyManager::Server {
 public:
  explicit Server(Options options) : options_(std::move(options)) {
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) throw std::runtime_error("fake strategy manager: no event descriptor");
    client_ = bound(context_, zmq::socket_type::router, client_url_);
    event_ = bound(context_, zmq::socket_type::router, event_url_);
    quote_ = bound(context_, zmq::socket_type::dealer, quote_url_);
    // The object's address and the suffixes keep the monitor names distinct. Both monitors are in
    // place before the URLs can be read from outside, so no client's handshake goes unseen.
    const std::string base =
        "inproc://fake-strategy-manager-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    event_monitor_ = handshake_monitor(context_, event_, base + "-event");
    quote_monitor_ = handshake_monitor(context_, quote_, base + "-quote");
    thread_ = std::thread([this] { serve(); });
  }

  // The flag is set before the wake-up, so the thread leaves its poll and sees it. The monitors
  // are stopped only after the join, when no other thread uses the sockets.
  ~Server() {
    stopping_.store(true);
    wake();
    thread_.join();
    zmq_socket_monitor(event_.handle(), nullptr, 0);
    zmq_socket_monitor(quote_.handle(), nullptr, 0);
    ::close(wake_fd_);
  }

  // Needs no lock, as the URLs do not change after construction.
  const std::string& url(FakeSocket socket) const {
    return socket == FakeSocket::Quote   ? quote_url_
           : socket == FakeSocket::Event ? event_url_
                                         : client_url_;
  }

  std::vector<ReceivedMessage> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // `done` runs with the mutex held, so it must not call back into the manager's members that lock
  // it, such as `received`.
  bool wait_until(const std::function<bool(const std::vector<ReceivedMessage>&)>& done,
                  std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(received_); });
  }

  // The wake-up is needed because the serving thread may be in a poll without a time limit. The
  // frame is queued first, so the woken thread finds it.
  void enqueue(FakeSocket socket, std::string frame) {
    {
      std::lock_guard lock(mutex_);
      outbox_.push_back({socket, std::move(frame)});
    }
    wake();
  }

  // Covers the automatic replies too, since they share the outbox. An entry is erased only after
  // its send succeeded.
  bool wait_sent(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return outbox_.empty(); });
  }

 private:
  // Holds no identity: the peer is looked up when the frame goes out, so a send may be queued
  // before any client has connected.
  struct Outgoing {
    FakeSocket socket;
    std::string frame;
  };

  // Adds one to the descriptor's counter. Three calls before the next read leave 3, one read
  // resets it to 0, and the following flush handles all three frames.
  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }

  void serve() {
    while (!stopping_.load()) {
      const bool waiting = !flush();
      std::array<zmq::pollitem_t, 6> items = {{
          {client_.handle(), 0, ZMQ_POLLIN, 0},
          {event_.handle(), 0, ZMQ_POLLIN, 0},
          {quote_.handle(), 0, ZMQ_POLLIN, 0},
          {event_monitor_.handle(), 0, ZMQ_POLLIN, 0},
          {quote_monitor_.handle(), 0, ZMQ_POLLIN, 0},
          {nullptr, wake_fd_, ZMQ_POLLIN, 0},
      }};
      // With frames still waiting, the poll returns after 5 ms so that they are retried; otherwise
      // it sleeps until a socket or the descriptor has something.
      zmq::poll(items, waiting ? kRetryPoll : std::chrono::milliseconds(-1));
      if (items[0].revents & ZMQ_POLLIN) receive_routed(client_, FakeSocket::Client);
      if (items[1].revents & ZMQ_POLLIN) receive_routed(event_, FakeSocket::Event);
      if (items[2].revents & ZMQ_POLLIN) {
        zmq::message_t frame;
        // A DEALER delivers no identity part, hence the empty string.
        if (quote_.recv(frame, zmq::recv_flags::dontwait)) record(FakeSocket::Quote, "", frame);
      }
      // The monitor is read first and the old flag second. The other way round, a flag already
      // true would skip the read, and the unread event would make each later poll return at once.
      // Once true, the flag stays true.
      if (items[3].revents & ZMQ_POLLIN)
        event_ready_ = take_handshake(event_monitor_) || event_ready_;
      if (items[4].revents & ZMQ_POLLIN)
        quote_ready_ = take_handshake(quote_monitor_) || quote_ready_;
      // Reading resets the counter; left alone, the descriptor would stay readable and the loop
      // would spin.
      if (items[5].revents & ZMQ_POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
      }
    }
  }

  // The first part of a monitor message starts with the 16-bit event number, copied out so that
  // the buffer's alignment does not matter.
  static bool take_handshake(zmq::socket_t& monitor) {
    std::vector<zmq::message_t> parts;
    if (!zmq::recv_multipart(monitor, std::back_inserter(parts), zmq::recv_flags::dontwait)) {
      return false;
    }
    std::uint16_t event = 0;
    if (!parts.empty() && parts[0].size() >= sizeof event)
      std::memcpy(&event, parts[0].data(), sizeof event);
    return event == ZMQ_EVENT_HANDSHAKE_SUCCEEDED;
  }

  // A ROUTER puts the sender's identity first. Each later part becomes a record of its own: {id,
  // a, b} gives two records, while an identity alone is ignored.
  void receive_routed(zmq::socket_t& socket, FakeSocket which) {
    std::vector<zmq::message_t> parts;
    if (!zmq::recv_multipart(socket, std::back_inserter(parts), zmq::recv_flags::dontwait)) return;
    if (parts.size() < 2) return;
    const std::string identity = parts[0].to_string();
    // The latest client wins. Event sends use this identity as well, so a client must present the
    // same one on both sockets.
    if (which == FakeSocket::Client) identity_ = identity;
    for (std::size_t i = 1; i < parts.size(); ++i) record(which, identity, parts[i]);
  }

  void record(FakeSocket which, const std::string& identity, const zmq::message_t& frame) {
    ReceivedMessage got;
    got.socket = which;
    got.identity = identity;
    got.frame = frame.to_string();
    got.code = protos::envelope_type_code(got.frame);
    got.message = try_decode(got.frame);
    // Answered before it is recorded, so a test that has seen the message knows the reply is
    // already queued, ahead of anything it sends next. It must also stay outside the lock below,
    // because `push` takes the same mutex.
    if (which == FakeSocket::Client && got.message != nullptr) answer(got);
    {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(got));
    }
    changed_.notify_all();
  }

  // The manager's side of the conversation; replies are queued like a test's sends.
  void answer(const ReceivedMessage& got) {
    if (got.as<client_msg::LoginReq>() != nullptr) {
      // With a script of two answers, logins 0 and 1 use its entries and the third gets
      // `after_script`. Silence uses up its turn too, but queues nothing.
      const LoginAnswer reply = logins_ < options_.login_script.size()
                                    ? options_.login_script[logins_]
                                    : options_.after_script;
      ++logins_;
      if (reply.kind == LoginAnswer::Kind::Accept || reply.kind == LoginAnswer::Kind::Refuse) {
        client_msg::LoginRsp rsp;
        rsp.set_msg_type(client_msg::MsgType::login_rsp);
        rsp.set_is_succ(reply.kind == LoginAnswer::Kind::Accept);
        rsp.set_error_msg(reply.error_msg);
        rsp.set_request_id(got.as<client_msg::LoginReq>()->request_id());
        push(FakeSocket::Client, client_msg::serialize(rsp));
      } else if (reply.kind == LoginAnswer::Kind::NotLogin) {
        client_msg::ManagerNotLogin notice;
        notice.set_msg_type(client_msg::MsgType::not_login);
        push(FakeSocket::Client, client_msg::serialize(notice));
      }
    } else if (const auto* query = got.as<client_msg::QryOrdersReq>()) {
      // Carries no orders, only the request id that lets the client match the reply.
      client_msg::QryOrdersRsp rsp;
      rsp.set_msg_type(client_msg::MsgType::qry_order_rsp);
      rsp.set_request_id(query->request_id());
      push(FakeSocket::Client, client_msg::serialize(rsp));
    } else if (const auto* query = got.as<client_msg::QrySignalKlineReq>()) {
      client_msg::QrySignalKlineRsp rsp;
      rsp.set_msg_type(client_msg::MsgType::qry_signal_kline_rsp);
      rsp.set_request_id(query->request_id());
      rsp.set_is_last(true);
      push(FakeSocket::Client, client_msg::serialize(rsp));
    } else if (const auto* order = got.as<client_msg::PlaceOrder>()) {
      client_msg::OrderEvent event;
      event.set_msg_type(client_msg::MsgType::order_event);
      // Numbered from 1. The event leaves on another socket than the order came in on, so it may
      // wait for that socket's handshake.
      event.set_msg_sequence(++order_events_);
      auto* o = event.mutable_order();
      o->set_cl_order_id(order->cl_order_id());
      o->set_instrument_id(order->instrument_id());
      o->set_strategy_id(order->strategy_id());
      o->set_order_qty(order->order_qty());
      o->set_order_price(order->order_price());
      push(FakeSocket::Event, client_msg::serialize(event));
    }
  }

  // Unlike `enqueue`, does not wake the thread: it runs on that thread, which flushes before it
  // polls again.
  void push(FakeSocket socket, std::string frame) {
    std::lock_guard lock(mutex_);
    outbox_.push_back({socket, std::move(frame)});
  }

  // Sends what can go out now, in order per socket; true when nothing waits.
  bool flush() {
    std::unique_lock lock(mutex_);
    // Indexed by the value of `FakeSocket`, so its size must cover that enum. After one failed
    // send, later frames for the same socket are held back to keep their order. With {Event a,
    // Client b, Event c} and no event peer yet, b goes out while a and c remain.
    std::array<bool, 3> blocked{};
    bool sent_any = false;
    for (auto it = outbox_.begin(); it != outbox_.end();) {
      const auto which = static_cast<std::size_t>(it->socket);
      if (!blocked[which] && try_send(*it)) {
        it = outbox_.erase(it);
        sent_any = true;
      } else {
        blocked[which] = true;
        ++it;
      }
    }
    const bool empty = outbox_.empty();
    lock.unlock();
    if (sent_any) changed_.notify_all();
    return empty;
  }

  // Called with the mutex held, so it must not wait for a peer. False leaves the entry in the
  // outbox for the next flush.
  bool try_send(const Outgoing& out) {
    const zmq::const_buffer frame(out.frame.data(), out.frame.size());
    if (out.socket == FakeSocket::Quote) {
      if (!quote_ready_) return false;
      return quote_.send(frame, zmq::send_flags::dontwait).has_value();
    }
    if (identity_.empty()) return false;
    if (out.socket == FakeSocket::Event && !event_ready_) return false;
    zmq::socket_t& socket = out.socket == FakeSocket::Event ? event_ : client_;
    try {
      // A peer not attached yet refuses the identity; the send is retried.
      if (!socket.send(zmq::buffer(identity_),
                       zmq::send_flags::sndmore | zmq::send_flags::dontwait)) {
        return false;
      }
    } catch (const zmq::error_t& e) {
      if (e.num() == EHOSTUNREACH) return false;
      throw;
    }
    // The identity part has been accepted, so the payload has to follow to complete the same
    // message.
    socket.send(frame, zmq::send_flags::none);
    return true;
  }

  Options options_;
  // Declared before the sockets so that it outlives them; destroying a context waits for its
  // sockets to close.
  zmq::context_t context_;
  zmq::socket_t client_;
  zmq::socket_t event_;
  zmq::socket_t quote_;
  zmq::socket_t event_monitor_;
  zmq::socket_t quote_monitor_;
  std::string client_url_;
  std::string event_url_;
  std::string quote_url_;
  int wake_fd_ = -1;

  // Serving thread only.
  std::string identity_;
  bool event_ready_ = false;
  bool quote_ready_ = false;
  std::size_t logins_ = 0;
  std::int64_t order_events_ = 0;

  // Guards `received_` and `outbox_`; mutable so that the const readers and waiters can lock it.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedMessage> received_;
  std::deque<Outgoing> outbox_;

  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

FakeStrategyManager::FakeStrategyManager() : FakeStrategyManager(Options{}) {}

FakeStrategyManager::FakeStrategyManager(Options options)
    : server_(std::make_unique<Server>(std::move(options))) {}

// Defined here because destroying the unique_ptr needs the complete `Server` type.
FakeStrategyManager::~FakeStrategyManager() = default;

const std::string& FakeStrategyManager::quote_url() const {
  return server_->url(FakeSocket::Quote);
}
const std::string& FakeStrategyManager::event_url() const {
  return server_->url(FakeSocket::Event);
}
const std::string& FakeStrategyManager::client_url() const {
  return server_->url(FakeSocket::Client);
}

std::vector<ReceivedMessage> FakeStrategyManager::received() const {
  return server_->received();
}

std::vector<ReceivedMessage> FakeStrategyManager::received_on(FakeSocket socket) const {
  std::vector<ReceivedMessage> out;
  // Iterates over a copy of the list, so moving entries out leaves the server's records intact.
  for (auto& got : server_->received()) {
    if (got.socket == socket) out.push_back(std::move(got));
  }
  return out;
}

bool FakeStrategyManager::wait_until(
    const std::function<bool(const std::vector<ReceivedMessage>&)>& done,
    std::chrono::milliseconds limit) const {
  return server_->wait_until(done, limit);
}

bool FakeStrategyManager::wait_for(FakeSocket socket, std::uint32_t code, std::size_t count,
                                   std::chrono::milliseconds limit) const {
  return wait_until(
      [&](const std::vector<ReceivedMessage>& got) {
        // Counts from the start, not from the last call: waiting twice for one message can be met
        // by the same message. A second one needs `count` 2.
        std::size_t n = 0;
        for (const auto& m : got) n += m.socket == socket && m.code == code ? 1 : 0;
        return n >= count;
      },
      limit);
}

void FakeStrategyManager::send(FakeSocket socket, const google::protobuf::Message& message) {
  // Serialized on the caller's thread; only the bytes are queued, so the message may change
  // afterwards.
  server_->enqueue(socket, client_msg::serialize(message));
}

void FakeStrategyManager::send_raw(FakeSocket socket, std::string frame) {
  server_->enqueue(socket, std::move(frame));
}

bool FakeStrategyManager::wait_sent(std::chrono::milliseconds limit) const {
  return server_->wait_sent(limit);
}

}  // namespace velmora::testing
