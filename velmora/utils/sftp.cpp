/*
 * Keeps one SFTP channel on one password-authenticated SSH connection, and creates folders,
 * removes trees and reads Parquet files through it. `connect` retries only the connection and
 * login, then opens the channel, makes sure the home folder exists and enters it; the folder and
 * read operations raise AssertionError while there is no channel. Callers' paths pass through
 * `adjust`, which resolves them against the working directory, before they reach the server. The
 * recorded status is cleared ahead of each request sent here, so that an error raised afterwards
 * belongs to that request. A client's own state has no lock; only the process-wide known-hosts
 * default does.
 */
#include "velmora/utils/sftp.hpp"

#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "velmora/core/redact.hpp"
#include "velmora/core/text.hpp"
#include "velmora/utils/logger.hpp"
#include "velmora/utils/sftp_error.hpp"
#include "velmora/utils/sftp_files.hpp"
#include "velmora/utils/sftp_order.hpp"
#include "velmora/utils/sftp_pattern.hpp"

namespace velmora {
namespace {

constexpr int kAttempts = 3;
constexpr auto kRetryPause = std::chrono::seconds(3);
constexpr long kBannerTimeoutSeconds = 60;

struct SessionFree {
  void operator()(ssh_session session) const noexcept {
    if (ssh_is_connected(session) != 0) ssh_disconnect(session);
    ssh_free(session);
  }
};

// One SFTP channel; it holds the connection it runs on for as long as it lives.
struct Channel {
  std::shared_ptr<ssh_session_struct> connection;
  sftp_session sftp = nullptr;
  Channel(std::shared_ptr<ssh_session_struct> on, sftp_session session)
      : connection(std::move(on)), sftp(session) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // Runs before the `connection` member is released, so the channel is freed while its SSH session
  // still exists.
  ~Channel() { sftp_free(sftp); }
};

struct DirClose {
  void operator()(sftp_dir dir) const noexcept { sftp_closedir(dir); }
};
struct AttributesFree {
  void operator()(sftp_attributes attributes) const noexcept { sftp_attributes_free(attributes); }
};
using DirPtr = std::unique_ptr<sftp_dir_struct, DirClose>;
using AttributesPtr = std::unique_ptr<sftp_attributes_struct, AttributesFree>;

struct Entry {
  std::string name;
  std::uint64_t size = 0;  // 0 when the server gave none
};

std::mutex default_known_hosts_mutex;
std::string default_known_hosts_path;  // guarded by the mutex; empty: OpenSSH's own files

// Texts of the SSH library name hosts and users, never the password; this is
// the guard against one that would.
std::string redact(std::string text, const std::string& secret) {
  return redact_secret(std::move(text), secret, "********");
}

// "/data//" becomes "/data", but "/" becomes empty, which is why `ensure_dir` tests for the root
// before calling this.
std::string strip_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

struct SFTPClient::Impl {
  SftpSetting setting;
  int chmod;
  Options options;
  std::shared_ptr<ssh_session_struct> ssh;
  std::unique_ptr<Channel> sftp;
  bool connected = false;
  std::string cwd;  // empty: unset

  Impl(SftpSetting s, int mode, Options o)
      : setting(std::move(s)), chmod(mode), options(std::move(o)) {}

  [[nodiscard]] std::string where() const {
    return std::string(setting.host.get()) + ":" + std::to_string(setting.port.get());
  }

  [[nodiscard]] std::string known_hosts() const {
    return options.known_hosts.empty() ? default_known_hosts() : options.known_hosts;
  }

  // With no channel every operation fails before sending anything.
  [[nodiscard]] sftp_session get_sftp() const {
    if (!sftp) throw AssertionError();
    return sftp->sftp;
  }

  // The path as the server must see it: relative paths are taken from the
  // working directory once there is one.
  [[nodiscard]] std::string adjust(const std::string& path) const {
    // With the working directory "/data", "x" becomes "/data/x" and "/x" stays as it is. The root
    // is handled apart so that "x" gives "/x" and not "//x". While no working directory is set,
    // the server resolves relative paths itself.
    if (cwd.empty() || (!path.empty() && path.front() == '/')) return path;
    if (cwd == "/") return cwd + path;
    return cwd + "/" + path;
  }

  void set_option(ssh_session session, ssh_options_e option, const void* value) const {
    if (ssh_options_set(session, option, value) != SSH_OK) {
      throw SSHError(
          redact("Setting up the SSH session for " + where() + " failed: " + ssh_get_error(session),
                 setting.password));
    }
  }

