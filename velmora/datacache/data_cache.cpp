#include "velmora/datacache/data_cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "velmora/core/errors.hpp"
#include "velmora/core/file_descriptor.hpp"
#include "velmora/core/frame.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The system would cut a file name at the byte and write another file.
std::string without_nul(std::string name, const char* what) {
  if (name.find('\0') != std::string::npos) {
    throw ValueError(std::string("a cache ") + what + " may not hold a NUL byte");
  }
  return name;
}

// Absolute and lexically normal, without a trailing "/", created with its parents.
std::string prepared_directory(const std::string& given) {
  const std::string path = without_nul(given, "folder");
  std::string normal = fs::absolute(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  std::error_code ec;
  fs::create_directories(normal, ec);
  if (ec) throw OSError("cannot create the cache folder " + normal + ": " + ec.message());
  return normal;
}

// Held across one write-back of a file and its record, so that two writers
// (threads or processes) never leave the file of one beside the record of the
// other. Opened afresh each time: flock belongs to the open file description.
// The file stays: removing it would let two writers lock two different files.
class WriteBackLock {
 public:
  explicit WriteBackLock(const std::string& folder) : path_(folder + "/.write-back.lock") {
    fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    // Another user's lock file under a umask may be read-only to us: flock
    // takes that too (only NFS needs it open for writing).
    if (fd_.get() < 0 && errno == EACCES) fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd_.get() < 0) fail("cannot open the cache lock ");
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      fail("cannot lock ");
    }
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw OSError(what + path_ + ": " + std::strerror(errno));
  }
  std::string path_;
  FileDescriptor fd_;
};

bool has_level(const std::vector<UpdateLevel>& levels, UpdateLevel level) {
  return std::find(levels.begin(), levels.end(), level) != levels.end();
}

// The record of a cache file's table: instruments and factors it holds.
KVJsonDB::Json meta_record(const Table& df) {
  const Column& ids = df.column("instrument_id");
  KVJsonDB::Json instrument_list = KVJsonDB::Json::array();
  std::unordered_set<std::string_view> seen;
  seen.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids.is_null(i)) continue;
    if (seen.insert(ids.text_at(i)).second) instrument_list.push_back(ids.text_at(i));
  }
  KVJsonDB::Json factor_list = KVJsonDB::Json::array();
  for (const Column& c : df.columns()) {
    if (c.name() != "trade_time" && c.name() != "instrument_id") factor_list.push_back(c.name());
  }
  KVJsonDB::Json record = KVJsonDB::Json::object();
  record["instruments"] = instrument_list.size();
  record["instrument_list"] = std::move(instrument_list);
  record["factors"] = static_cast<std::int64_t>(df.num_columns()) - 2;
  record["factor_list"] = std::move(factor_list);
  return record;
}

}  // namespace

DataCache::DataCache(Velmora& facade, const std::string& path, std::string file_prefix, bool update,
                     bool only_cache)
    : prefix(without_nul(std::move(file_prefix), "prefix")),
      data_path(prepared_directory(path)),
      update_cache(update),
      cache_only(only_cache),
      velmora(facade),
      meta_db(data_path + "/meta_info.db") {
  std::error_code ec;
  for (fs::directory_iterator it(data_path, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The prefix and the suffix must not overlap ("x.parquet" is no file of prefix "x.parquet").
    if (name.size() >= prefix.size() + 8 && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - 8, 8, ".parquet") == 0) {
      data_files.push_back(data_path + "/" + name);
    }
  }
  if (ec) throw OSError("cannot list the cache folder " + data_path + ": " + ec.message());
  std::sort(data_files.begin(), data_files.end());
  if (!data_files.empty()) {
    logger.debug("File nums: {}, from {} to {}", data_files.size(),
                 fs::path(data_files.front()).filename().string(),
                 fs::path(data_files.back()).filename().string());
  } else {
    logger.warning("Not found data files: {}*.parquet", prefix);
  }
}

Table DataCache::get_data_matrix(const DateTime&, const std::vector<std::string>&,
                                 const std::vector<std::string>&, const Kwargs&) {
  throw NotImplementedError();
}

std::string DataCache::get_cache_filepath(const DateTime& trade_time) const {
  return data_path + "/" + prefix + "_" + trade_time.strftime("%Y%m%d%H%M%S") + ".parquet";
}

void DataCache::update_datacache(const std::string& filepath, const Table& df,
                                 const std::vector<UpdateLevel>& update_level) {
  if (!update_cache) return;
  logger.debug("Update cache {}", filepath);
  const bool meta = has_level(update_level, UpdateLevel::META);
  const bool file = has_level(update_level, UpdateLevel::DF);
  if (!meta && !file) return;
  const WriteBackLock lock(data_path);
  if (meta && file) {
    // File first: the reads trust the record, so it must never list what the file lacks.
    frame::write_parquet(df, filepath);
    meta_db.set(filepath, meta_record(df));
    return;
  }
  if (meta) meta_db.set(filepath, meta_record(df));
  if (file) frame::write_parquet(df, filepath);
}

void DataCache::sync_all_meta_info() {
  for (const std::string& path : data_files) {
    logger.debug("Sync meta info: {}", path);
    const Table table = frame::read_parquet(path);
    update_datacache(path, table, {UpdateLevel::META});
  }
}

}  // namespace velmora
