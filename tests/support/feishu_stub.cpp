/*
 * Runs a small fake of two platform endpoints on top of HttpStub and captures the messaging
 * client's log lines. A request first meets the replies scripted for its path; only when none fits
 * does HttpStub call State::answer, which issues a token or accepts a message bearing an issued
 * one. The refuse and raw-reply methods just push onto that script. Issued tokens and the message
 * count live in State under its mutex, because server threads change them while the test reads,
 * whereas the request lists are rebuilt from HttpStub's own record on each call.
 */
#include "tests/support/feishu_stub.hpp"

#include <utility>

#include <spdlog/sinks/base_sink.h>

#include "tests/support/http_stub.hpp"

namespace velmora::testing {

namespace {

constexpr const char* kTokenPath = "/open-apis/auth/v3/tenant_access_token/internal";
constexpr const char* kMessagePath = "/open-apis/im/v1/messages";

// An empty log id leaves the X-Tt-Logid header out altogether. The path matters only for replies
// pushed onto the script, where an empty one would fit a request to either endpoint.
HttpStub::Reply reply(int status, std::string body, std::string log_id, std::string path = {}) {
  HttpStub::Reply out{.status = status,
                      .body = std::move(body),
                      .content_type = "application/json; charset=utf-8",
                      .path = std::move(path)};
  if (!log_id.empty()) out.headers.emplace_back("X-Tt-Logid", std::move(log_id));
  return out;
}

HttpStub::Reply refusal(int code, const std::string& msg, std::string log_id,
                        std::string path = {}) {
  return reply(400, nlohmann::json{{"code", code}, {"msg", msg}}.dump(), std::move(log_id),
               std::move(path));
}

FeishuStub::Request seen(const HttpStub::Request& request) {
  FeishuStub::Request out;
  out.path = request.path;
  out.receive_id_type = request.param("receive_id_type");
  out.authorization = request.header("Authorization");
  out.content_type = request.header("Content-Type");
  out.body = request.body;
  // Parsing without exceptions yields a discarded value for a malformed body. It is turned into
  // null, so a body such as "abc" later fails the is_object() test in token() instead of throwing
  // on a server thread.
  out.json = nlohmann::json::parse(request.body, nullptr, false);
  if (out.json.is_discarded()) out.json = nullptr;
  return out;
}

}  // namespace

// The handler captures `this`, so a State has to stay at one address; FeishuStub keeps it behind a
// pointer. Being declared last, `http` also starts serving only after the mutex and token list it
// answers from exist.
struct FeishuStub::State {
  State(std::string id, std::string secret)
      : app_id(std::move(id)),
        app_secret(std::move(secret)),
        http([this](const HttpStub::Request& request) { return answer(seen(request)); }) {}

  std::string app_id;
  std::string app_secret;
  mutable std::mutex mutex;
  std::vector<std::string> tokens;
  int messages_sent = 0;
  // Last, so that the server stops before what it answers from goes.
  HttpStub http;

  // What a request gets when nothing is scripted for it.
  HttpStub::Reply answer(const Request& request) {
    if (request.path == kTokenPath) return token(request);
    if (request.path == kMessagePath) return message(request);
    return reply(404, "", "");
  }

  HttpStub::Reply token(const Request& request) {
    // value() throws on JSON that is not an object, so is_object() has to be tested first.
    const bool known = request.json.is_object() && request.json.value("app_id", "") == app_id &&
                       request.json.value("app_secret", "") == app_secret;
    if (!known) return refusal(10014, "app secret invalid", "stub-token-refused");
    // The lock spans both reading the size and appending, so simultaneous requests get different
    // numbers: the first token is "t-stub-1", the second "t-stub-2".
    std::lock_guard lock(mutex);
    const std::string issued = "t-stub-" + std::to_string(tokens.size() + 1);
    tokens.push_back(issued);
    return reply(200,
                 nlohmann::json{
                     {"code", 0}, {"msg", "ok"}, {"tenant_access_token", issued}, {"expire", 7200}}
                     .dump(),
                 "stub-token-log");
  }

