// Velmora: construction, the client accessors and close.
#include "velmora/velmora/velmora.hpp"

#include <string>
#include <utility>
#include <vector>

namespace velmora {

// The options parameter has been moved from by the time the body runs, so the body must read
// options_.
Velmora::Velmora(const Setting& setting, std::shared_ptr<Logger> custom_logger, Options options)
    : setting(setting), custom_logger(std::move(custom_logger)), options_(std::move(options)) {
  if (setting.starrocks) {
    // An unset std::function tests false, which selects the standard client.
    _starrocks = options_.make_starrocks ? options_.make_starrocks(*setting.starrocks)
                                         : std::make_unique<StarRocks>(*setting.starrocks);
  }
  if (setting.redis) {
    _redis = std::make_unique<RedisStream>(*setting.redis);
    // Sorted by member name, not by value: "factor:5min", "indicator:1min", "indicator:5min",
    // "NOTIFY:SBL", "predictor".
    static constexpr auto kTopics = rs_topics_by_member_name();
    _redis->ensure_group(std::vector<std::string>(kTopics.begin(), kTopics.end()));
  }
  if (setting.postgres) {
    _postgres = options_.make_postgres ? options_.make_postgres(*setting.postgres)
                                       : std::make_unique<Postgres>(*setting.postgres);
  }
}

Velmora::~Velmora() = default;

StarRocks& Velmora::starrocks() const {
  if (!_starrocks) throw VelmoraError("StarRocks is not set");
  return *_starrocks;
}

Postgres& Velmora::postgres() const {
  if (!_postgres) throw VelmoraError("Postgres is not set");
  return *_postgres;
}

// The lazy readers call this at their first item, so a missing Redis record surfaces there and not
// when the reader is made.
RedisStream& Velmora::redis() const {
  if (!_redis) throw VelmoraError("Redis is not set");
  return *_redis;
}

void Velmora::close() {
  if (_starrocks) _starrocks->close();
  if (_postgres) _postgres->close();
}

DateTime Velmora::_now() const {
  // The clock is asked anew on each call; _today() takes its date from here too.
  return options_.clock ? options_.clock() : DateTime::now();
}

}  // namespace velmora
