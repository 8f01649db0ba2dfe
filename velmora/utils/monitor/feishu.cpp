/*
 * Turns one alert into two HTTP POSTs: the first obtains a tenant token, the second sends the
 * message with it. A process-wide record behind a mutex supplies the defaults; constructing a
 * channel copies them, so a later configure reaches only channels built afterwards, while the log
 * sink is looked up for each send. `_send_msg` resolves names against the channel's own tables
 * before any network traffic, then builds a client for that one call. A refusal ends in the
 * client's log and returns normally, so the base class still clears the alert; an exception leaves
 * it in place.
 */
#include "velmora/utils/monitor/feishu.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <nlohmann/json.hpp>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"

namespace velmora {

namespace {

constexpr std::string_view kTokenPath = "/open-apis/auth/v3/tenant_access_token/internal";
constexpr std::string_view kMessagePath = "/open-apis/im/v1/messages";

struct Configured {
  std::mutex mutex;
  FeishuSetting setting;
  std::shared_ptr<spdlog::sinks::sink> log_sink;  // null: stderr
};

// Allocated once and never destroyed, so it can still be used while other static objects are torn
// down at exit.
Configured& configured() {
  static Configured* const instance = [] {
    auto* made = new Configured();
    made->setting.users["all"] = "all";
    return made;
  }();
  return *instance;
}

std::shared_ptr<spdlog::sinks::sink> stderr_log_sink() {
  static const std::shared_ptr<spdlog::sinks::sink> sink = [] {
    auto made = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    made->set_pattern("[%Y-%m-%d %H:%M:%S.%f] [%n] [%l] %v");
    return made;
  }();
  return sink;
}

// The messaging client's own log, at INFO, apart from the process-wide logger.
std::shared_ptr<spdlog::logger> make_client_log() {
  std::shared_ptr<spdlog::sinks::sink> sink;
  {
    Configured& c = configured();
    std::lock_guard lock(c.mutex);
    sink = c.log_sink;
  }
  auto log = std::make_shared<spdlog::logger>("feishu", sink ? sink : stderr_log_sink());
  log->set_level(spdlog::level::info);
  return log;
}

struct HttpReply {
  long status = 0;
  std::string body;
  std::string log_id;  // empty when the service sent none
};

// libcurl may hand over the body in several pieces, so each is appended; returning a count other
// than the one received would abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Called once per header line; lines without a colon, such as the blank one that ends the headers,
// are passed over. Names are compared in lower case because HTTP ignores their case.
size_t collect_header(char* data, size_t size, size_t count, void* target) {
  std::string_view line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && to_lower(strip(line.substr(0, colon))) == "x-tt-logid") {
    *static_cast<std::string*>(target) = std::string(strip(line.substr(colon + 1)));
  }
  return size * count;
}

// One client per alert: it authenticates, sends and is dropped, keeping nothing.
class MessagingClient {
 public:
  MessagingClient(const FeishuService& service, const std::string& app_id,
                  const std::string& app_secret)
      : service_(service), app_id_(app_id), app_secret_(app_secret), log_(make_client_log()) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  // Sends one text message; a refusal by the service is logged, not raised.
  void create_text_message(const std::string& receive_id_type, const std::string& receive_id,
                           const std::string& content) {
    const HttpReply token_reply =
        post(std::string(kTokenPath),
             nlohmann::json{{"app_id", app_id_}, {"app_secret", app_secret_}}.dump(
                 -1, ' ', false, nlohmann::json::error_handler_t::replace),
             nullptr);
    const nlohmann::json token_body = parse(token_reply);
    if (!succeeded(token_body)) {
      log_refusal(token_body, token_reply);
      return;
    }
    const auto token = token_body.find("tenant_access_token");
    if (token == token_body.end() || !token->is_string()) {
      throw OSError("Feishu token reply without a token (HTTP " +
                    std::to_string(token_reply.status) + ")");
    }
    const std::string bearer = token->get<std::string>();
    // `content` is already JSON text and goes in as a string, so it is escaped a second time: the
    // text hi arrives here as {"text": "hi"} and leaves as "{\"text\": \"hi\"}".
    const nlohmann::json body{
        {"receive_id", receive_id}, {"msg_type", "text"}, {"content", content}};
    const HttpReply reply =
        post(std::string(kMessagePath) + "?receive_id_type=" + percent_encode(receive_id_type),
             body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), &bearer);
    const nlohmann::json answer = parse(reply);
    if (!succeeded(answer)) log_refusal(answer, reply);
  }

