#include "tests/support/service_env.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace velmora::testing {
namespace {

using EnvMap = std::map<std::string, std::string, std::less<>>;

std::string env_file_path() {
  return services_dir() + "/env";
}

// Lines are KEY=VALUE with the value raw to the end of the line (passwords hold
// characters such as '@', ':', '/', '%' and are not quoted).
EnvMap read_env_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("services not started: run scripts/services start (cannot read " +
                             path + ")");
  }
  EnvMap values;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) {
      // No text of the line: it may hold a secret.
      throw std::runtime_error("malformed line " + std::to_string(number) + " in " + path +
                               ": restart the services (scripts/services stop, then start)");
    }
    values.insert_or_assign(line.substr(0, eq), line.substr(eq + 1));
  }
  return values;
}

const EnvMap& env_values() {
  // A throwing initialisation is retried on the next call, so a test started
  // before the services still fails with the reason.
  static const EnvMap values = read_env_file(env_file_path());
  return values;
}

}  // namespace

std::string services_dir() {
  const char* dir = std::getenv("VELMORA_SERVICES_DIR");
  return dir != nullptr && *dir != '\0' ? dir : VELMORA_SERVICES_DEFAULT_DIR;
}

std::string service_env(std::string_view key) {
  const EnvMap& values = env_values();
  const auto it = values.find(key);
  if (it == values.end()) {
    throw std::runtime_error("service setting " + std::string(key) + " missing from " +
                             env_file_path() +
                             ": restart the services (scripts/services stop, then start)");
  }
  return it->second;
}

int service_port(std::string_view key) {
  const std::string text = service_env(key);
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port <= 0 || port > 65535) {
    throw std::runtime_error("service setting " + std::string(key) + " is not a port: " + text);
  }
  return port;
}

}  // namespace velmora::testing
