/*
 * Serves HTTP on a background thread, recording requests and answering them from a script or a
 * fallback. A request passes through handle(): it is recorded, waits at a gate if its path has
 * one, takes a scripted reply or asks `otherwise`, and may then wait on the reply's own hold. A
 * request with "Expect: 100-continue" meets expect_continue() first, which can answer it before
 * the body is read. The script, record and gates are shared with the test's thread under one
 * mutex, which is released during every wait so that the test can still push replies or read
 * requests.
 */
#include "tests/support/http_stub.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "velmora/core/text.hpp"

namespace velmora::testing {
namespace {

std::string first(const HttpStub::Fields& fields, std::string_view name, bool any_case) {
  for (const auto& [key, value] : fields) {
    if (any_case ? to_lower(key) == to_lower(name) : key == name) return value;
  }
  return {};
}

}  // namespace

std::string HttpStub::Request::header(std::string_view name) const {
  return first(headers, name, true);
}

bool HttpStub::Request::has_header(std::string_view name) const {
  return header_count(name) > 0;
}

std::size_t HttpStub::Request::header_count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& header : headers) n += to_lower(header.first) == to_lower(name) ? 1 : 0;
  return n;
}

std::string HttpStub::Request::param(std::string_view name) const {
  return first(params, name, false);
}

struct HttpStub::Impl {
  explicit Impl(Answer answer) : otherwise(std::move(answer)) {}

  Answer otherwise;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::deque<Reply> script;
  std::vector<Request> requests;
  struct Gate {
    std::string path;
    std::shared_future<void> release;
    std::promise<void>* arrived;
  };
  std::vector<Gate> gates;
  std::atomic<bool> finished{false};
  // Released when the server stops, so that no held request outlives it.
  std::promise<void> stopping;
  // Needs `stopping` to be constructed already, so it has to be declared after it.
  std::shared_future<void> stopped = stopping.get_future().share();

  static Request record(const httplib::Request& req, bool with_body) {
    Request out;
    out.method = req.method;
    out.target = req.target;
    out.path = req.path;
    for (const auto& [key, value] : req.params) out.params.emplace_back(key, value);
    for (const auto& [key, value] : req.headers) out.headers.emplace_back(key, value);
    if (with_body) out.body = req.body;
    out.body_received = with_body;
    return out;
  }

  static void send(const Reply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [key, value] : reply.headers) res.set_header(key, value);
    res.set_content(reply.body, reply.content_type);
  }

  // Whichever comes first: the test's release or the server's end.
  void wait(const std::shared_future<void>& release) const {
    // Two futures cannot be awaited at once, so this waits on the release in 50 ms slices and
    // polls the stop signal between them. A stop is therefore noticed within about one slice.
    while (release.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
           stopped.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    }
  }

  // The first scripted reply for `path`, taken off the script. Holds the lock.
  std::optional<Reply> take(const std::string& path) {
    // Replies for other paths are skipped, not waited for. With replies for "/a" and "/b" queued,
    // a request to "/b" takes the second and the first stays in place.
    for (auto it = script.begin(); it != script.end(); ++it) {
      if (it->path.empty() || it->path == path) {
        Reply reply = std::move(*it);
        script.erase(it);
        return reply;
      }
    }
    return std::nullopt;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    Request request = record(req, true);
    std::unique_lock lock(mutex);
    // Recorded before the gate, so the test can already see a request that is still being held.
    requests.push_back(request);
    for (Gate& gate : gates) {
      if (gate.path != request.path) continue;
      // Copied because the lock is dropped during the wait, when gate() may replace this entry or
      // reallocate the vector. After relocking, `gate` may dangle and is not touched again.
      const std::shared_future<void> release = gate.release;
      // A promise can be set only once, so the pointer is cleared as it is used and later requests
      // to this path skip it.
      if (gate.arrived != nullptr) std::exchange(gate.arrived, nullptr)->set_value();
      lock.unlock();
      wait(release);
      lock.lock();
      break;
    }
    // Chosen after the wait, so a reply pushed while the request was held still counts.
    std::optional<Reply> reply = take(request.path);
    lock.unlock();
    // Runs without the mutex, so the fallback may run for several requests at once and has to
    // guard its own state.
    if (!reply) reply = otherwise(request);
    if (reply->hold.valid()) wait(reply->hold);
    send(*reply, res);
  }

  // A reply meant to come before the body is sent on the "100 Continue".
  int expect_continue(const httplib::Request& req, httplib::Response& res) {
    const std::lock_guard lock(mutex);
    const auto next = std::find_if(script.begin(), script.end(), [&](const Reply& reply) {
      return reply.path.empty() || reply.path == req.path;
    });
    // Only the first reply that fits the path decides. Returning 100 lets the body through, and
    // handle() then records the request and takes the reply; otherwise both happen here, so each
    // request is recorded once.
    if (next == script.end() || !next->before_body) return 100;
    const Reply reply = std::move(*next);
    script.erase(next);
    requests.push_back(record(req, false));
    send(reply, res);
    return reply.status;
  }
};

HttpStub::HttpStub(Answer otherwise) : impl_(std::make_unique<Impl>(std::move(otherwise))) {
  // The handlers keep a reference to the heap-allocated Impl, whose address stays the same for the
  // stub's life.
  Impl& self = *impl_;
  self.server.set_read_timeout(10, 0);
  const auto handle = [&self](const httplib::Request& req, httplib::Response& res) {
    self.handle(req, res);
  };
  self.server.Get(".*", handle);
  self.server.Post(".*", handle);
  self.server.Put(".*", handle);
  self.server.set_expect_100_continue_handler(
      [&self](const httplib::Request& req, httplib::Response& res) {
        return self.expect_continue(req, res);
      });
  // Binding here and not on the thread means port() and base_url() are valid once the constructor
  // returns, and a failure can be thrown to the caller.
  self.port = self.server.bind_to_any_port("127.0.0.1");
  if (self.port <= 0) throw std::runtime_error("the HTTP stand-in could not bind a port");
  // The socket listens from here on, so requests wait in its backlog until the
  // accept loop runs.
  self.thread = std::thread([&self] {
    self.server.listen_after_bind();
    self.finished = true;
  });
}

HttpStub::~HttpStub() {
  stop();
}

void HttpStub::stop() {
  Impl& self = *impl_;
  // Makes a second call harmless, such as the destructor's after an explicit stop(); setting
  // `stopping` twice would throw.
  if (!self.thread.joinable()) return;
  // Has to precede the join: held handlers wait for this signal, and the server thread cannot
  // finish while they are blocked.
  self.stopping.set_value();
  // stop() only reaches a server whose accept loop has begun; that happens
  // right after construction, so this wait is short and ends for certain.
  while (!self.finished && !self.server.is_running()) std::this_thread::yield();
  self.server.stop();
  self.thread.join();
}

int HttpStub::port() const noexcept {
  return impl_->port;
}

std::string HttpStub::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void HttpStub::push_reply(Reply reply) {
  const std::lock_guard lock(impl_->mutex);
  impl_->script.push_back(std::move(reply));
}

void HttpStub::gate(std::string path, std::shared_future<void> release,
                    std::promise<void>* arrived) {
  const std::lock_guard lock(impl_->mutex);
  // Replacing a gate affects later requests only; those already waiting hold a copy of the earlier
  // release.
  for (Impl::Gate& gate : impl_->gates) {
    if (gate.path == path) {
      gate = {std::move(path), std::move(release), arrived};
      return;
    }
  }
  impl_->gates.push_back({std::move(path), std::move(release), arrived});
}

std::vector<HttpStub::Request> HttpStub::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace velmora::testing
