// StarRocks: construction, close and the plain query road.
//
// Loading the library installs no warning filter: the SQL layer here passes on
// no driver warnings (such as "Unknown schema content: ..."), so there is
// nothing to silence.
#include "velmora/dbo/sr.hpp"

#include <utility>

#include "velmora/core/text.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {
namespace {

// The user part of the URL is percent-encoded, so any character of the
// credentials ("@", ":", "/", "%") reaches the warehouse unchanged.
std::string warehouse_url(const StarRocksSetting& setting) {
  return "starrocks://" + percent_encode(setting.username.get()) + ":" +
         percent_encode(setting.password.get()) + "@" + setting.host.get() + ":" +
         std::to_string(setting.db_port.get()) + "/research";
}

}  // namespace

StarRocks::StarRocks(StarRocksSetting setting) : StarRocks(std::move(setting), Options{}) {}

StarRocks::StarRocks(StarRocksSetting setting, Options options)
    : Database(warehouse_url(setting), DatabaseOptions{.pool_size = setting.pool_size}),
      db_url(warehouse_url(setting)),
      http_url("http://" + setting.host.get() + ":" + std::to_string(setting.http_port.get())),
      username(setting.username.get()),
      password(setting.password.get()),
      setting(setting),
      force_query(setting.force_query),
      options_(std::move(options)) {
  _default_format = ReturnFormat::dataframe;
  if (!this->setting.sftp) {
    logger.warning(
        "Querying large amounts of data may take a long time. Consider adding SFTP settings to "
        "speed up.");
  } else {
    home_path = this->setting.sftp->home_path.get();
    sftp_setting = this->setting.sftp;
  }
}

StarRocks::~StarRocks() {
  try {
    StarRocks::close();
  } catch (...) {
    // Nothing can report it here; the base destructor still releases the pool.
  }
}

void StarRocks::close() {
  if (sftp_client) {
    sftp_client->close();
    sftp_client.reset();
  }
  Database::close();
}

DateTime StarRocks::_now() const {
  return options_.clock ? options_.clock() : DateTime::now();
}

}  // namespace velmora
