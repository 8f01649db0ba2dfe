// DataCache: one cache directory on local disk holding one Parquet file per
// time point ("<prefix>_<%Y%m%d%H%M%S>.parquet") and, in "meta_info.db", one
// metadata record per file, keyed by the file's full path.
//
// The base serves reads (read_from_cache) and writes (update_datacache, only
// when opened with `update_cache`); subclasses supply the fetch hook
// `get_data_matrix`. The facade is held by reference and must outlive the
// cache. Reads take no lock; each write-back holds the folder's lock file
// ".write-back.lock" across its file and record, so concurrent writers of one
// time point leave the later write-back whole. One cache object is used from
// one thread at a time.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/date_time.hpp"
#include "velmora/core/table.hpp"
#include "velmora/core/value.hpp"
#include "velmora/datacache/kv_json_db.hpp"
#include "velmora/datacache/update_level.hpp"

namespace velmora {

class Velmora;

// Extra named arguments of a read, passed on to the fetch hook.
using Kwargs = std::vector<std::pair<std::string, Value>>;

class DataCache {
 public:
  // 初始化数据缓存
  // `data_path` is made absolute and normal, then created with its parents, as
  // is its "meta_info.db"; the files named `prefix`*.parquet directly in it are
  // listed once, sorted.
  DataCache(Velmora& velmora, const std::string& data_path, std::string prefix,
            bool update_cache = false, bool cache_only = false);
  virtual ~DataCache() = default;
  DataCache(const DataCache&) = delete;
  DataCache& operator=(const DataCache&) = delete;

  // 获取数据矩阵，由子类实现
  // The time point's values of `factors` for `instrument_ids`, in the layout of
  // a cache file. The base raises NotImplementedError without a message.
  [[nodiscard]] virtual Table get_data_matrix(const DateTime& trade_time,
                                              const std::vector<std::string>& factors,
                                              const std::vector<std::string>& instrument_ids,
                                              const Kwargs& extra);

  // 生成缓存文件路径
  [[nodiscard]] std::string get_cache_filepath(const DateTime& trade_time) const;

  // 更新数据缓存
  // Nothing unless `update_cache`. META stores the table's record under
  // `filepath`; DF writes the table there (to a temporary name, then renamed).
  // With both, the file is written first, so a failed write never leaves a new
  // record beside the old file; the read's merge makes a file ahead of its
  // record harmless. Both are written under the folder's write-back lock.
  void update_datacache(const std::string& filepath, const Table& df,
                        const std::vector<UpdateLevel>& update_level = {});

  // 从缓存读取数据，如果缓存不存在或不完整则从数据源获取
  [[nodiscard]] Table read_from_cache(const DateTime& trade_time,
                                      const std::vector<std::string>& factors,
                                      const std::vector<std::string>& instrument_ids,
                                      const Kwargs& extra = {});

  // 同步所有文件的元数据信息
  // Reads every listed file whole and stores its record (META); stops at the
  // first failure, keeping the records written before it.
  void sync_all_meta_info();

  // float64 转 float32
  // Every float64 column cast in place (name and position kept); a table
  // without one comes back as it is.
  [[nodiscard]] static Table f64_to_f32(const Table& df);
  // The same for a table the caller gives up: columns that stay are moved.
  [[nodiscard]] static Table f64_to_f32(Table&& df);
  // 获取缺失的时间点
  // The entries of `intra_time_list` (times of day since midnight) that no
  // `trade_time` of `df` has, in order, repeats kept.
  [[nodiscard]] static std::vector<std::chrono::microseconds> get_missing_times(
      const Table& df, const std::vector<std::chrono::microseconds>& intra_time_list);
  // 获取缺失的标的
  [[nodiscard]] static std::vector<std::string> get_missing_instruments(
      const Table& df, const std::vector<std::string>& instruments);
  // 获取缺失的因子
  [[nodiscard]] static std::vector<std::string> get_missing_factors(
      const Table& df, const std::vector<std::string>& factors);

  std::string prefix;
  std::string data_path;
  bool update_cache;
  bool cache_only;
  Velmora& velmora;
  KVJsonDB meta_db;
  std::vector<std::string> data_files;

 private:
  // The hook, after refusing extra arguments that repeat its own.
  Table _fetch(const DateTime& trade_time, const std::vector<std::string>& factors,
               const std::vector<std::string>& instrument_ids, const Kwargs& extra);
};

}  // namespace velmora
