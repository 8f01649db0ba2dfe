// The local data cache in a few lines: a factor cache over the facade lists
// its metadata keys, syncs its records and reads two factors of two
// instruments at one time point. A file missing from the data directory is
// fetched through the facade; with `update_cache` false nothing is written.
//
// The VELMORA_DEMO_* variables (see the README) point it at real servers;
// `make demo` sets them to the local ones and an empty data directory.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "velmora/core/date_time.hpp"
#include "velmora/core/table.hpp"
#include "velmora/core/text.hpp"
#include "velmora/datacache/variants.hpp"
#include "velmora/setting.hpp"
#include "velmora/velmora/velmora.hpp"

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

int env_port(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

}  // namespace

int main() try {
  // Flushed: the library's warnings go to stderr and must come after it.
  std::cout << "datacache_demo: a factor cache over an empty data directory prints the metadata "
               "keys it holds ([]: none yet), syncs them and reads two factors of two instruments "
               "at 2025-02-27 15:00 through the facade; the two WARNING lines are the library's: "
               "no SFTP export host is set, and the directory holds no cache file yet."
            << std::endl;
  const velmora::StarRocksSetting starrocks{
      .host = env_or("VELMORA_DEMO_SR_HOST", "your_starrocks_host"),
      .db_port = env_port("VELMORA_DEMO_SR_PORT", 9030),
      .http_port = env_port("VELMORA_DEMO_SR_HTTP_PORT", 8040),
      .username = env_or("VELMORA_DEMO_SR_USER", "your_username"),
      .password = env_or("VELMORA_DEMO_SR_PASSWORD", "your_password"),
      .sftp = std::nullopt,
  };
  const velmora::PostgresSetting postgres{
      .host = env_or("VELMORA_DEMO_PG_HOST", "your_postgres_host"),
      .db_port = env_port("VELMORA_DEMO_PG_PORT", 5555),
      .username = env_or("VELMORA_DEMO_PG_USER", "your_username"),
      .password = env_or("VELMORA_DEMO_PG_PASSWORD", "your_password"),
  };
  const velmora::Setting setting{.starrocks = starrocks, .postgres = postgres};
  velmora::Velmora velmora(setting);

  velmora::FactorDataCache cache(velmora, env_or("VELMORA_DEMO_DATA_DIR", "/data/sftp/factors"),
                                 "factors", /*update_cache=*/false);
  std::cout << velmora::format_list(cache.meta_db.all_keys()) << std::endl;
  cache.sync_all_meta_info();

  const std::vector<std::string> factors{
      "cashflow_side_corr_no_diff_freq5min_bar240min_rolling4800min",
      "PricePosition_Bar720m_Diff720m"};
  const std::vector<std::string> instruments{"600519.XSHG", "300059.XSHE"};
  const auto trade_time = velmora::DateTime::from_parts(2025, 2, 27, 15, 0, 0);
  std::cout << "-- read through the facade (update_cache off: nothing written to "
            << cache.get_cache_filepath(trade_time) << "):\n"
            << cache.read_factor_from_cache(trade_time, factors, instruments).to_string();
  return 0;
} catch (const std::exception& e) {
  std::cerr << "datacache_demo: " << e.what() << '\n';
  return 1;
}
