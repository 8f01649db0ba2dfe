/*
 * Tries random hidden names in the target's folder until an exclusive create succeeds, so a later
 * rename stays within one folder.
 */
#include "velmora/core/temporary_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace velmora {

int open_temporary_beside(const std::string& path, mode_t mode, std::string& temporary) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random{std::random_device{}()};
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + ".";
    std::uint64_t bits = random();
    // Twelve base-36 digits use about 62 of the 64 random bits.
    for (int i = 0; i < 12; ++i, bits /= 36) name += kDigits[bits % 36];
    name += ".tmp";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // Only a name collision is worth another try; other errors return at once with errno intact.
    if (fd >= 0 || errno != EEXIST) {
      temporary = std::move(name);
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

}  // namespace velmora
