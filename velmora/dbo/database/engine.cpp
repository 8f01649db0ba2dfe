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

struct PoolState {
  DatabaseUrl url;
  PoolOptions options;
  std::mutex mutex;
  std::condition_variable returned;
  struct Idle {
    std::unique_ptr<Connection> conn;
    Clock::time_point created;
  };
  std::deque<Idle> idle;
  int open = 0;  // connections of the current generation, idle or in use
  std::uint64_t generation = 0;

  [[nodiscard]] bool may_open() const noexcept {
    return options.max_overflow < 0 || open < options.pool_size + options.max_overflow;
  }
  [[nodiscard]] bool expired(Clock::time_point created) const noexcept {
    return options.pool_recycle >= 0 &&
           Clock::now() - created > std::chrono::seconds(options.pool_recycle);
  }

  // A connection of `generation` left the pool for good.
  void forget(std::uint64_t of_generation) {
    std::lock_guard lock(mutex);
    if (of_generation == generation) --open;
    returned.notify_one();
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
      } else if (keep && static_cast<int>(idle.size()) < options.pool_size) {
        idle.push_back({std::move(conn), created});
      } else {
        --open;
        to_close = std::move(conn);
      }
      returned.notify_one();
    }
    to_close.reset();
  }
};

}  // namespace detail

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
    : url_(std::move(url)), options_(options), state_(std::make_shared<detail::PoolState>()) {
  state_->url = url_;
  state_->options = options_;
}

Engine::~Engine() {
  dispose();
}

SqlFamily Engine::family() const noexcept {
  switch (url_.driver) {
    case DriverKind::PostgreSQL:
      return SqlFamily::PostgreSQL;
    case DriverKind::MariaDB:
      return SqlFamily::MySQL;
    case DriverKind::SQLite:
      return SqlFamily::SQLite;
  }
  return SqlFamily::SQLite;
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
  std::unique_lock lock(pool.mutex);
  for (;;) {
    if (!pool.idle.empty()) {
      detail::PoolState::Idle taken = std::move(pool.idle.front());
      pool.idle.pop_front();
      out.generation_ = pool.generation;
      lock.unlock();
      if (!pool.expired(taken.created) && taken.conn->ping()) {
        out.conn_ = std::move(taken.conn);
        out.created_ = taken.created;
        return out;
      }
      // Too old, or dropped by the server: replace it in its slot.
      taken.conn.reset();
      return open_fresh();
    }
    if (pool.may_open()) {
      ++pool.open;
      out.generation_ = pool.generation;
      lock.unlock();
      return open_fresh();
    }
    if (pool.returned.wait_until(lock, deadline) == std::cv_status::timeout && pool.idle.empty() &&
        !pool.may_open()) {
      throw TimeoutError("no pooled connection came free within " +
                         format_float(options_.pool_timeout) + " seconds (" +
                         std::to_string(options_.pool_size) + " kept, " +
                         std::to_string(options_.max_overflow) + " overflow, all in use)");
    }
  }
}

void Engine::dispose() noexcept {
  std::deque<detail::PoolState::Idle> closing;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->open = 0;
    closing.swap(state_->idle);
    state_->returned.notify_all();
  }
  closing.clear();
}

int Engine::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

int Engine::idle_connections() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->idle.size());
}

}  // namespace velmora::dbo
