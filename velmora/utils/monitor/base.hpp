// The alert channel: one target and the names to mention in the next alert.
//
//   channel.to("ops").at("alice").error("load failed");
//
// A level operation writes the text to `logger`, hands the prefixed text to the
// transport (`_send_msg`) and, when that returns, forgets target and mentions.
// Every operation runs under the channel's lock, a whole level operation
// included, so threads sharing a channel never see its state half changed. A
// to/at/error chain is three operations, though: threads that chain on one
// channel at the same time can still send with each other's target.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/utils/logger.hpp"

namespace velmora {

class Monitor {
 public:
  explicit Monitor(std::string to = "", std::vector<std::string> at = {});
  virtual ~Monitor() = default;
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Replaces the target, unchecked.
  Monitor& to(std::string who);
  // Adds a name to mention; a name added twice is held twice.
  Monitor& at(std::string who);
  // No target, no mentions.
  void clear();

  // ValueError when no target is set; otherwise logs `msg` at the level, sends
  // the prefixed text and clears. A send that raises leaves the channel as it was.
  void info(std::string_view msg);
  void error(std::string_view msg);
  void warning(std::string_view msg);
  void debug(std::string_view msg);

  // Copies of the state, for readers outside a level operation.
  [[nodiscard]] std::string target() const;
  [[nodiscard]] std::vector<std::string> mentions() const;

 protected:
  // The transport. Runs under the channel's lock and reads `_to` and `_at`
  // directly. This one raises NotImplementedError.
  virtual void _send_msg(const std::string& msg);

  std::string _to;               // empty: no target
  std::vector<std::string> _at;  // in the order added

 private:
  void alert(LogLevel level, std::string_view prefix, std::string_view msg);

  // Recursive so that a transport may use the channel's own operations.
  mutable std::recursive_mutex mutex_;
};

}  // namespace velmora
