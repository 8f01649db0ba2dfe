// An HTTP server on 127.0.0.1 (a port of its own, chosen by the system),
// serving on a thread of its own, behind the stand-ins of the HTTP services.
//
// It records every request (method, target, path, query, headers, body) and
// answers each one with the first scripted reply meant for its path, in order;
// with none left, with what `otherwise` makes of the request. A reply may be
// held, and a path gated: the request then waits until the test releases it
// (or the server stops), so that a client's time-out can be met without
// sleeping.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::testing {

class HttpStub {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  struct Request {
    std::string method;
    std::string target;  // as sent: percent-encoded, with the query
    std::string path;    // decoded, without the query
    Fields params;       // the query's parameters, decoded
    Fields headers;      // sorted by name: the order sent is not visible here
    std::string body;
    bool body_received = false;
    // The first value of a header (names compare without regard to case), or "".
    [[nodiscard]] std::string header(std::string_view name) const;
    [[nodiscard]] bool has_header(std::string_view name) const;
    // How often a header was sent.
    [[nodiscard]] std::size_t header_count(std::string_view name) const;
    // The first value of a query parameter, or "".
    [[nodiscard]] std::string param(std::string_view name) const;
  };

  struct Reply {
    int status = 200;
    std::string body = {};
    std::string content_type = "application/json";
    Fields headers = {};
    // When valid, the answer waits until this future is ready.
    std::shared_future<void> hold = {};
    // Answer the "Expect: 100-continue" with this reply, so that the body is
    // never sent here; otherwise the body is read first.
    bool before_body = false;
    // Only a request to this path takes the reply; "" is any path.
    std::string path = {};
  };

  using Answer = std::function<Reply(const Request&)>;

  // `otherwise` answers, on the server's threads, what the script does not.
  explicit HttpStub(Answer otherwise);
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  [[nodiscard]] int port() const noexcept;
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string base_url() const;

  void push_reply(Reply reply);
  // Requests to `path` wait for `release` before a reply is chosen for them
  // (this replaces an earlier gate of the path); `arrived`, when given, is set
  // when the first one waits.
  void gate(std::string path, std::shared_future<void> release, std::promise<void>* arrived);
  [[nodiscard]] std::vector<Request> requests() const;

  // Stops serving, releasing held requests first. Requests stay readable.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::testing
