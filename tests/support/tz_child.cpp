/*
 * Starts the running binary again with an edited copy of the environment, collects its standard
 * output through a pipe until end of file, then reaps it. Reading comes before waiting because a
 * child that filled the pipe would block and never exit.
 */
#include "tests/support/tz_child.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace velmora::testing {

std::string run_self_under_tz(const std::optional<std::string>& tz, std::string_view flag) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // An inherited TZ is dropped first, so the child sees the requested one or none.
    if (entry.rfind("TZ=", 0) != 0) env.push_back(entry);
  }
  if (tz) env.push_back("TZ=" + *tz);
  env.push_back(std::string(flag) + "=1");
  std::vector<char*> envp;
  // These pointers borrow the strings in env, which must not change until the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string self = "/proc/self/exe";
  std::vector<char*> argv{self.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[256];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
  } else {
    out = "spawn failed";
  }
  ::close(fds[0]);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace velmora::testing