 private:
  // Returns whatever the service answers, a 4xx or 5xx reply included; only a failed transfer or
  // setup raises. `body` and the header list must live until the transfer ends, because curl keeps
  // pointers to them and not copies.
  HttpReply post(const std::string& path, const std::string& body, const std::string* bearer) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                               &curl_easy_cleanup);
    if (!handle) throw OSError("Feishu request failed: cannot create an HTTP handle");
    CURL* curl = handle.get();
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        &curl_slist_free_all);
    const auto add_header = [&](const std::string& line) {
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown == nullptr) throw OSError("Feishu request failed: out of memory");
      // Appending to a list that is not empty returns the same head, so ownership is released
      // first; a bare `reset` would free the list being kept. When the append fails, the old list
      // is still owned and gets freed.
      headers.release();
      headers.reset(grown);
    };
    add_header("Content-Type: application/json; charset=utf-8");
    // An empty value removes the `Expect: 100-continue` header that curl may add to larger posts,
    // and the wait for the server's go-ahead with it.
    add_header("Expect:");
    if (bearer != nullptr) add_header("Authorization: Bearer " + *bearer);

    HttpReply reply;
    char error_text[CURL_ERROR_SIZE] = {0};
    const std::string url = service_.base_url + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(service_.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(service_.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.log_id);
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
      // curl's texts name the host and the failure, never the headers or the body.
      std::string text = "Feishu request failed: ";
      text += error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
      throw OSError(text);
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
  }

  // Parsing is told not to throw: bad JSON comes back as discarded and, like an array or a bare
  // number, becomes an OSError that gives the HTTP status but not the body.
  static nlohmann::json parse(const HttpReply& reply) {
    nlohmann::json parsed = nlohmann::json::parse(reply.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      throw OSError("Feishu reply is not a JSON object (HTTP " + std::to_string(reply.status) +
                    ")");
    }
    return parsed;
  }

  // Only an integer 0 counts as success: a missing `code` or the string "0" is taken as a refusal.
  static bool succeeded(const nlohmann::json& body) {
    const auto code = body.find("code");
    return code != body.end() && code->is_number_integer() && code->get<long long>() == 0;
  }

  static std::string field_text(const nlohmann::json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) return "None";
    if (found->is_string()) return found->get<std::string>();
    return found->dump();
  }

  void log_refusal(const nlohmann::json& body, const HttpReply& reply) const {
    log_->error("send_msg failed, code: {}, msg: {}, log_id: {}", field_text(body, "code"),
                field_text(body, "msg"), reply.log_id.empty() ? "None" : reply.log_id);
  }

  // References, not copies: the `Feishu` that sends must outlive the client, and these fields must
  // not change during the send.
  const FeishuService& service_;
  const std::string& app_id_;
  const std::string& app_secret_;
  std::shared_ptr<spdlog::logger> log_;
};

}  // namespace

void configure_feishu(FeishuSetting setting) {
  // Replaces any "all" entry the caller supplied. The log sink is not part of the record and stays
  // as it was.
  setting.users["all"] = "all";
  Configured& c = configured();
  std::lock_guard lock(c.mutex);
  c.setting = std::move(setting);
}

FeishuSetting configured_feishu() {
  Configured& c = configured();
  std::lock_guard lock(c.mutex);
  return c.setting;
}

Feishu::Feishu() : Feishu(std::string()) {}

Feishu::Feishu(std::string to, std::vector<std::string> at, std::optional<std::string> app_id,
               std::optional<std::string> app_secret, std::optional<Table> users,
               std::optional<Table> chats, std::optional<FeishuService> service)
    : Monitor(std::move(to), std::move(at)) {
  // An argument counts as given even when empty: an empty string or table is kept, not replaced by
  // the default. A user table passed in does not gain the "all" entry.
  FeishuSetting defaults = configured_feishu();
  this->app_id = app_id ? std::move(*app_id) : std::move(defaults.app_id);
  this->app_secret = app_secret ? std::move(*app_secret) : std::move(defaults.app_secret);
  this->users = users ? std::move(*users) : std::move(defaults.users);
  this->chats = chats ? std::move(*chats) : std::move(defaults.chats);
  this->service = service ? std::move(*service) : std::move(defaults.service);
}

Feishu& Feishu::to(std::string who) {
  Monitor::to(std::move(who));
  return *this;
}

Feishu& Feishu::at(std::string who) {
  Monitor::at(std::move(who));
  return *this;
}

std::string feishu_text_content(std::string_view text) {
  // The dumped value brings its own quotes and escapes, so plain concatenation gives valid JSON;
  // invalid UTF-8 is replaced instead of raising.
  const std::string value = nlohmann::json(std::string(text))
                                .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "{\"text\": " + value + "}";
}

// The channel's lock is held throughout, so other threads using this channel wait for both
// requests: up to about 60 seconds with the default limit of 30 seconds on each.
void Feishu::_send_msg(const std::string& msg) {
  std::string receive_id_type;
  std::string receive_id;
  if (const auto user = users.find(_to); user != users.end()) {
    receive_id_type = "open_id";
    receive_id = user->second;
  } else if (const auto chat = chats.find(_to); chat != chats.end()) {
    receive_id_type = "chat_id";
    receive_id = chat->second;
  } else {
    throw ValueError("Invalid user: " + _to);
  }

  std::string tags;
  for (const std::string& name : _at) {
    // A mention may be a table name or an id the table already holds: with alice mapped to ou_1,
    // both "alice" and "ou_1" give a tag for ou_1. Anything else is dropped without an error,
    // unlike an unknown target.
    const std::string* id = nullptr;
    if (const auto user = users.find(name); user != users.end()) {
      id = &user->second;
    } else if (std::any_of(users.begin(), users.end(),
                           [&](const auto& entry) { return entry.second == name; })) {
      id = &name;
    }
    if (id == nullptr) continue;
    if (!tags.empty()) tags += ' ';
    tags.append("<at user_id=\"").append(*id).append("\"></at>");
  }
  const std::string text = tags.empty() ? msg : msg + " " + tags;

  MessagingClient client(service, app_id, app_secret);
  client.create_text_message(receive_id_type, receive_id, feishu_text_content(text));
}

namespace detail {

// Applies to clients built from now on; one already sending keeps the sink it started with.
void set_feishu_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  Configured& c = configured();
  std::lock_guard lock(c.mutex);
  c.log_sink = std::move(sink);
}

}  // namespace detail

}  // namespace velmora
