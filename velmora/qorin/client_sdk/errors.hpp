// Errors raised by the strategy client.
#pragma once

#include "velmora/core/errors.hpp"

namespace velmora::qorin::client_sdk {

// The strategy client's own failure: a worker that did not start, a refused login.
VELMORA_ERROR_KIND(StrategyError, Exception);

// A request put on an outgoing queue that already holds its 10000 entries.
VELMORA_ERROR_KIND(QueueFull, Exception);

}  // namespace velmora::qorin::client_sdk
