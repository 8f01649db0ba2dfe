/*
 * Serialises tests that use the same fixed Redis keys, and offers raw commands to inspect those
 * keys. The constructor takes an exclusive file lock and only then deletes the keys; the
 * destructor deletes them again before closing the descriptor. That order matters, since a
 * deletion made outside the lock could wipe the streams of the next holder.
 */
#include "tests/support/fixed_topics.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/service_env.hpp"
#include "velmora/velmora/rs_topic.hpp"

namespace velmora::testing {
namespace {

// Gives for example "velmora-facade-Suite-Case-4711"; outside a running test there is no test info
// and only the process id is appended. The id keeps parallel runs of the same test apart.
std::string test_ident() {
  std::string name = "velmora-facade";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name += std::string("-") + info->test_suite_name() + "-" + info->name();
  }
  return name + "-" + std::to_string(::getpid());
}

}  // namespace

std::string FixedTopics::lock_path() {
  return services_dir() + "/fixed-topics.lock";
}

FixedTopics::FixedTopics()
    : url_(service_env("REDIS_URL")), ident_(test_ident()), raw_(redis::parse_url(url_)) {
  // O_CLOEXEC keeps a program started by the test from inheriting the descriptor, which would keep
  // the lock alive after this holder closes it.
  lock_fd_ = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock_fd_ < 0) {
    throw std::runtime_error("cannot open " + lock_path() + ": " + std::strerror(errno));
  }
  while (::flock(lock_fd_, LOCK_EX) != 0) {
    // A signal can interrupt the wait, which is simply retried. On other errors the descriptor is
    // closed by hand, as the destructor does not run when a constructor throws.
    if (errno != EINTR) {
      ::close(lock_fd_);
      throw std::runtime_error("cannot lock " + lock_path() + ": " + std::strerror(errno));
    }
  }
  delete_keys();
}

FixedTopics::~FixedTopics() {
  try {
    delete_keys();
  } catch (...) {
    // The next holder deletes them on entry.
  }
  ::close(lock_fd_);  // ends the lock
}

std::vector<std::string> FixedTopics::keys() {
  static constexpr auto kTopics = rs_topics_by_member_name();
  return {kTopics.begin(), kTopics.end()};
}

RedisSetting FixedTopics::setting() const {
  return RedisSetting{.url = url_, .ident = ident_};
}

void FixedTopics::delete_keys() {
  for (const std::string& key : keys()) (void)raw_.command({"DEL", key});
}

std::vector<std::string> FixedTopics::groups(std::string_view key) {
  std::vector<std::string> names;
  // XINFO GROUPS answers a missing key with an error, so existence is checked first.
  if (raw_.command({"EXISTS", key}).view().integer() == 0) return names;
  const redis::Reply reply = raw_.command({"XINFO", "GROUPS", key});
  const redis::ReplyView list = reply.view();
  for (std::size_t g = 0; g < list.size(); ++g) {
    const redis::ReplyView fields = list[g];
    // Each group is a flat list of alternating names and values, hence the step of two.
    for (std::size_t f = 0; f + 1 < fields.size(); f += 2) {
      if (fields[f].bytes() == "name") names.emplace_back(fields[f + 1].bytes());
    }
  }
  return names;
}

std::string FixedTopics::add(std::string_view key, std::string_view data, std::string_view id,
                             std::string_view field) {
  return std::string(raw_.command({"XADD", key, id, field, data}).view().bytes());
}

std::vector<std::string> FixedTopics::pending(std::string_view key) {
  // Lists at most 1000 entries; the first field of each is its id.
  const redis::Reply reply = raw_.command({"XPENDING", key, ident_, "-", "+", "1000"});
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < reply.view().size(); ++i) {
    ids.emplace_back(reply.view()[i][0].bytes());
  }
  return ids;
}

}  // namespace velmora::testing
