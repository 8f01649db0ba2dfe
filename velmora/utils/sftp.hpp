// SFTPClient: the client of the SFTP host that receives warehouse exports.
//
// One SSH connection and one SFTP channel to the server of an SftpSetting. The
// server's host key is checked against a known-hosts file before the password
// is sent; the password goes to the SSH library for authentication only and
// appears in no log line and no error text.
//
// The SFTP protocol has no server-side working directory, so the client keeps
// one: after `connect` a path that does not begin with "/" is taken relative to
// the canonical form of the home path.
//
// Errors: a failure status answered by the server (no such file, permission
// denied, ...) raises OSError (FileNotFoundError for a missing path); a failure
// of the connection itself (network, time-out, host key, authentication, a lost
// channel, a malformed reply) raises SSHError. Not synchronised: one thread at a
// time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "velmora/core/errors.hpp"
#include "velmora/core/table.hpp"
#include "velmora/setting.hpp"
#include "velmora/utils/errors.hpp"

namespace velmora {

// The order in which `read_df` stacks the files it takes.
enum class FileOrder {
  listing,  // the order the server lists them in
  natural,  // by name, runs of digits compared as numbers ("part_2" before "part_10")
};

class SFTPClient {
 public:
  static constexpr int kDefaultMode = 0775;

  struct Options {
    // Known-hosts file in OpenSSH format that alone decides which host keys are
    // accepted; empty: the process-wide default (see set_default_known_hosts).
    std::string known_hosts;
    // The pause between connection attempts; empty: sleep on the calling thread.
    std::function<void(std::chrono::milliseconds)> pause;
  };

  // Opens nothing: the client starts closed.
  explicit SFTPClient(SftpSetting setting, int chmod = kDefaultMode);
  SFTPClient(SftpSetting setting, int chmod, Options options);
  // Closes the channel and the connection when still open.
  ~SFTPClient();
  SFTPClient(const SFTPClient&) = delete;
  SFTPClient& operator=(const SFTPClient&) = delete;
  SFTPClient(SFTPClient&&) = delete;
  SFTPClient& operator=(SFTPClient&&) = delete;

  // The known-hosts file of every client built without one of its own. Empty
  // (the initial value): the account's OpenSSH files, ~/.ssh/known_hosts and
  // the system's /etc/ssh/ssh_known_hosts. Any thread may call these.
  static void set_default_known_hosts(std::string path);
  [[nodiscard]] static std::string default_known_hosts();

  // Connects, authenticates, opens the channel, makes sure the home path exists
  // (created with this client's mode) and enters it. Up to three attempts, each
  // on a fresh SSH session; the first two failures are logged at ERROR with
  // "Try n/3" and followed by a 3-second pause, the third propagates. On an open
  // client it returns at once.
  SFTPClient& connect();

  // True if the path existed, false if it was created (missing ancestors with
  // octal 775, the path itself with `chmod`). "/", the empty path and "." exist.
  bool ensure_dir(const std::string& dir_path, int chmod = kDefaultMode);

  // Removes the tree under `path` depth-first; a path that cannot be listed is
  // left alone without an error.
  void rmdir_recursive(const std::string& path);

  // Downloads every file of `remote_dir` whose name ends with ".parquet" and
  // matches the wildcard `pattern`, reads each as Parquet from memory and stacks
  // them (same columns and types required). No qualifying file: a Table without
  // columns.
  [[nodiscard]] Table read_df(const std::string& remote_dir, const std::string& pattern,
                              FileOrder order = FileOrder::listing);

  // Releases the channel and the connection; safe to call at any time, twice.
  void close() noexcept;

  [[nodiscard]] const SftpSetting& setting() const noexcept;
  [[nodiscard]] int chmod() const noexcept;
  [[nodiscard]] bool connected() const noexcept;
  // The channel's working directory; empty until `connect` has entered the home path.
  [[nodiscard]] const std::string& cwd() const noexcept;

  // A scope over an open client: connects on entry, closes on exit, also when
  // the scope is left by an exception (which then goes on unchanged).
  class Scope {
   public:
    explicit Scope(SFTPClient& client) : client_(client.connect()) {}
    ~Scope() { client_.close(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    [[nodiscard]] SFTPClient& client() const noexcept { return client_; }
    SFTPClient* operator->() const noexcept { return &client_; }

   private:
    SFTPClient& client_;
  };

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
