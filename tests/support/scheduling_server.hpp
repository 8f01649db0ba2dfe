// The scheduling server's task-update endpoint, stood in by an HTTP server on
// 127.0.0.1 (a port of its own, chosen by the system).
//
// It records every request (method, path, headers, body) and answers each one
// with the next scripted reply; with none left, 200 and {"code": 0}. A reply
// may be held: the request then waits until the test releases it (or the
// server stops), so a client's time-out can be met without sleeping.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::testing {

class SchedulingServer {
 public:
  struct Reply {
    int status = 200;
    std::string body = R"({"code": 0})";
    std::string content_type = "application/json";
    // When valid, the answer waits until this future is ready.
    std::shared_future<void> hold = {};
  };

  struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first value of a header (names compare without regard to case), or "".
    [[nodiscard]] std::string header(std::string_view name) const;
    // How often a header was sent.
    [[nodiscard]] std::size_t header_count(std::string_view name) const;
  };

  SchedulingServer();
  ~SchedulingServer();
  SchedulingServer(const SchedulingServer&) = delete;
  SchedulingServer& operator=(const SchedulingServer&) = delete;

  [[nodiscard]] int port() const noexcept;

  void push_reply(Reply reply);
  [[nodiscard]] std::vector<Request> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::testing
