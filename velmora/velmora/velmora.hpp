// Velmora: the one object through which a research program reaches the
// warehouse (StarRocks), the strategy database (PostgreSQL) and the real-time
// Redis streams.
//
//   velmora::Setting setting{.starrocks = ..., .redis = ...};
//   velmora::Velmora hub(setting);
//   velmora::Table bars = hub.get_kline("1min", {"600519.XSHG"});
//   for (auto& matrix : hub.read_factor_matrix({.block = 2000})) use(matrix);
//   hub.close();
//
// Construction builds one client per back-end record that is present, in this
// order: the warehouse client, the stream client (creating the consumer group
// `ident` on every RsTopic topic in one `ensure_group` call), the
// strategy-database client. Nothing is caught: a failure leaves the
// construction with that client's own error. No connection is opened other
// than the group creation.
//
// Ownership: the facade owns its clients for its whole life. `setting` is held
// by reference and must outlive the facade (temporaries are refused); changes
// made to it later are seen. The logger is shared with the host.
//
// Threads: the facade takes no locks of its own; its clients are used as their
// own headers allow (the warehouse and database clients by one thread at a
// time). Neither copyable nor movable.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "velmora/core/date_time.hpp"
#include "velmora/dbo/pg.hpp"
#include "velmora/dbo/redis_stream.hpp"
#include "velmora/dbo/sr.hpp"
#include "velmora/setting.hpp"
#include "velmora/utils/logger.hpp"
#include "velmora/velmora/bar_data_matrix.hpp"
#include "velmora/velmora/errors.hpp"
#include "velmora/velmora/rs_topic.hpp"

namespace velmora {

class Calendar;

// What the facade takes from its surroundings; every member may stay unset.
struct VelmoraOptions {
  // Build the warehouse and strategy-database clients (tests hand in
  // stand-ins). Unset: StarRocks and Postgres from their records.
  std::function<std::unique_ptr<StarRocks>(const StarRocksSetting&)> make_starrocks;
  std::function<std::unique_ptr<Postgres>(const PostgresSetting&)> make_postgres;
  // The local wall clock (naive). Unset: DateTime::now().
  std::function<DateTime()> clock;
  // The alert target of failed task posts: a chat group or user the logger's
  // alert channel knows. A deployment value; empty unless set.
  std::string send_error_to;
  // How long a task post may take.
  std::chrono::milliseconds task_timeout{5000};
};

class Velmora {
 public:
  using Options = VelmoraOptions;

  explicit Velmora(const Setting& setting, std::shared_ptr<Logger> custom_logger = nullptr,
                   Options options = {});
  // The facade keeps a reference to the setting: a temporary would not outlive it.
  Velmora(Setting&&, std::shared_ptr<Logger> = nullptr, Options = {}) = delete;
  Velmora(const Setting&&, std::shared_ptr<Logger> = nullptr, Options = {}) = delete;
  virtual ~Velmora();
  Velmora(const Velmora&) = delete;
  Velmora& operator=(const Velmora&) = delete;

  // ---- clients ----

  // The held client; VelmoraError "StarRocks is not set", "Postgres is not
  // set" or "Redis is not set" when its record was absent. The same object on
  // every call; nothing is checked or connected.
  [[nodiscard]] StarRocks& starrocks() const;
  [[nodiscard]] Postgres& postgres() const;
  [[nodiscard]] RedisStream& redis() const;

  // Closes the warehouse client, then the strategy-database client, each only
  // if held; a failure of the first leaves at once. The stream client stays
  // open until the facade is destroyed; the clients stay held and usable.
  void close();

  // ---- trading calendar and matrix builders ----

  // ---- state ----

  const Setting& setting;
  // The logger failures are reported through; null stands for the process-wide `logger`.
  std::shared_ptr<Logger> custom_logger;

 protected:
  [[nodiscard]] const Options& options() const noexcept { return options_; }
  // The injected clock, or the machine's (naive local time).
  [[nodiscard]] DateTime _now() const;

 private:
  Options options_;
  std::unique_ptr<StarRocks> _starrocks;
  std::unique_ptr<RedisStream> _redis;
  std::unique_ptr<Postgres> _postgres;

  // ---- trading calendar: its lock and the calendar built on first use ----
};

}  // namespace velmora
