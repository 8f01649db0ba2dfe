// One HTTP PUT with Basic authentication, over libcurl, for Stream Load.
//
// The headers go out in the order given (an empty value is sent as an empty
// header, not dropped); libcurl adds only Host and Authorization. Redirects
// are followed up to `max_redirects` times with the credentials sent again and
// the body sent again from its start; the reply returned is the last one.
// Only http and https are spoken, also after a redirect.
//
// Failures of the transport raise OSError, a time-out TimeoutError; the texts
// name the URL (which holds no credentials) and never the password.
// Thread-safe: each call uses its own handle.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::sr {

struct PutRequest {
  std::string url;
  std::string username;
  std::string password;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;
  std::chrono::seconds timeout{600};
  long max_redirects = 3;
  // Receives the head (request line and header lines) of every request as it
  // goes out, redirected ones included. Unset: nothing is traced.
  std::function<void(std::string_view)> on_request_head;
};

struct HttpReply {
  long status = 0;
  std::string body;
  std::string url;  // where the last request went
};

[[nodiscard]] HttpReply http_put(const PutRequest& request);

}  // namespace velmora::sr