  // One attempt on a fresh session: connect, check the host key, log in.
  void attempt() {
    ssh_session raw = ssh_new();
    if (raw == nullptr) throw SSHError("Creating an SSH session failed");
    // Takes ownership before anything can throw, and drops the session of an earlier failed
    // attempt, so no attempt inherits a half-open connection.
    ssh.reset(raw, SessionFree{});
    const std::string& host = setting.host;
    const std::string& user = setting.username;
    const int port = setting.port;
    const bool process_config = false;  // no ssh config file may add options of its own
    const long timeout = kBannerTimeoutSeconds;
    // Pipelined read requests are small writes that Nagle would hold back.
    const int no_delay = 1;
    set_option(raw, SSH_OPTIONS_HOST, host.c_str());
    set_option(raw, SSH_OPTIONS_USER, user.c_str());
    set_option(raw, SSH_OPTIONS_PORT, &port);
    set_option(raw, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    set_option(raw, SSH_OPTIONS_TIMEOUT, &timeout);
    set_option(raw, SSH_OPTIONS_NODELAY, &no_delay);
    const std::string known = known_hosts();
    if (!known.empty()) {
      // An explicit file is the only one that counts.
      set_option(raw, SSH_OPTIONS_KNOWNHOSTS, known.c_str());
      set_option(raw, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known.c_str());
    }

    if (ssh_connect(raw) != SSH_OK) {
      throw SSHError(
          redact("Connecting to " + where() + " failed: " + ssh_get_error(raw), setting.password));
    }
    // Must come before the login: the password may go only to a server whose key has been checked.
    check_host_key(raw, known);
    const int auth = ssh_userauth_password(raw, nullptr, setting.password.c_str());
    // An error means the exchange itself broke down, so the library's text is included. Other
    // results, such as a denial or a partial success that asks for a further method, reach the
    // second throw. `connect` retries both kinds.
    if (auth == SSH_AUTH_ERROR) {
      throw SSHError(redact("Authentication of " + quote_text(user) + " at " + where() +
                                " failed: " + ssh_get_error(raw),
                            setting.password));
    }
    if (auth != SSH_AUTH_SUCCESS) {
      throw SSHError("Authentication failed for " + quote_text(user) + " at " + where());
    }
  }

  void check_host_key(ssh_session session, const std::string& known) const {
    const std::string file = known.empty() ? "the known hosts" : quote_text(known);
    // Only a listed, matching key returns. A key seen for the first time is refused and not added
    // to the file, so hosts must be listed beforehand. The default branch makes a result not named
    // here a refusal as well.
    switch (ssh_session_is_known_server(session)) {
      case SSH_KNOWN_HOSTS_OK:
        return;
      case SSH_KNOWN_HOSTS_CHANGED:
        throw SSHError("Host key of " + where() + " differs from the one listed in " + file +
                       "; refusing to connect");
      case SSH_KNOWN_HOSTS_OTHER:
        throw SSHError("Host key of " + where() + " is of another type than the one listed in " +
                       file + "; refusing to connect");
      case SSH_KNOWN_HOSTS_UNKNOWN:
      case SSH_KNOWN_HOSTS_NOT_FOUND:
        throw SSHError("Host key of " + where() + " is not listed in " + file +
                       "; refusing to connect");
      case SSH_KNOWN_HOSTS_ERROR:
      default:
        throw SSHError(redact("Checking the host key of " + where() + " against " + file +
                                  " failed: " + ssh_get_error(session),
                              setting.password));
    }
  }

  void open_channel() {
    const auto failed = [&] {
      return SSHError("Opening the SFTP channel to " + where() +
                      " failed: " + ssh_get_error(ssh.get()));
    };
    sftp_session session = sftp_new(ssh.get());
    if (session == nullptr) throw failed();
    // Owned before the handshake, so a failed `sftp_init` frees the session. The member is
    // assigned only after success and so never holds a channel that was not initialised.
    auto channel = std::make_unique<Channel>(ssh, session);
    if (sftp_init(session) != SSH_OK) throw failed();
    sftp = std::move(channel);
    // A new channel starts in the server's default directory, so a path from an earlier one no
    // longer applies.
    cwd.clear();
  }

  void pause() const {
    const auto pause_for = std::chrono::duration_cast<std::chrono::milliseconds>(kRetryPause);
    if (options.pause) {
      options.pause(pause_for);
    } else {
      std::this_thread::sleep_for(pause_for);
    }
  }

  // ---- requests ----

  AttributesPtr stat(const std::string& path) const {
    sftp_session session = get_sftp();
    sftp::clear_status(session);
    // Follows symbolic links, so `change_dir` accepts a link that leads to a folder.
    AttributesPtr attributes(sftp_stat(session, path.c_str()));
    if (!attributes) sftp::raise_request_error(session, "stat", path);
    return attributes;
  }

  // Whether `path` is a directory; never raises for a missing or refused path.
  bool is_directory(const std::string& path) const {
    sftp_session session = get_sftp();
    sftp::clear_status(session);
    const AttributesPtr attributes(sftp_stat(session, path.c_str()));
    // The mode means something only when the server flagged it as sent. The mask keeps the file
    // type: 040755 & 0170000 is 040000, a directory, whatever the access bits are.
    return attributes && (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS) != 0 &&
           (attributes->permissions & S_IFMT) == S_IFDIR;
  }

  std::vector<Entry> list(const std::string& path) const {
    sftp_session session = get_sftp();
    sftp::clear_status(session);
    DirPtr dir(sftp_opendir(session, path.c_str()));
    if (!dir) sftp::raise_request_error(session, "opendir", path);
    std::vector<Entry> entries;
    for (;;) {
      sftp::clear_status(session);
      AttributesPtr attributes(sftp_readdir(session, dir.get()));
      if (!attributes) {
        // A null entry means either the end of the listing or a failure; without this test a
        // broken listing would pass for a short one.
        if (sftp_dir_eof(dir.get()) != 0) break;
        sftp::raise_request_error(session, "readdir", path);
      }
      std::string_view name = attributes->name != nullptr ? attributes->name : "";
      // The server lists both; walking ".." would climb out of the tree.
      if (name == "." || name == "..") continue;
      const bool sized = (attributes->flags & SSH_FILEXFER_ATTR_SIZE) != 0;
      entries.push_back({std::string(name), sized ? attributes->size : 0});
    }
    return entries;
  }

  void change_dir(const std::string& path) {
    const std::string target = adjust(path);
    const AttributesPtr attributes = stat(target);
    const bool has_mode = (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS) != 0;
    if (!has_mode || (attributes->permissions & S_IFMT) != S_IFDIR) {
      throw OSError("Not a directory: " + quote_text(target));
    }
    sftp_session session = get_sftp();
    sftp::clear_status(session);
    char* canonical = sftp_canonicalize_path(session, target.c_str());
    if (canonical == nullptr) sftp::raise_request_error(session, "realpath", target);
    // Reached only after the checks above, so a failed change leaves the old directory in force.
    // The library allocated the string, so it is copied here and then released with the library's
    // own function.
    cwd = canonical;
    ssh_string_free_char(canonical);
  }
};

SFTPClient::SFTPClient(SftpSetting setting, int chmod)
    : SFTPClient(std::move(setting), chmod, Options{}) {}

SFTPClient::SFTPClient(SftpSetting setting, int chmod, Options options)
    : impl_(std::make_unique<Impl>(std::move(setting), chmod, std::move(options))) {}

SFTPClient::~SFTPClient() {
  close();
}

// Clients read this at each connection attempt, so a change also reaches existing clients that set
// no file of their own, the next time they connect.
void SFTPClient::set_default_known_hosts(std::string path) {
  const std::lock_guard lock(default_known_hosts_mutex);
  default_known_hosts_path = std::move(path);
}

std::string SFTPClient::default_known_hosts() {
  const std::lock_guard lock(default_known_hosts_mutex);
  return default_known_hosts_path;
}

// Does nothing when already connected. Otherwise it makes up to three attempts with a pause after
// the first and second, 6 seconds in all; those two failures are logged, the third is rethrown
// without a log entry. The log text spells out the 3, so it must change together with `kAttempts`.
SFTPClient& SFTPClient::connect() {
  Impl& self = *impl_;
  if (self.connected) return *this;
  for (int attempt = 1;; ++attempt) {
    try {
      self.attempt();
      break;
    } catch (const std::exception& error) {
      if (attempt == kAttempts) throw;
      logger.error(redact(error.what(), self.setting.password));
      logger.error("Try {}/3", attempt);
    }
    self.pause();
  }
  // Failures from here on are not retried. They leave `connected` false even though a channel may
  // be open, and the next `connect` starts again with a new session.
  self.open_channel();
  ensure_dir(self.setting.home_path, self.chmod);
  self.change_dir(self.setting.home_path);
  self.connected = true;
  return *this;
}

// Returns true when the folder was already there and false when this call made it. With only "a"
// present, "a/b/c" recurses up to "a", then makes "a/b" with `kDefaultMode` and "a/b/c" with
// `chmod`. Folders that already exist keep their mode.
bool SFTPClient::ensure_dir(const std::string& dir_path, int chmod) {
  Impl& self = *impl_;
  sftp_session session = self.get_sftp();
  if (dir_path == "/") return true;
  const std::string path = strip_trailing_slashes(dir_path);
  // The server's default directory: it exists, and asking about the empty path
  // would recurse without end where the server refuses it.
  if (path.empty() || path == ".") return true;
  const std::string target = self.adjust(path);
  // Any OSError counts as "not there"; if the cause was something else, the mkdir below reports
  // it.
  try {
    (void)self.stat(target);
    return true;
  } catch (const OSError&) {
  }
  const auto slash = path.rfind('/');
  // Both "logs" and "/data" give an empty parent, which ends the recursion at once. For "/a//b"
  // the cut leaves "/a/", stripped to "/a".
  std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (parent.find_first_not_of('/') != std::string::npos) parent = strip_trailing_slashes(parent);
  ensure_dir(parent, kDefaultMode);
  sftp::clear_status(session);
  if (sftp_mkdir(session, target.c_str(), 0777) != 0) {
    // Clients exporting on the same day share its folder: one of them may have
    // made it since the look-up above. It exists, and its mode is its maker's.
    if (sftp::answered_by_server(session) && self.is_directory(target)) return true;
    sftp::raise_request_error(session, "mkdir", target);
  }
  // This client made the folder: it gets the mode asked for.
  sftp::clear_status(session);
  // A server may apply its umask to the mode sent with mkdir, so a separate request sets the exact
  // bits.
  if (sftp_chmod(session, target.c_str(), static_cast<mode_t>(chmod)) != 0) {
    sftp::raise_request_error(session, "chmod", target);
  }
  return false;
}

// A path that cannot be listed is skipped without an error, so removing a missing folder succeeds.
// If that happens to a subfolder that does exist, the parent's final rmdir finds it not empty and
// raises.
void SFTPClient::rmdir_recursive(const std::string& path) {
  Impl& self = *impl_;
  sftp_session session = self.get_sftp();
  std::vector<Entry> entries;
  try {
    entries = self.list(self.adjust(path));
  } catch (const OSError&) {
    return;
  }
  for (const Entry& entry : entries) {
    std::string child = path;
    // An empty path gets no slash: "x" must stay relative, since "/x" would name an entry at the
    // server's root.
    if (!child.empty() && child.back() != '/') child += '/';
    child += entry.name;
    const std::string target = self.adjust(child);
    sftp::clear_status(session);
    if (sftp_unlink(session, target.c_str()) == 0) continue;
    try {
      // Raised only to sort the failure by type: an OSError leads to the descent, anything else
      // leaves the whole removal.
      sftp::raise_request_error(session, "remove", target);
    } catch (const OSError&) {
      // A directory cannot be removed as a file: descend into it.
      rmdir_recursive(child);
    }
  }
  const std::string target = self.adjust(path);
  sftp::clear_status(session);
  if (sftp_rmdir(session, target.c_str()) != 0) {
    sftp::raise_request_error(session, "rmdir", target);
  }
}

Table SFTPClient::read_df(const std::string& remote_dir, const std::string& pattern,
                          FileOrder order) {
  Impl& self = *impl_;
  sftp_session session = self.get_sftp();
  const auto start = std::chrono::steady_clock::now();
  std::vector<Entry> entries = self.list(self.adjust(remote_dir));
  std::erase_if(entries, [&](const Entry& entry) {
    return !ends_with(entry.name, ".parquet") || !sftp::match_pattern(entry.name, pattern);
  });
  // Any other order keeps the sequence in which the server listed the files.
  if (order == FileOrder::natural) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return sftp::natural_less(a.name, b.name);
    });
  }
  std::vector<sftp::RemoteFile> files;
  files.reserve(entries.size());
  for (const Entry& entry : entries) {
    std::string path = remote_dir + "/" + entry.name;
    // Braces evaluate from left to right, so `adjust` reads `path` before it is moved from;
    // swapping the two would adjust an emptied string. With the working directory "/home/u",
    // "in/a.parquet" is stored next to "/home/u/in/a.parquet".
    files.push_back({self.adjust(path), std::move(path), entry.size});
  }
  Table result = sftp::read_files(session, files);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  logger.trace("Downloaded, elapsed {} seconds", format_elapsed(elapsed));
  return result;
}

// The channel goes first because it shares the connection; the second reset then drops the
// client's last hold on the session, which disconnects and frees it. Calling this twice is
// harmless, and `connect` may follow.
void SFTPClient::close() noexcept {
  Impl& self = *impl_;
  self.sftp.reset();
  self.ssh.reset();
  self.cwd.clear();
  self.connected = false;
}

const SftpSetting& SFTPClient::setting() const noexcept {
  return impl_->setting;
}
int SFTPClient::chmod() const noexcept {
  return impl_->chmod;
}
bool SFTPClient::connected() const noexcept {
  return impl_->connected;
}
// Refers to the live field: `close` empties it and `connect` sets it again, so copy it to keep a
// value.
const std::string& SFTPClient::cwd() const noexcept {
  return impl_->cwd;
}

}  // namespace velmora
