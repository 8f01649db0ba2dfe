/*
 * Maps a saved errno value to an exception type or to message text; neither function reads errno
 * itself.
 */
#include "velmora/core/os_error.hpp"

#include <cerrno>
#include <cstring>

#include "velmora/core/errors.hpp"

namespace velmora {

void raise_os_error(int code, const std::string& text) {
  if (code == ENOENT) throw FileNotFoundError(text);
  throw OSError(text);
}

std::string errno_text(int code) {
  return "[Errno " + std::to_string(code) + "] " + std::strerror(code);
}

}  // namespace velmora
