/*
 * Sends a message to a chosen target with a list of mentions, and logs it too. Callers set the
 * address with to and at, then call a level method, which passes its prefix to alert. An address
 * serves one message, and mutex_ covers single calls, not a chain of them.
 */
#include "velmora/utils/monitor/base.hpp"

#include <utility>

#include "velmora/core/errors.hpp"

namespace velmora {

Monitor::Monitor(std::string to, std::vector<std::string> at)
    : _to(std::move(to)), _at(std::move(at)) {}

Monitor& Monitor::to(std::string who) {
  std::lock_guard lock(mutex_);
  _to = std::move(who);
  return *this;
}

Monitor& Monitor::at(std::string who) {
  std::lock_guard lock(mutex_);
  _at.push_back(std::move(who));
  return *this;
}

void Monitor::clear() {
  std::lock_guard lock(mutex_);
  _to.clear();
  _at.clear();
}

void Monitor::info(std::string_view msg) {
  alert(LogLevel::INFO, "INFO: ", msg);
}
void Monitor::error(std::string_view msg) {
  alert(LogLevel::ERROR, "ERROR: ", msg);
}
void Monitor::warning(std::string_view msg) {
  alert(LogLevel::WARNING, "WARN: ", msg);
}
void Monitor::debug(std::string_view msg) {
  alert(LogLevel::DEBUG, "DEBUG: ", msg);
}

std::string Monitor::target() const {
  std::lock_guard lock(mutex_);
  return _to;
}

std::vector<std::string> Monitor::mentions() const {
  std::lock_guard lock(mutex_);
  return _at;
}

void Monitor::_send_msg(const std::string& /*msg*/) {
  throw NotImplementedError();
}

// _send_msg runs with mutex_ held, so other calls on this monitor wait until it returns.
void Monitor::alert(LogLevel level, std::string_view prefix, std::string_view msg) {
  std::lock_guard lock(mutex_);
  // Checked first, so a message without a target is neither logged nor sent.
  if (_to.empty()) throw ValueError("Not set target chat_id, using 'def to(who)' first");
  logger.log(level, msg);
  std::string text;
  text.reserve(prefix.size() + msg.size());
  text.append(prefix).append(msg);
  _send_msg(text);
  // Reached only when sending succeeds; after an exception the address remains for another try.
  _to.clear();
  _at.clear();
}

}  // namespace velmora
