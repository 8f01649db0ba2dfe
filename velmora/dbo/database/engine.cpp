#include "velmora/dbo/database/engine.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"

namespace velmora::dbo {

using Clock = std::chrono::steady_clock;

namespace detail {

// A request waiting for a connection. Requests are served in arrival order:
// a connection given back goes to the oldest waiter, never to whoever asks next.
struct Waiter {
  std::condition_variable ready;
  std::unique_ptr<Connection> conn;  // handed over
  Clock::time_point created{};
  bool slot = false;   // leave to open a connection in a freed slot
  bool retry = false;  // the pool was disposed: ask again
  [[nodiscard]] bool served() const noexcept { return conn || slot || retry; }
};

struct PoolState {
  DatabaseUrl url;
  PoolOptions options;
  std::mutex mutex;
  struct Idle {
    std::unique_ptr<Connection> conn;
    Clock::time_point created;
  };
  std::deque<Idle> idle;
  std::deque<Waiter*> waiters;  // oldest first
  int open = 0;                 // connections of the current generation, idle or in use
  std::uint64_t generation = 0;

  [[nodiscard]] bool may_open() const noexcept {
    return options.max_overflow < 0 || open < options.pool_size + options.max_overflow;
  }
  [[nodiscard]] bool expired(Clock::time_point created) const noexcept {
    return options.pool_recycle >= 0 &&
           Clock::now() - created > std::chrono::seconds(options.pool_recycle);
  }

  // Under the lock: the oldest waiter, taken off the queue, or nullptr.
  Waiter* next_waiter() noexcept {
    if (waiters.empty()) return nullptr;
    Waiter* w = waiters.front();
    waiters.pop_front();
    return w;
  }

  // Under the lock: a slot of the current generation came free.
  void free_slot() noexcept {
    if (Waiter* w = next_waiter()) {
      w->slot = true;  // the waiter opens a connection in it
      w->ready.notify_one();
    } else {
      --open;
    }
  }

  // A connection of `generation` left the pool for good.
  void forget(std::uint64_t of_generation) {
    std::lock_guard lock(mutex);
    if (of_generation == generation) free_slot();
  }

  void checkin(std::unique_ptr<Connection> conn, Clock::time_point created,
               std::uint64_t of_generation) noexcept {
    bool keep = true;
    try {
      conn->reset();
    } catch (...) {
      keep = false;
    }
    std::unique_ptr<Connection> to_close;
    {
      std::lock_guard lock(mutex);
      if (of_generation != generation) {
        to_close = std::move(conn);
      } else if (Waiter* w = keep ? next_waiter() : nullptr) {
        w->conn = std::move(conn);
        w->created = created;
        w->ready.notify_one();
      } else if (keep && static_cast<int>(idle.size()) < options.pool_size) {
        idle.push_back({std::move(conn), created});
      } else {
        to_close = std::move(conn);
        free_slot();
      }
    }
    to_close.reset();
  }
};

}  // namespace detail

PooledConnection::PooledConnection() noexcept = default;
PooledConnection::PooledConnection(PooledConnection&& other) noexcept = default;

PooledConnection::~PooledConnection() {
  release();
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    created_ = other.created_;
    generation_ = other.generation_;
  }
  return *this;
}

void PooledConnection::release() noexcept {
  if (conn_ && pool_) pool_->checkin(std::move(conn_), created_, generation_);
  conn_.reset();
  pool_.reset();
}

Engine::Engine(DatabaseUrl url, PoolOptions options)
    : url_(std::move(url)),
      dialect_(&Dialect::named(url_.dialect)),
      options_(options),
      state_(std::make_shared<detail::PoolState>()) {
  state_->url = url_;
  state_->options = options_;
}

Engine::~Engine() {
  dispose();
}

PooledConnection Engine::connect() {
  detail::PoolState& pool = *state_;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::max(0.0, options_.pool_timeout)));
  PooledConnection out;
  out.pool_ = state_;
  // Fills `out` with a new connection in the slot it holds; the slot is given
  // back when opening fails.
  const auto open_fresh = [&]() -> PooledConnection {
    try {
      out.conn_ = open_connection(url_);
    } catch (...) {
      pool.forget(out.generation_);
      throw;
    }
    out.created_ = Clock::now();
    return std::move(out);
  };
  // A connection handed over or taken from the idle list: checked first,
  // and replaced in its slot when too old or dropped by the server.
  const auto checked = [&](std::unique_ptr<Connection> conn,
                           Clock::time_point created) -> PooledConnection {
    if (!pool.expired(created) && conn->ping()) {
      out.conn_ = std::move(conn);
      out.created_ = created;
      return std::move(out);
    }
    conn.reset();
    return open_fresh();
  };
  std::unique_lock lock(pool.mutex);
  for (;;) {
    // Nobody is waiting whenever a connection is idle or a slot is free, so
    // taking one here never overtakes an earlier request.
    if (pool.waiters.empty()) {
      if (!pool.idle.empty()) {
        detail::PoolState::Idle taken = std::move(pool.idle.front());
        pool.idle.pop_front();
        out.generation_ = pool.generation;
        lock.unlock();
        return checked(std::move(taken.conn), taken.created);
      }
      if (pool.may_open()) {
        ++pool.open;
        out.generation_ = pool.generation;
        lock.unlock();
        return open_fresh();
      }
    }
    detail::Waiter waiter;
    pool.waiters.push_back(&waiter);
    if (!waiter.ready.wait_until(lock, deadline, [&] { return waiter.served(); })) {
      std::erase(pool.waiters, &waiter);
      throw TimeoutError("no pooled connection came free within " +
                         format_float(options_.pool_timeout) + " seconds (" +
                         std::to_string(options_.pool_size) + " kept, " +
                         std::to_string(options_.max_overflow) + " overflow, all in use)");
    }
    if (waiter.retry) continue;
    out.generation_ = pool.generation;
    lock.unlock();
    if (waiter.slot) return open_fresh();
    return checked(std::move(waiter.conn), waiter.created);
  }
}

void Engine::dispose() noexcept {
  std::deque<detail::PoolState::Idle> closing;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->open = 0;
    closing.swap(state_->idle);
    // Waiters ask again, in their order, against the new generation.
    std::deque<detail::Waiter*> waiting;
    waiting.swap(state_->waiters);
    for (detail::Waiter* w : waiting) {
      w->retry = true;
      w->ready.notify_one();
    }
  }
  closing.clear();
}

int Engine::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

int Engine::waiting_requests() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->waiters.size());
}

int Engine::idle_connections() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->idle.size());
}

}  // namespace velmora::dbo
