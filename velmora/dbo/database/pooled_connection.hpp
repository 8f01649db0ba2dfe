// A connection taken from an engine's pool, as sessions and connection scopes
// hold it. The connection and the pool are only named here; the engine
// (engine.hpp) makes and takes back what this handle owns.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace velmora::dbo {

class Connection;
class Engine;

namespace detail {
struct PoolState;
}

// Goes back to the pool when destroyed or released.
class PooledConnection {
 public:
  PooledConnection() noexcept;
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  [[nodiscard]] Connection& operator*() const noexcept { return *conn_; }
  [[nodiscard]] Connection* operator->() const noexcept { return conn_.get(); }
  [[nodiscard]] Connection* get() const noexcept { return conn_.get(); }
  explicit operator bool() const noexcept { return conn_ != nullptr; }

  // Gives the connection back to the pool now.
  void release() noexcept;

 private:
  friend class Engine;
  std::shared_ptr<detail::PoolState> pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point created_{};
  std::uint64_t generation_ = 0;
};

}  // namespace velmora::dbo
