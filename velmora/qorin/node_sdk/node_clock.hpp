// The time source and sleeper a node runs on; tests and demonstrations inject
// their own so that a day change or a cycle needs no waiting.
#pragma once

#include <functional>

#include "velmora/core/date_time.hpp"

namespace velmora::qorin::node_sdk {

struct NodeClock {
  // The local wall-clock time, naive. Empty: DateTime::now().
  std::function<DateTime()> now;
  // Waits the given seconds. Empty: the thread sleeps.
  std::function<void(double)> sleep;
};

}  // namespace velmora::qorin::node_sdk
