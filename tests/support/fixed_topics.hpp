// Holds the five fixed stream keys of the facade ("factor:5min",
// "indicator:1min", "indicator:5min", "NOTIFY:SBL", "predictor") on the test
// Redis for one test.
//
// A facade built with a Redis record creates consumer groups on exactly these
// keys, so tests that build one take turns: the holder waits on an exclusive
// lock of a file beside the services' env file for as long as another process
// holds it (the lock ends with the process, also if the test dies), and
// deletes the five keys on entry and on exit.
//
//   FixedTopics topics;
//   Setting setting{.redis = topics.setting()};
//   Velmora hub(setting);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmora/dbo/redis/client.hpp"
#include "velmora/setting.hpp"

namespace velmora::testing {

class FixedTopics {
 public:
  FixedTopics();
  ~FixedTopics();
  FixedTopics(const FixedTopics&) = delete;
  FixedTopics& operator=(const FixedTopics&) = delete;

  // The file whose lock the holder waits on, beside the services' env file.
  [[nodiscard]] static std::string lock_path();

  // The five keys, in the order the facade creates their groups.
  [[nodiscard]] static std::vector<std::string> keys();

  // The test Redis with an ident of this test and process.
  [[nodiscard]] RedisSetting setting() const;
  [[nodiscard]] const std::string& ident() const noexcept { return ident_; }
  [[nodiscard]] const std::string& url() const noexcept { return url_; }

  // A plain client on the test Redis, for set-up and checks.
  [[nodiscard]] redis::Client& raw() noexcept { return raw_; }
  // The names of the consumer groups of `key` (none when the key is missing).
  [[nodiscard]] std::vector<std::string> groups(std::string_view key);
  // Appends an entry whose only field is `field` without the library; returns its id.
  std::string add(std::string_view key, std::string_view data, std::string_view id = "*",
                  std::string_view field = "data");
  // The ids in the pending list of this ident on `key`, oldest first.
  [[nodiscard]] std::vector<std::string> pending(std::string_view key);

  void delete_keys();

 private:
  int lock_fd_ = -1;
  std::string url_;
  std::string ident_;
  redis::Client raw_;
};

}  // namespace velmora::testing
