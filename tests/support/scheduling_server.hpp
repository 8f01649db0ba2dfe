// The scheduling server's task-update endpoint, stood in by an HTTP server on
// 127.0.0.1 (a port of its own, chosen by the system).
//
// It records every request (method, path, headers, body) and answers each one
// with the next scripted reply; with none left, 200 and {"code": 0}. A reply
// may be held: the request then waits until the test releases it (or the
// server stops), so a client's time-out can be met without sleeping.
#pragma once

#include <future>
#include <string>
#include <vector>

#include "tests/support/http_stub.hpp"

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

  using Request = HttpStub::Request;

  SchedulingServer();
  ~SchedulingServer();
  SchedulingServer(const SchedulingServer&) = delete;
  SchedulingServer& operator=(const SchedulingServer&) = delete;

  [[nodiscard]] int port() const noexcept;

  void push_reply(Reply reply);
  [[nodiscard]] std::vector<Request> requests() const;

 private:
  HttpStub http_;
};

}  // namespace velmora::testing
