#pragma once

#include <string>
#include <string_view>

namespace velmora::testing {

// One address or credential of the local test servers, from the env file that
// `scripts/services start` writes ($VELMORA_SERVICES_DIR/env; unset or empty,
// the checkout's default folder, as `scripts/services dir` prints it). The file
// is read once per process. A missing file
// or key throws std::runtime_error, so a test that needs a server fails loudly
// instead of skipping.
std::string service_env(std::string_view key);

// The servers' state folder: $VELMORA_SERVICES_DIR, or the checkout's default
// folder when it is unset or empty.
std::string services_dir();

// A port from the env file, e.g. service_port("PG_PORT").
int service_port(std::string_view key);

}  // namespace velmora::testing
