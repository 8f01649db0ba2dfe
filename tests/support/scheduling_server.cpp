/*
 * Wraps an HTTP stub and turns each scripted reply, its hold future included, into the stub's own
 * reply type, so scripted answers and the fallback for an empty script go through the same
 * conversion.
 */
#include "tests/support/scheduling_server.hpp"

#include <utility>

namespace velmora::testing {
namespace {

HttpStub::Reply sent(SchedulingServer::Reply reply) {
  return {.status = reply.status,
          .body = std::move(reply.body),
          .content_type = std::move(reply.content_type),
          .hold = std::move(reply.hold)};
}

}  // namespace

SchedulingServer::SchedulingServer() : http_([](const Request&) { return sent(Reply{}); }) {}

SchedulingServer::~SchedulingServer() = default;

int SchedulingServer::port() const noexcept {
  return http_.port();
}

void SchedulingServer::push_reply(Reply reply) {
  http_.push_reply(sent(std::move(reply)));
}

std::vector<SchedulingServer::Request> SchedulingServer::requests() const {
  return http_.requests();
}

}  // namespace velmora::testing
