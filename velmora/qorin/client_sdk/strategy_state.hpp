// The state behind BaseStrategy: the queue, the topic set, the worker thread
// and its ZeroMQ sockets. Internal to the client; the only file that holds
// ZeroMQ types.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <zmq.hpp>

#include "velmora/qorin/client_sdk/base_strategy.hpp"
#include "velmora/qorin/client_sdk/outgoing_queue.hpp"

namespace velmora::qorin::client_sdk {

// Set on each socket when it is made: after a context shutdown setting it
// fails, and the default infinite linger would hang the close on a vanished
// peer. It is also how long a stop waits for the worker's last sends.
inline constexpr std::chrono::milliseconds kLinger{1000};

// The context and the three sockets of one `_connect`; closed together.
struct Connection {
  zmq::context_t context;
  zmq::socket_t quote;
  zmq::socket_t client;
  zmq::socket_t event;

  // Per socket, in the order of registration (quote, event, client): its
  // descriptor (ZMQ_FD), and whether a receive may find a frame although the
  // descriptor has not signalled. A receive that found nothing has taken in
  // every notice the socket had, so from then on a new frame signals the
  // descriptor; anything else that takes in notices (a send, a readiness
  // query) sets the flag again.
  std::array<int, 3> fds{-1, -1, -1};
  std::array<bool, 3> may_have_frame{true, true, true};
};

struct BaseStrategy::State {
  OutgoingQueue queue;

  mutable std::mutex topic_mutex;
  std::set<std::pair<int, std::string>> topics;

  // One-shot: set once the worker has connected, logged in and run on_start.
  std::mutex ready_mutex;
  std::condition_variable ready_cv;
  bool ready = false;

  // The worker thread; `alive` is cleared (and `ended_cv` notified) as it ends.
  std::thread thread;
  std::atomic<std::thread::id> worker_id{};
  std::stop_source stop;
  std::atomic<bool> alive{false};
  mutable std::mutex end_mutex;
  std::condition_variable ended_cv;
  std::exception_ptr error;

  // The worker's drain buffer, kept to reuse its storage.
  std::deque<QueuedMessage> batch;

  // Owned by the worker; other threads only test `published_client` for
  // existence, which becomes non-null once the socket is fully made. The mutex
  // covers replacing `connection` against the destructor shutting it down.
  std::mutex connection_mutex;
  std::unique_ptr<Connection> connection;
  std::atomic<const zmq::socket_t*> published_client{nullptr};

  // Worker only: when a stop was first seen while a send waited for room.
  std::optional<std::chrono::steady_clock::time_point> give_up_at;

  // Worker only: sends one frame, waiting while `socket`'s queue is full, as a
  // plain send would. Once a stop is requested the wait lasts at most the
  // sockets' linger: what has not left by then will not, so the sockets are
  // closed without lingering on it and the worker ends.
  void send(zmq::socket_t& socket, std::string_view bytes);

  // Makes every blocked send and receive of the worker fail at once.
  void shut_down_connection() {
    std::lock_guard lock(connection_mutex);
    if (connection) connection->context.shutdown();
  }
};

}  // namespace velmora::qorin::client_sdk
