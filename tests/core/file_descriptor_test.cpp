#include "velmora/core/file_descriptor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velmora {
namespace {

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// Exactly one owner closes a descriptor, once: a second close could hit a
// descriptor that another thread has opened under the same number meanwhile.
TEST(FileDescriptorTest, OneOwnerClosesOnce) {
  int raw = -1;
  {
    FileDescriptor first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    raw = first.get();
    ASSERT_GE(raw, 0);
    FileDescriptor second(std::move(first));
    EXPECT_EQ(first.get(), -1);  // NOLINT(bugprone-use-after-move): moved-from holds nothing
    EXPECT_EQ(second.get(), raw);
    FileDescriptor third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  FileDescriptor held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int before = held.get();
  held.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_NE(held.get(), before);
  EXPECT_FALSE(is_open(before));
  EXPECT_EQ(held.proc_path(), "/proc/self/fd/" + std::to_string(held.get()));

  const int kept = held.release();
  EXPECT_EQ(held.get(), -1);
  EXPECT_TRUE(is_open(kept));
  ::close(kept);

  FileDescriptor failed(-1);  // a failed open holds nothing and closes nothing
  EXPECT_EQ(failed.get(), -1);
}

}  // namespace
}  // namespace velmora
