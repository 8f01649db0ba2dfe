// The alert transport: each alert becomes one plain-text message of the Feishu
// open platform to one user or group chat, with user mentions appended.
//
// The application id and secret, the user and chat tables and the service's
// address are deployment settings: the host program hands them over once with
// `configure_feishu`, and every `Feishu()` (such as the one `Logger` builds)
// starts from a copy of them.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/utils/monitor/base.hpp"

namespace spdlog::sinks {
class sink;
}

namespace velmora {

// A target or mention name. The deployment's user and chat tables list the
// names that mean something; `to` and `at` take any text.
using TARGET = std::string;

// Where and how the messaging service is reached.
struct FeishuService {
  std::string base_url = "https://open.feishu.cn";
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};  // per request
};

// The deployment's record for the transport.
struct FeishuSetting {
  std::string app_id;
  std::string app_secret;
  std::map<std::string, std::string> users;  // name -> open id; "all" -> "all" is always added
  std::map<std::string, std::string> chats;  // name -> chat id of a group chat
  FeishuService service;
};

// Sets the record that `Feishu()` copies from; call it at start-up.
void configure_feishu(FeishuSetting setting);
// A copy of the configured record; without one, empty settings whose user
// table holds only "all".
[[nodiscard]] FeishuSetting configured_feishu();

class Feishu : public Monitor {
 public:
  using Table = std::map<std::string, std::string>;

  // Fields left out take copies of the configured record's values. No I/O.
  Feishu();
  explicit Feishu(std::string to, std::vector<std::string> at = {},
                  std::optional<std::string> app_id = std::nullopt,
                  std::optional<std::string> app_secret = std::nullopt,
                  std::optional<Table> users = std::nullopt,
                  std::optional<Table> chats = std::nullopt,
                  std::optional<FeishuService> service = std::nullopt);

  Feishu& to(std::string who);
  Feishu& at(std::string who);

  // Assign these before the channel is shared between threads.
  std::string app_id;
  std::string app_secret;
  Table users;  // targets and mentions
  Table chats;  // targets only
  FeishuService service;

 protected:
  // Resolves the target (users first, then chats; otherwise ValueError
  // "Invalid user: <name>"), appends the mentions, and sends one message with a
  // new client: a tenant access token for the app, then the message itself. A
  // request the service refuses (the token's or the message's) is written to
  // the client's own log and not raised; a transport failure or time-out is
  // raised as OSError.
  void _send_msg(const std::string& msg) override;
};

// The JSON content of a text message: {"text": "..."}, non-ASCII as \u escapes.
[[nodiscard]] std::string feishu_text_content(std::string_view text);

namespace detail {
// Where the messaging client's own log goes (stderr when null); for tests.
void set_feishu_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
}  // namespace detail

}  // namespace velmora
