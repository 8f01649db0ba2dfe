// KVJsonDB: a key-value store held in a directory of JSON files, one per key.
//
// A key addresses the file "<safe key>.json" directly inside `db_path`, the
// safe key being the key's last path component ("" for "" and for keys ending
// in "/"), so no key reaches a file outside the directory and "/a/f.parquet"
// and "/b/f.parquet" are one entry. Nothing is cached or locked: every call
// goes to the file system, so other store objects (and processes) on the same
// directory see each write at once. Writes go to a temporary name and are
// renamed into place, so a failed `set` keeps the previous value. Writers of
// one key must not overlap; everything else may run from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class KVJsonDB {
 public:
  using Json = nlohmann::ordered_json;

  // 初始化基于文件系统的数据库
  // Creates `db_path` with its parents; the path is kept as given (a relative
  // one resolves against the working directory at each call).
  explicit KVJsonDB(std::string db_path);

  // 设置键值对
  // Written as two-space indented JSON, members in their order, UTF-8 kept,
  // no final newline. TypeError (naming the key) for text that is not UTF-8;
  // FileNotFoundError when `db_path` is gone; OSError for other failures.
  void set(std::string_view key, const Json& value);

  // 获取指定键的值
  // The stored value (a stored null stays null), or `default_value` when there
  // is no file or its text is not exactly one JSON value (empty, cut off,
  // trailing text, a leading byte-order mark). ValueError naming the file when
  // its bytes are not UTF-8; OSError when the entry is a directory.
  [[nodiscard]] Json get(std::string_view key, const Json& default_value = nullptr) const;

  // 删除指定键
  // False only when the key's file (or `db_path`) is missing.
  bool delete_(std::string_view key);

  // 返回所有键值对
  // In the order of `all_keys`; null and malformed values left out.
  [[nodiscard]] Json all() const;

  // 返回所有键
  // Entries of any kind directly in `db_path` whose names end in ".json"
  // (case-sensitive), in listing order, without the suffix.
  [[nodiscard]] std::vector<std::string> all_keys() const;

  // 清空数据库
  // `delete_` per key, stopping at the first failure.
  void clear();

  // 关闭数据库（在文件系统实现中不需要特别操作）
  void close() {}

  std::string db_path;

 private:
  // 获取键对应的文件路径
  [[nodiscard]] std::string _get_file_path(std::string_view key) const;
};

}  // namespace velmora
