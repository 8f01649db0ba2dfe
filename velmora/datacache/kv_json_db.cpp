/*
 * Stores each JSON value in its own file and goes to the file system on every call. One helper
 * turns a key into its path, so reads, writes and removals agree on the file. A write serialises
 * the value first, fills a temporary file, closes it and only then renames it over the key's file.
 * A read loads the whole text, checks its encoding and parses it, with malformed JSON giving the
 * caller's default. Listing works from file names alone, and the bulk read and the bulk removal
 * run the single-key operations over that list.
 */
#include "velmora/datacache/kv_json_db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "velmora/core/errors.hpp"
#include "velmora/core/file_descriptor.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/temporary_file.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/datacache/kv_json_text.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_os(int err, std::string_view what, const std::string& path) {
  raise_os_error(err, std::string(what) + " " + path + ": " + std::strerror(err));
}

// A folder where a key's file belongs is neither read nor removed.
OSError directory_not_key_file(const std::string& path) {
  return OSError(path + " is a directory, not a key file");
}

// A write may accept fewer bytes than it was given, so the accepted part is dropped and the rest
// tried again: if 60 of 100 bytes go out, the next call offers the last 40.
void write_all(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os(errno, "cannot write", path);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The whole file, or false when it does not exist (also when its folder is gone).
bool read_all(const std::string& path, std::string& out) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw_os(errno, "cannot open", path);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) throw_os(errno, "cannot read", path);
  // Opening a directory read-only succeeds, so it has to be caught here, before the first read
  // fails with a less helpful error.
  if (S_ISDIR(st.st_mode)) throw directory_not_key_file(path);
  out.clear();
  // The size is only a hint for the allocation; the loop reads until end of file, so a file whose
  // size has changed since is still read to its end.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os(errno, "cannot read", path);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// With the folder "/store", the key "/a/f.parquet" gives "/store/f.parquet.json", and ".." gives
// "/store/...json", an ordinary file name rather than the parent folder.
std::string detail::kv_json_file(std::string_view db_path, std::string_view key) {
  // The system would cut the name at the byte and write another file.
  if (key.find('\0') != std::string_view::npos) throw ValueError("a key may not hold a NUL byte");
  const auto slash = key.rfind('/');
  const std::string_view safe = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::string path(db_path);
  if (path.empty() || path.back() != '/') path += '/';
  path.append(safe);
  path += ".json";
  return path;
}

std::optional<std::string> detail::read_kv_json_text(const std::string& path) {
  std::string text;
  if (!read_all(path, text)) return std::nullopt;
  if (!valid_utf8(text)) throw ValueError(path + " is not valid UTF-8");
  // The parser would skip a byte-order mark; the file format has none.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) return std::nullopt;
  return text;
}

KVJsonDB::KVJsonDB(std::string path) : db_path(std::move(path)) {
  std::error_code ec;
  fs::create_directories(db_path, ec);
  if (ec) throw_os(ec.value(), "cannot create the store folder", db_path);
  if (!fs::is_directory(db_path)) throw OSError(db_path + " is not a directory");
}

std::string KVJsonDB::_get_file_path(std::string_view key) const {
  return detail::kv_json_file(db_path, key);
}

void KVJsonDB::set(std::string_view key, const Json& value) {
  const std::string path = _get_file_path(key);
  std::string text;
  try {
    // Serialising before any file is created means that a value that cannot be written leaves
    // nothing to clean up.
    text = value.dump(2);
  } catch (const nlohmann::json::type_error&) {
    throw TypeError("the value for key " + std::string(key) + " holds text that is not UTF-8");
  }
  // Its own name, never ending in ".json", so a half-written file is never a key.
  std::string temporary;
  {
    FileDescriptor file(open_temporary_beside(path, 0644, temporary));
    if (file.get() < 0) throw_os(errno, "cannot write", path);
    try {
      write_all(file.get(), text, temporary);
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
    // Closed by hand because close can report a delayed write error, which must stop the rename.
    // errno is saved first, as the unlink may overwrite it.
    if (::close(file.release()) != 0) {
      const int err = errno;
      ::unlink(temporary.c_str());
      throw_os(err, "cannot write", temporary);
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    throw_os(err, "cannot store", path);
  }
}

KVJsonDB::Json KVJsonDB::get(std::string_view key, const Json& default_value) const {
  const std::optional<std::string> text = detail::read_kv_json_text(_get_file_path(key));
  if (!text) return default_value;
  // With exceptions off, malformed text comes back as a discarded value, which stays distinct from
  // a stored null.
  Json parsed = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return default_value;
  return parsed;
}

bool KVJsonDB::delete_(std::string_view key) {
  const std::string path = _get_file_path(key);
  struct stat st {};
  // lstat looks at a symbolic link itself, so a dangling link, or one to a directory, is removed
  // as an entry and its target left alone.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw_os(errno, "cannot remove", path);
  }
  if (S_ISDIR(st.st_mode)) throw directory_not_key_file(path);
  if (::unlink(path.c_str()) != 0) {
    // The file may vanish between the lstat and this call; that counts as already missing.
    if (errno == ENOENT) return false;
    throw_os(errno, "cannot remove", path);
  }
  return true;
}

std::vector<std::string> KVJsonDB::all_keys() const {
  std::vector<std::string> keys;
  std::error_code ec;
  fs::directory_iterator it(db_path, ec);
  if (ec) throw_os(ec.value(), "cannot list", db_path);
  // A failed increment sets ec and makes the iterator equal to end, so the error is picked up by
  // the check after the loop.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
      keys.push_back(name.substr(0, name.size() - 5));
    }
  }
  if (ec) throw_os(ec.value(), "cannot list", db_path);
  return keys;
}

KVJsonDB::Json KVJsonDB::all() const {
  Json result = Json::object();
  for (const std::string& key : all_keys()) {
    // An error thrown for one entry, such as a directory named "x.json", ends the whole call.
    Json value = get(key);
    if (!value.is_null()) result[key] = std::move(value);
  }
  return result;
}

void KVJsonDB::clear() {
  // The names are collected before the first removal, so the directory is not changed while it is
  // being listed.
  for (const std::string& key : all_keys()) delete_(key);
}

}  // namespace velmora