  HttpStub::Reply message(const Request& request) {
    std::lock_guard lock(mutex);
    bool authorised = false;
    // Any token issued so far is accepted, not just the latest; the "expire" value is only
    // reported to the client and not tracked here.
    for (const std::string& t : tokens) authorised |= request.authorization == "Bearer " + t;
    if (!authorised) {
      return refusal(99991663, "Invalid access token for authorization", "stub-auth");
    }
    // Only accepted messages raise the counter. A scripted refusal never gets here, so the first
    // success after it is still "om_stub_1".
    const std::string id = "om_stub_" + std::to_string(++messages_sent);
    return reply(
        200, nlohmann::json{{"code", 0}, {"msg", "success"}, {"data", {{"message_id", id}}}}.dump(),
        "stub-message-log");
  }
};

FeishuStub::FeishuStub()
    : app_id_("cli_0123456789abcdef"),
      app_secret_("S3cretS3cretS3cretS3cretS3cret42"),
      state_(std::make_shared<State>(app_id_, app_secret_)) {}

FeishuStub::~FeishuStub() {
  stop();
}

void FeishuStub::stop() {
  state_->http.stop();
}

std::string FeishuStub::base_url() const {
  return state_->http.base_url();
}

FeishuService FeishuStub::service() const {
  FeishuService service;
  service.base_url = base_url();
  return service;
}

void FeishuStub::refuse_next_token(int code, std::string msg, std::string log_id) {
  // The path keeps this reply for a token request: a message request that arrives first passes
  // over it and leaves it queued.
  state_->http.push_reply(refusal(code, msg, std::move(log_id), kTokenPath));
}

void FeishuStub::refuse_next_message(int code, std::string msg, std::string log_id) {
  state_->http.push_reply(refusal(code, msg, std::move(log_id), kMessagePath));
}

void FeishuStub::reply_next_message_raw(int status, std::string body) {
  state_->http.push_reply(reply(status, std::move(body), "", kMessagePath));
}

void FeishuStub::hold_messages(std::shared_future<void> release, std::promise<void>* arrived) {
  state_->http.gate(kMessagePath, std::move(release), arrived);
}

std::vector<FeishuStub::Request> FeishuStub::requests() const {
  std::vector<Request> found;
  for (const HttpStub::Request& request : state_->http.requests()) found.push_back(seen(request));
  return found;
}

std::vector<FeishuStub::Request> FeishuStub::token_requests() const {
  std::vector<Request> found;
  // requests() returns a fresh vector, so moving entries out of it leaves the stub's record
  // intact.
  for (Request& request : requests()) {
    if (request.path == kTokenPath) found.push_back(std::move(request));
  }
  return found;
}

std::vector<FeishuStub::Request> FeishuStub::message_requests() const {
  std::vector<Request> found;
  for (Request& request : requests()) {
    if (request.path == kMessagePath) found.push_back(std::move(request));
  }
  return found;
}

std::vector<std::string> FeishuStub::issued_tokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->tokens;
}

namespace {

class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  // base_sink calls this with mutex_ already held, so locking it here would deadlock; lines() is
  // called from outside and has to lock for itself. The raw payload is stored, without the
  // logger's pattern or timestamp.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const auto level = spdlog::level::to_string_view(msg.level);
    lines_.push_back(std::string(level.data(), level.size()) + ": " +
                     std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

}  // namespace

FeishuLogCapture::FeishuLogCapture() : sink_(std::make_shared<LineSink>()) {
  velmora::detail::set_feishu_log_sink(sink_);
}

FeishuLogCapture::~FeishuLogCapture() {
  velmora::detail::set_feishu_log_sink(nullptr);
}

std::vector<std::string> FeishuLogCapture::lines() const {
  // The downcast holds because the constructor stores nothing but a LineSink in sink_.
  return static_cast<LineSink&>(*sink_).lines();
}

}  // namespace velmora::testing
