// The pooled engine of one database URL.
//
// The pool keeps up to `pool_size` idle connections for reuse and opens up to
// `max_overflow` more when they are all in use (a negative overflow means no
// limit); an overflow connection is closed when it comes back while
// `pool_size` connections are already idle. A request while every allowed
// connection is in use waits up to `pool_timeout` seconds, then throws
// TimeoutError. Waiting requests are served in arrival order: a connection
// given back (or a slot freed) goes to the one that has waited longest. Every connection handed out
// has just passed a liveness round trip, and one opened more than `pool_recycle` seconds ago
// (negative: never) is replaced first; a connection that fails the check is replaced by a new one.
// Connections run in autocommit mode; one that comes back is rolled back and reset, and one that
// cannot be reset is closed.
//
// `dispose` closes the idle connections at once and those in use when they
// come back; the engine stays usable and opens new connections afterwards.
// Construction opens nothing. Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "velmora/dbo/database/drivers/driver.hpp"
#include "velmora/dbo/database/pooled_connection.hpp"
#include "velmora/dbo/database/url.hpp"

namespace velmora::dbo {

struct PoolOptions {
  int pool_size = 1;
  int max_overflow = 10;
  double pool_timeout = 30;  // seconds
  int pool_recycle = 3600;   // seconds
};

class Engine {
 public:
  Engine(DatabaseUrl url, PoolOptions options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Takes a connection from the pool (see the file comment).
  [[nodiscard]] PooledConnection connect();
  void dispose() noexcept;

  [[nodiscard]] const std::string& dialect_name() const noexcept { return url_.dialect; }
  // The dialect of the URL, chosen once.
  [[nodiscard]] const Dialect& dialect() const noexcept { return *dialect_; }
  [[nodiscard]] SqlFamily family() const noexcept { return dialect_->family(); }
  [[nodiscard]] const std::string& redacted_url() const noexcept { return url_.redacted; }
  [[nodiscard]] const PoolOptions& options() const noexcept { return options_; }

  // Connections of the current pool: open in total, and idle in it.
  [[nodiscard]] int open_connections() const;
  [[nodiscard]] int idle_connections() const;
  // Requests waiting for a connection now.
  [[nodiscard]] int waiting_requests() const;

 private:
  DatabaseUrl url_;
  const Dialect* dialect_;
  PoolOptions options_;
  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace velmora::dbo
