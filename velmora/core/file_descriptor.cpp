/*
 * The closing step that FileDescriptor's destructor and move assignment share.
 */
#include "velmora/core/file_descriptor.hpp"

#include <unistd.h>

namespace velmora {

void FileDescriptor::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace velmora
