// The warehouse's Stream Load endpoint, stood in by an HTTP server on
// 127.0.0.1 (a port of its own, chosen by the system).
//
// It answers "Expect: 100-continue", records every request (method, the target
// as sent, headers, body) and replies from a script, in order; with no scripted
// reply left it acts the load out: it reads the CSV body under the request's
// "columns", "column_separator", "enclose" and "skip_header" headers, inserts
// the rows into `database`.`table` of the test MariaDB and answers
// "Status": "Success" (or "Fail" with the server's message).
//
// The server sorts header names, so the order in which a client sent them is
// not visible here; observe it on the sending side.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/http_stub.hpp"

namespace velmora::testing {

class StreamLoadEndpoint {
 public:
  struct Reply {
    int status = 200;
    std::string body = {};      // sent as application/json
    std::string location = {};  // a Location header when not empty (redirects)
    // Answer the "Expect: 100-continue" with this reply, so that the body is
    // never sent here; otherwise the body is read first.
    bool before_body = false;
  };

  struct Request : HttpStub::Request {
    std::vector<std::string> segments;  // the target's path segments, decoded
  };

  StreamLoadEndpoint();
  ~StreamLoadEndpoint();
  StreamLoadEndpoint(const StreamLoadEndpoint&) = delete;
  StreamLoadEndpoint& operator=(const StreamLoadEndpoint&) = delete;

  [[nodiscard]] int port() const noexcept;
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string base_url() const;

  void push_reply(Reply reply);
  [[nodiscard]] std::vector<Request> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::testing
