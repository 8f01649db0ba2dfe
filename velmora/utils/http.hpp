// One HTTP request over libcurl: the Stream Load PUT and the task-status POST.
//
// The headers go out in the order given (an empty value is sent as an empty
// header, not dropped); libcurl adds only Host, Content-Length for a body and
// Authorization with `basic_auth`, never its own Accept or Expect.
// Redirects are followed up to `max_redirects` times with the credentials sent
// again and the body sent again from its start; the reply returned is the
// last one. Only http and https are spoken, also after a redirect.
//
// Failures of the transport raise OSError, a time-out TimeoutError; the texts
// name the method and the URL and never the password. Any status is a reply:
// the caller decides what a status means. Thread-safe: each call uses its own
// handle.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::http {

struct BasicAuth {
  std::string username;
  std::string password;
};

struct Request {
  // "GET", "PUT", "POST" or another method name; PUT and POST carry `body`.
  std::string method = "GET";
  std::string url;
  // Basic authentication when given.
  std::optional<BasicAuth> basic_auth;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;
  // The whole exchange, connecting included.
  std::chrono::milliseconds timeout{30'000};
  long max_redirects = 0;
  // Receives the head (request line and header lines) of every request as it
  // goes out, redirected ones included, Authorization line and all: keep it
  // out of logs. Unset: nothing is traced.
  std::function<void(std::string_view)> on_request_head;
};

struct Reply {
  long status = 0;
  std::string body;
  std::string url;  // where the last request went
};

[[nodiscard]] Reply send(const Request& request);

}  // namespace velmora::http
