// OpenSSH's sftp command-line client run against the local sshd of
// scripts/services: the benchmarks' measure of a plain SFTP transfer.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/service_env.hpp"

// Writes the commands to a temporary file, starts sftp under sshpass with that file as standard
// input, and blocks until it exits. Connection settings come from service_env, and the child gets
// a copy of this process's environment with its own SSHPASS. Each call is a new process and login,
// so a caller timing it measures those as well as the transfer.
extern char** environ;

namespace velmora::bench {

// Runs OpenSSH's sftp client on `commands`; the password travels in the
// environment (sshpass -e), never on a command line.
inline void run_sftp_cli(const std::string& commands) {
  // The process id keeps parallel processes apart; calls within one process share the path and
  // must not overlap.
  const std::filesystem::path batch =
      std::filesystem::temp_directory_path() / ("sftp-bench-" + std::to_string(::getpid()));
  {
    std::FILE* out = std::fopen(batch.c_str(), "w");
    std::fputs(commands.c_str(), out);
    // Closing flushes the text to disk before the child opens the file.
    std::fclose(out);
  }
  const std::string port = velmora::testing::service_env("SFTP_PORT");
  const std::string known =
      "UserKnownHostsFile=" + velmora::testing::service_env("SFTP_KNOWN_HOSTS");
  const std::string target =
      velmora::testing::service_env("SFTP_USER") + "@" + velmora::testing::service_env("SFTP_HOST");
  std::vector<std::string> args = {"sshpass", "-e",
                                   "sftp",    "-q",
                                   "-P",      port,
                                   "-o",      known,
                                   "-o",      "GlobalKnownHostsFile=/dev/null",
                                   "-o",      "StrictHostKeyChecking=yes",
                                   "-o",      "PubkeyAuthentication=no",
                                   "-o",      "PreferredAuthentications=password",
                                   target};
  std::vector<char*> argv;
  // These pointers refer into the strings of `args`, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts = {"SSHPASS=" +
                                        velmora::testing::service_env("SFTP_PASSWORD")};
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited SSHPASS is dropped so the child sees only the entry added above.
    if (std::string_view(*e).starts_with("SSHPASS=")) continue;
    env_texts.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Commands arrive on standard input: "-b" would forbid the password prompt.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions apply in the child only; this process keeps its own standard input and output.
  posix_spawn_file_actions_addopen(&actions, 0, batch.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "sshpass", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start sshpass");
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::filesystem::remove(batch);
  // A death by signal counts as failure too. The message carries the raw wait status, so exit code
  // 1 reads as 256 on Linux.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("sftp client failed with status " + std::to_string(status));
  }
}

}  // namespace velmora::bench
