#include "tests/support/scheduling_server.hpp"

#include <httplib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "velmora/core/text.hpp"

namespace velmora::testing {

std::string SchedulingServer::Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (to_lower(key) == to_lower(name)) return value;
  }
  return {};
}

std::size_t SchedulingServer::Request::header_count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& header : headers) n += to_lower(header.first) == to_lower(name) ? 1 : 0;
  return n;
}

struct SchedulingServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::deque<Reply> script;
  std::vector<Request> requests;
  std::atomic<bool> finished{false};
  // Released when the server stops, so that no held request outlives it.
  std::promise<void> stopping;
  std::shared_future<void> stopped = stopping.get_future().share();
};

SchedulingServer::SchedulingServer() : impl_(std::make_unique<Impl>()) {
  Impl& self = *impl_;
  self.server.set_read_timeout(10, 0);
  const auto handle = [&self](const httplib::Request& req, httplib::Response& res) {
    Request request{req.method, req.path, {}, req.body};
    for (const auto& [key, value] : req.headers) request.headers.emplace_back(key, value);
    Reply reply;
    {
      const std::lock_guard lock(self.mutex);
      self.requests.push_back(std::move(request));
      if (!self.script.empty()) {
        reply = self.script.front();
        self.script.pop_front();
      }
    }
    if (reply.hold.valid()) {
      // Whichever comes first: the test's release or the server's end.
      while (reply.hold.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
             self.stopped.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      }
    }
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type);
  };
  self.server.Post(".*", handle);
  self.server.Put(".*", handle);
  self.server.Get(".*", handle);
  self.port = self.server.bind_to_any_port("127.0.0.1");
  if (self.port <= 0) throw std::runtime_error("the scheduling server stand-in could not bind");
  self.thread = std::thread([&self] {
    self.server.listen_after_bind();
    self.finished = true;
  });
}

SchedulingServer::~SchedulingServer() {
  impl_->stopping.set_value();
  while (!impl_->finished && !impl_->server.is_running()) std::this_thread::yield();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int SchedulingServer::port() const noexcept {
  return impl_->port;
}

void SchedulingServer::push_reply(Reply reply) {
  const std::lock_guard lock(impl_->mutex);
  impl_->script.push_back(std::move(reply));
}

std::vector<SchedulingServer::Request> SchedulingServer::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace velmora::testing
