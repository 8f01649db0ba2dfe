// Settings records of the research back ends.
//
// Plain records, built in code by position or by name (designated
// initialisers); a field without a default must be given or the code does not
// compile. Construction stores the values unchanged: no checks, no conversion.
// The strategy client and the trading node have records of their own.
#pragma once

#include <optional>
#include <string>

#include "velmora/core/required.hpp"

namespace velmora {

// The Redis server of the real-time streams.
struct RedisSetting {
  Required<std::string> url;    // connection URL
  Required<std::string> ident;  // consumer group and consumer name
};

// The SFTP server that receives warehouse exports.
struct SftpSetting {
  Required<std::string> host;
  Required<int> port;
  Required<std::string> username;
  Required<std::string> password;
  Required<std::string> home_path;  // remote working directory, created when missing
};

// The StarRocks data warehouse.
struct StarRocksSetting {
  Required<std::string> host;
  Required<int> db_port;    // MySQL-protocol port; the client uses the database "research"
  Required<int> http_port;  // HTTP port of the load endpoint
  Required<std::string> username;
  Required<std::string> password;
  std::string timezone = "Asia/Shanghai";          // carried, read by nobody
  bool force_query = false;                        // kept by the client; nothing depends on it
  std::optional<SftpSetting> sftp = std::nullopt;  // where large results are exported
  int pool_size = 1;
};

// The PostgreSQL strategy database (always the database "quant").
struct PostgresSetting {
  Required<std::string> host;
  Required<int> db_port;
  Required<std::string> username;
  Required<std::string> password;
};

// The scheduling server that receives task-status posts at "/update_task/".
struct CronServerSetting {
  Required<std::string> host;
  Required<int> port;
};

// The root record given to the facade; every back end is optional.
struct Setting {
  std::optional<RedisSetting> redis = std::nullopt;
  std::optional<StarRocksSetting> starrocks = std::nullopt;
  std::optional<PostgresSetting> postgres = std::nullopt;
  std::optional<SftpSetting> sftp = std::nullopt;  // carried; exports use StarRocksSetting::sftp
  std::optional<CronServerSetting> cron_server = std::nullopt;
  std::string timezone = "Asia/Shanghai";  // zone of the empty matrices the facade returns
};

}  // namespace velmora
