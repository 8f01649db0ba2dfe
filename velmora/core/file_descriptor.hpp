// An open file descriptor, closed with its owner's scope. Move-only.
#pragma once

#include <string>
#include <utility>

namespace velmora {

class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  // Takes `fd` over; a negative value (a failed open) holds nothing.
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  // The descriptor, -1 when none is held.
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Hands the descriptor to the caller, who then closes it.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and takes `fd` over.
  void reset(int fd = -1) noexcept;
  // A path that opens this very file, whatever its name holds by then.
  [[nodiscard]] std::string proc_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_ = -1;
};

}  // namespace velmora
