// A first look at velmora: builds the research settings records from the
// local test servers' environment (as `make demo` provides it) and prints
// them. It connects to nothing.
#include <cstdlib>
#include <iostream>
#include <string>

#include "velmora/setting.hpp"

namespace {

// The fallback covers only an unset variable. One that is set but empty comes back as an empty
// string, so an exported empty REDIS_URL replaces the default URL.
std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Follows the same rule as `env_or`, then converts with `atoi`: text with no leading digits gives
// 0, not the fallback, and "5432x" gives 5432. The range is not checked.
int env_port(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}

}  // namespace

int main() {
  // The fields are positional, so their order here must follow the struct: host, port, user,
  // password, home path. The record is named because it is used twice, inside the warehouse
  // settings and directly in the printout.
  const velmora::SftpSetting exports{env_or("SFTP_HOST", "127.0.0.1"), env_port("SFTP_PORT", 22),
                                     env_or("SFTP_USER", "research"), env_or("SFTP_PASSWORD", ""),
                                     env_or("SFTP_HOME", "/data/exports")};
  // The printout below reads `redis`, `starrocks` and `postgres` through `->`, so all three must
  // be filled here. Fields left out, such as `pool_size` and `timezone`, print whatever the
  // structs default to.
  const velmora::Setting setting{
      .redis = velmora::RedisSetting{env_or("REDIS_URL", "redis://127.0.0.1:6379/0"), "quickstart"},
      .starrocks = velmora::StarRocksSetting{.host = env_or("MYSQL_HOST", "127.0.0.1"),
                                             .db_port = env_port("MYSQL_PORT", 9030),
                                             .http_port = 8030,
                                             .username = env_or("MYSQL_USER", "research"),
                                             .password = env_or("MYSQL_PASSWORD", ""),
                                             .sftp = exports},
      .postgres =
          velmora::PostgresSetting{env_or("PG_HOST", "127.0.0.1"), env_port("PG_PORT", 5432),
                                   env_or("PG_USER", "quant"), env_or("PG_PASSWORD", "")},
  };

  // Passwords are never printed.
  std::cout << "velmora research settings\n"
            << "  warehouse  " << setting.starrocks->host << ':' << setting.starrocks->db_port
            << " (database research, pool of " << setting.starrocks->pool_size << ")\n"
            << "  exports    sftp://" << exports.username << '@' << exports.host << ':'
            << exports.port << exports.home_path << '\n'
            << "  streams    consumer group '" << setting.redis->ident << "'\n"
            << "  strategy   postgresql://" << setting.postgres->host << ':'
            << setting.postgres->db_port << "/quant\n"
            << "  time zone  " << setting.timezone << '\n'
            << "Built from the environment (defaults where a variable is unset); nothing was "
               "connected, and no password is shown.\n";
  return 0;
}
