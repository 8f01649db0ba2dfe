// The cache directory, its files and records, and the read path over a fake facade.
#include "velmora/datacache/data_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/datacache/fake_facade.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scratch_dir.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/core/frame.hpp"
#include "velmora/datacache/variants.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::FakeFacade;
using testing::LogCapture;
using Strings = std::vector<std::string>;
using Json = KVJsonDB::Json;

// The one time every read and store here uses. With the prefix "factors" it maps to
// factors_20250227150000.parquet, the name some tests spell out, and its time of day, 15:00, is
// the only one get_missing_times finds in a file_table.
const DateTime kTime = DateTime::from_parts(2025, 2, 27, 15, 0);

// A cache-file table: trade_time, instrument_id, then float64 factor columns.
Table file_table(const Strings& instruments, const Strings& factors, std::string zone = {}) {
  Column times("trade_time", ColumnType(DataType::DateTime, zone));
  Column ids("instrument_id", DataType::String);
  std::vector<Column> values;
  for (const auto& f : factors) values.emplace_back(f, DataType::Float64);
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    // The same number goes in whatever the zone, so a zone argument changes only the type of the
    // column.
    times.push(kTime.wall_micros());
    ids.push_text(instruments[i]);
    // A value tells its place: row i, factor j holds i * 10 + j, so f1 of the second row is 10 and
    // f3 of the third is 22.
    for (std::size_t j = 0; j < factors.size(); ++j) values[j].push(double(i * 10 + j));
  }
  // Keys first, then the factors in the order given. Tests that read a whole file compare against
  // this order.
  std::vector<Column> columns{times, ids};
  columns.insert(columns.end(), values.begin(), values.end());
  return Table(std::move(columns));
}

Strings column_names(const Table& t) {
  return t.column_names();
}

// Copies each text into a string of its own, so the result outlives the table. stored_instruments
// needs that, since its table is a temporary.
Strings texts(const Column& c) {
  Strings out;
  for (auto v : c.texts()) out.emplace_back(v);
  return out;
}

// The cache folder is a child of the scratch folder and does not exist until a cache or a test
// creates it, so tests can check who made it. One facade serves every cache of a test, so its
// calls add up across them until cleared.
struct Fixture {
  testing::ScratchDir dir;
  FakeFacade facade;
  std::string path(const std::string& name = "") const {
    // An empty name leaves a trailing slash: path() ends in "cache/". Tests that compare it with
    // data_path cut that last character off.
    return (dir.path() / "cache" / name).string();
  }
  // A file and its record, as a cache that may write would store them.
  void store(const Table& table, const std::string& prefix = "factors") {
    // Goes straight to the write-back and fetches nothing, so facade.calls stays empty for the
    // test that follows. The cache under test must use the same prefix, or it looks for another
    // file.
    FactorDataCache writer(facade, path(), prefix, /*update_cache=*/true);
    writer.update_datacache(writer.get_cache_filepath(kTime), table,
                            {UpdateLevel::META, UpdateLevel::DF});
  }
};

TEST(DataCacheDirectory, CreatesItsFoldersAndListsItsFilesOnce) {
  Fixture fx;
  {
    LogCapture log;
    // Neither a nor b exists yet, so the constructor has to make both levels and the record folder
    // below them.
    DataCache cache(fx.facade, fx.path("a/b"), "factors");
    EXPECT_TRUE(fs::is_directory(fx.path("a/b/meta_info.db")));
    EXPECT_TRUE(cache.data_files.empty());
    EXPECT_TRUE(log.contains("WARNING", "Not found data files: factors*.parquet"));
    EXPECT_EQ(cache.data_path, fx.path("a/b"));
  }
  // Three names fit the prefix and the extension; factors.txt fails on the extension and
  // other_20250227.parquet on the prefix. The content "x" is not Parquet, so listing must go by
  // name and never open a file.
  for (const char* name : {"factors_20250227150000.parquet", "factors_20250226150000.parquet",
                           "factors_old.parquet", "factors.txt", "other_20250227.parquet"}) {
    std::ofstream(fx.path(name)) << "x";
  }
  fs::create_directories(fx.path("sub"));
  LogCapture log;
  // The path handed over ends in "cache//./"; data_path must come out without the doubled slash,
  // the dot or a trailing slash, because file paths built from it are also the keys of the
  // records.
  DataCache cache(fx.facade, fx.path() + "/./", "factors");
  EXPECT_EQ(cache.data_path, fx.path().substr(0, fx.path().size() - 1));
  // Sorted by name, not by creation: the files were made with the 27th before the 26th, and
  // "factors_old" comes last because digits sort before letters. The debug line below names the
  // first and last of this order.
  EXPECT_EQ(cache.data_files, (Strings{cache.data_path + "/factors_20250226150000.parquet",
                                       cache.data_path + "/factors_20250227150000.parquet",
                                       cache.data_path + "/factors_old.parquet"}));
  EXPECT_TRUE(log.contains("DEBUG",
                           "File nums: 3, from factors_20250226150000.parquet to "
                           "factors_old.parquet"));
  DataCache shorter(fx.facade, fx.path(), "factor");
  EXPECT_EQ(shorter.data_files.size(), 3u);  // "factor" is a leading part of "factors"
  EXPECT_EQ(cache.get_cache_filepath(kTime), cache.data_path + "/factors_20250227150000.parquet");
}

TEST(DataCacheDirectory, ARelativePathIsMadeAbsoluteAtConstruction) {
  Fixture fx;
  const fs::path old = fs::current_path();
  fs::create_directories(fx.dir.path() / "work");
  fs::current_path(fx.dir.path() / "work");
  DataCache cache(fx.facade, "rel/cache", "p");
  // Back in the old folder before the checks: a path resolved only at first use would now point
  // below the old folder instead of work. The working folder belongs to the whole process, so
  // later tests need it back too.
  fs::current_path(old);
  EXPECT_EQ(cache.data_path, (fx.dir.path() / "work/rel/cache").string());
  EXPECT_EQ(cache.meta_db.db_path, cache.data_path + "/meta_info.db");
}

TEST(DataCacheUpkeep, WritesOnlyWhatTheLevelsAndTheSwitchAllow) {
  Fixture fx;
  // "A" stands twice so that the record's count of instruments can differ from the number of rows.
  const Table table = file_table({"A", "B", "A"}, {"f1", "f2", "f3"});
  struct Case {
    const char* name;
    bool update;
    std::vector<UpdateLevel> levels;
    bool line, record, file;
  };
  // The last three flags say what must appear: the debug line, the record, the file. The switch
  // alone decides the line, so "no level" still logs although it writes nothing.
  const Case cases[] = {
      {"switch off", false, {UpdateLevel::META, UpdateLevel::DF}, false, false, false},
      {"no level", true, {}, true, false, false},
      {"meta", true, {UpdateLevel::META}, true, true, false},
      {"df", true, {UpdateLevel::DF}, true, false, true},
      {"both", true, {UpdateLevel::META, UpdateLevel::DF}, true, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataCache cache(fx.facade, fx.path(), "p", c.update);
    // Each case gets its own file, p_1 to p_5, so nothing an earlier case left behind can satisfy
    // a later one.
    const std::string file = fx.path("p_" + std::to_string(++n) + ".parquet");
    LogCapture log;
    cache.update_datacache(file, table, c.levels);
    EXPECT_EQ(log.contains("DEBUG", "Update cache " + file), c.line);
    EXPECT_EQ(!cache.meta_db.get(file).is_null(), c.record);
    EXPECT_EQ(fs::exists(file), c.file);
  }
  // A new cache on the same folder, so the record is seen from outside the cache that wrote it.
  // p_3 is the "meta" case: its record exists without a file. Three rows A, B, A count as 2
  // instruments, and the key columns do not count as factors.
  DataCache cache(fx.facade, fx.path(), "p", true);
  EXPECT_EQ(cache.meta_db.get(fx.path("p_3.parquet")),
            Json::parse(R"({"instruments": 2, "instrument_list": ["A", "B"], "factors": 3,
                            "factor_list": ["f1", "f2", "f3"]})"));
}

TEST(DataCacheUpkeep, AFailedFileWriteLeavesTheOldRecord) {
  Fixture fx;
  DataCache cache(fx.facade, fx.path(), "p", true);
  const std::string file = fx.path("p_1.parquet");
  cache.update_datacache(file, file_table({"A"}, {"f1"}), {UpdateLevel::META, UpdateLevel::DF});
  // Column names that differ only in case cannot be written as Parquet.
  Table bad = file_table({"A", "B"}, {"f1", "F1"});
  EXPECT_THROW(cache.update_datacache(file, bad, {UpdateLevel::META, UpdateLevel::DF}), ValueError);
  // The file must be written before the record. The other way round, the failed write would leave
  // a record that promises B and a file that holds only A, and later reads trust the record to
  // decide what is missing.
  EXPECT_EQ(cache.meta_db.get(file)["instrument_list"], Json::parse(R"(["A"])"));
}

TEST(DataCacheUpkeep, SyncRecordsEveryListedFileOnlyWhenWritable) {
  Fixture fx;
  // The files are written past the cache, so they start without records. No cache has made the
  // folder yet, so the test does.
  fs::create_directories(fx.path());
  frame::write_parquet(file_table({"A"}, {"f1"}), fx.path("p_1.parquet"));
  frame::write_parquet(file_table({"A", "B"}, {"f1", "f2"}), fx.path("p_2.parquet"));
  {
    DataCache readonly(fx.facade, fx.path(), "p");
    LogCapture log;
    // The debug line appears even though the switch is off; only the writing of the record is held
    // back.
    readonly.sync_all_meta_info();
    EXPECT_TRUE(log.contains("DEBUG", "Sync meta info: " + fx.path("p_2.parquet")));
    EXPECT_TRUE(readonly.meta_db.all_keys().empty());
  }
  DataCache cache(fx.facade, fx.path(), "p", true);
  frame::write_parquet(file_table({"C"}, {"f1"}), fx.path("p_3.parquet"));  // after the listing
  // Sync walks data_files, which was filled when the cache was built. p_3 came later, so it gets
  // no record from this call.
  cache.sync_all_meta_info();
  EXPECT_EQ(cache.meta_db.get(fx.path("p_2.parquet"))["factors"], 2);
  EXPECT_TRUE(cache.meta_db.get(fx.path("p_3.parquet")).is_null());
}

TEST(DataCacheHelpers, NarrowingAndMissingLists) {
  Table t = file_table({"A", "B"}, {"f1"});
  // An integer column and one that is float32 already, to show that narrowing touches f1 alone and
  // keeps the order of the columns.
  t.add_column(Column::from_values("n", DataType::Int64, std::vector<std::int64_t>{1, 2}));
  t.add_column(Column::from_values("g", DataType::Float32, std::vector<float>{1, 2}));
  const Table narrowed = DataCache::f64_to_f32(t);
  EXPECT_EQ(column_names(narrowed), column_names(t));
  EXPECT_EQ(narrowed.column("f1").dtype(), DataType::Float32);
  // Row 1 of f1 holds 1 * 10 + 0 = 10, a value float32 represents exactly, so a plain comparison
  // will do.
  EXPECT_EQ(narrowed.column("f1").values<float>()[1], 10.0f);
  EXPECT_EQ(narrowed.column("n").dtype(), DataType::Int64);
  const Table untouched = DataCache::f64_to_f32(narrowed);
  EXPECT_EQ(untouched, narrowed);

  using std::chrono::hours;
  using std::chrono::minutes;
  // The table knows only 15:00, so both 9:31 entries are missing and both 15:00 entries are not.
  const std::vector<std::chrono::microseconds> times{hours(15), hours(9) + minutes(31), hours(15),
                                                     hours(9) + minutes(31)};
  EXPECT_EQ(
      DataCache::get_missing_times(t, times),
      (std::vector<std::chrono::microseconds>{hours(9) + minutes(31), hours(9) + minutes(31)}));
  // These helpers keep repeats and the order asked. Dropping repeats is the work of the read path:
  // in CacheOnlyRefusesWhatIsNotThere f3 is asked twice and named once.
  EXPECT_EQ(DataCache::get_missing_instruments(t, {"B", "C", "C", "A"}), (Strings{"C", "C"}));
  EXPECT_EQ(DataCache::get_missing_factors(t, {"f2", "f1", "f2"}), (Strings{"f2", "f2"}));
  EXPECT_TRUE(DataCache::get_missing_factors(t, {}).empty());
}

TEST(DataCacheRead, AMissingFileIsFetchedAndStoredWhole) {
  Fixture fx;
  fx.facade.values = {{"A", {{"f1", 1}}}, {"B", {{"f1", 2}}}};
  {
    // Without update_cache the fetched table is served and then forgotten, which is why the file
    // must still be absent after the read.
    FactorDataCache cache(fx.facade, fx.path(), "factors");
    LogCapture log;
    const Table got = cache.read_factor_from_cache(kTime, {"f1"}, {"A"});
    ASSERT_EQ(fx.facade.calls.size(), 1u);
    EXPECT_EQ(fx.facade.calls[0].factors, Strings{"f1"});
    EXPECT_EQ(fx.facade.calls[0].instrument_ids, Strings{"A"});
    const std::string file = cache.get_cache_filepath(kTime);
    // The whole list of debug messages is compared, so a further debug line on this path breaks
    // the test. The comma before "download" is the full-width character and has to match byte for
    // byte.
    EXPECT_EQ(log.messages_at("DEBUG"),
              (Strings{"Data path: " + file, file + " not exist，download from Velmora"}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(texts(got.column("instrument_id")), Strings{"A"});
    // With no file to merge into, the fetched table keeps its own column order, trade_time last. A
    // projection from a stored file starts with instrument_id and trade_time instead.
    EXPECT_EQ(column_names(got), (Strings{"instrument_id", "f1", "trade_time"}));
    EXPECT_EQ(got.column("f1").dtype(), DataType::Float32);
  }
  FactorDataCache writer(fx.facade, fx.path(), "factors", true);
  (void)writer.read_factor_from_cache(kTime, {"f1"}, {"A", "B"});
  const Table stored = frame::read_parquet(writer.get_cache_filepath(kTime));
  EXPECT_EQ(stored.num_rows(), 2u);
  EXPECT_EQ(writer.meta_db.get(writer.get_cache_filepath(kTime))["instrument_list"],
            Json::parse(R"(["A", "B"])"));
  // With the earlier calls cleared, an empty list after the next read proves that B came from the
  // stored file.
  fx.facade.calls.clear();
  const Table again = writer.read_factor_from_cache(kTime, {"f1"}, {"B"});
  EXPECT_TRUE(fx.facade.calls.empty());
  EXPECT_EQ(texts(again.column("instrument_id")), Strings{"B"});
}

TEST(DataCacheRead, CacheOnlyRefusesWhatIsNotThere) {
  Fixture fx;
  {
    FactorDataCache cache(fx.facade, fx.path(), "factors", false, /*cache_only=*/true);
    LogCapture log;
    try {
      (void)cache.read_factor_from_cache(kTime, {"f1"}, {"A"});
      FAIL();
    } catch (const FileNotFoundError& e) {
      EXPECT_EQ(e.what(), cache.get_cache_filepath(kTime));
    }
    // One line where the fetching read above logs two: the read stops before it announces a
    // download.
    EXPECT_EQ(log.messages_at("DEBUG").size(), 1u);
  }
  fx.store(file_table({"A", "B"}, {"f1", "f2"}));
  FactorDataCache cache(fx.facade, fx.path(), "factors", false, true);
  LogCapture log;
  // A missing instrument only costs its row and a warning, so C is left out and B is served. A
  // missing factor, tried next, fails the read altogether.
  const Table got = cache.read_factor_from_cache(kTime, {"f2"}, {"B", "C"});
  EXPECT_TRUE(log.contains("WARNING", "cache_only=True, missing instrument: ['C']"));
  EXPECT_EQ(texts(got.column("instrument_id")), Strings{"B"});
  try {
    (void)cache.read_factor_from_cache(kTime, {"f1", "f3", "f3"}, {"A"});
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "cache_only=True, missing factors: ['f3']");
  }
  EXPECT_TRUE(fx.facade.calls.empty());
}

TEST(DataCacheRead, AHitServesTheProjectionInTheCallersOrder) {
  Fixture fx;
  fx.store(file_table({"A", "B", "C"}, {"f1", "f2", "f3"}));
  FactorDataCache cache(fx.facade, fx.path(), "factors");
  LogCapture log;
  // Columns follow the caller, f3 before f1 behind the two keys, while rows follow the file, A
  // before C although C was asked first.
  const Table got = cache.read_factor_from_cache(kTime, {"f3", "f1"}, {"C", "A"});
  EXPECT_TRUE(fx.facade.calls.empty());
  EXPECT_TRUE(log.contains("DEBUG", cache.get_cache_filepath(kTime) + " hit cache"));
  EXPECT_EQ(column_names(got), (Strings{"instrument_id", "trade_time", "f3", "f1"}));
  EXPECT_EQ(texts(got.column("instrument_id")), (Strings{"A", "C"}));  // file order
  EXPECT_EQ(got.column("f3").dtype(), DataType::Float32);
  // An empty factor list means every stored column, in the file's order.
  const Table all = cache.read_factor_from_cache(kTime, {}, {"B"});
  EXPECT_EQ(column_names(all), (Strings{"trade_time", "instrument_id", "f1", "f2", "f3"}));
  // An empty instrument list is not "all", unlike an empty factor list: it selects no rows.
  EXPECT_EQ(cache.read_factor_from_cache(kTime, {"f1"}, {}).num_rows(), 0u);
  // Asked in the file's own order, in another, or only the first of them.
  const auto ids = [&](const Strings& factors, const Strings& instruments) {
    return texts(cache.read_factor_from_cache(kTime, factors, instruments).column("instrument_id"));
  };
  EXPECT_EQ(ids({"f1", "f2"}, {"A", "B", "C"}), (Strings{"A", "B", "C"}));
  EXPECT_EQ(ids({"f1", "f2"}, {"C", "B", "A"}), (Strings{"A", "B", "C"}));
  EXPECT_EQ(ids({"f1"}, {"A", "B"}), (Strings{"A", "B"}));
  // Three entries, as many as the file has rows, yet C is not among them. A shortcut that compared
  // only the lengths would serve C as well.
  EXPECT_EQ(ids({"f1"}, {"A", "B", "B"}), (Strings{"A", "B"}));
  EXPECT_TRUE(fx.facade.calls.empty());
}

TEST(DataCacheRead, AMissingRecordIsBuiltOnlyWhenWritable) {
  Fixture fx;
  fs::create_directories(fx.path());
  // Written past the cache, so the file exists and its record does not.
  frame::write_parquet(file_table({"A"}, {"f1", "f2"}), fx.path("factors_20250227150000.parquet"));
  // A read-only cache may not store a record, and it refuses the read instead of working from the
  // file alone. The error tells the caller both ways out.
  FactorDataCache readonly(fx.facade, fx.path(), "factors");
  LogCapture log;
  try {
    (void)readonly.read_factor_from_cache(kTime, {"f1"}, {"A"});
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Not found meta info: " + readonly.get_cache_filepath(kTime) +
                                         ", need sync_all_meta_info or set update_cache=True");
  }
  // Logged even by the read-only cache, so the line shows that a record was needed, not that one
  // was stored.
  EXPECT_TRUE(log.contains("DEBUG", "Update meta info"));
  FactorDataCache writable(fx.facade, fx.path(), "factors", true);
  (void)writable.read_factor_from_cache(kTime, {"f1"}, {"A"});
  // The record describes the whole file, not the projection read.
  EXPECT_EQ(writable.meta_db.get(writable.get_cache_filepath(kTime))["factor_list"],
            Json::parse(R"(["f1", "f2"])"));
}

TEST(DataCacheRead, MissingInstrumentsAndFactorsAreFetchedMergedAndStored) {
  Fixture fx;
  fx.store(file_table({"A", "B"}, {"f1", "f2"}));
  // C has a value for every factor because its new row must fill the stored columns as well as f3.
  // A has only f3, the one value it lacks.
  fx.facade.values = {{"C", {{"f1", 7}, {"f2", 8}, {"f3", 9}}}, {"A", {{"f3", 3}}}};
  FactorDataCache cache(fx.facade, fx.path(), "factors", true);
  LogCapture log;
  // The record holds A, B and f1, f2. So C is fetched first, for f1 and f2, and then f3 for both
  // instruments asked. Swapping the two fetches would change the call lists checked below.
  const Table got = cache.read_factor_from_cache(kTime, {"f1", "f3"}, {"A", "C"});
  ASSERT_EQ(fx.facade.calls.size(), 2u);
  EXPECT_EQ(fx.facade.calls[0].factors, (Strings{"f1", "f2"}));  // the record's whole list
  EXPECT_EQ(fx.facade.calls[0].instrument_ids, Strings{"C"});
  EXPECT_EQ(fx.facade.calls[1].factors, Strings{"f3"});
  EXPECT_EQ(fx.facade.calls[1].instrument_ids, (Strings{"A", "C"}));
  EXPECT_TRUE(log.contains("WARNING", "missing instrument: ['C']"));
  EXPECT_TRUE(log.contains("WARNING", "missing factor: ['f3']"));
  // f3 is not stored, so the whole file was read: every stored column, then f3.
  EXPECT_EQ(column_names(got), (Strings{"trade_time", "instrument_id", "f1", "f2", "f3"}));
  EXPECT_EQ(texts(got.column("instrument_id")), (Strings{"A", "C"}));
  EXPECT_EQ(got.column("f3").number_at(0), 3);
  // Row 1 of the result is C, because B was not asked for; f1 = 7 comes from the first fetch.
  EXPECT_EQ(got.column("f1").number_at(1), 7);
  // The rewrite after a projected read keeps f2, and the record lists all.
  const Table stored = frame::read_parquet(cache.get_cache_filepath(kTime));
  EXPECT_EQ(column_names(stored), (Strings{"trade_time", "instrument_id", "f1", "f2", "f3"}));
  EXPECT_EQ(stored.num_rows(), 3u);
  EXPECT_TRUE(stored.column("f3").is_null(1));  // B was not asked for
  // Instruments and factors are two separate lists, so B and f3 both count although the cell they
  // share is null.
  EXPECT_EQ(cache.meta_db.get(cache.get_cache_filepath(kTime)),
            Json::parse(R"({"instruments": 3, "instrument_list": ["A", "B", "C"], "factors": 3,
                            "factor_list": ["f1", "f2", "f3"]})"));
}

TEST(DataCacheRead, AWritableCacheServesItsProjectionAndStoresEveryColumn) {
  Fixture fx;
  fx.store(file_table({"A", "B"}, {"f1", "f2", "f3"}));
  fx.facade.values = {{"C", {{"f1", 7}, {"f2", 8}, {"f3", 9}}}};
  FactorDataCache cache(fx.facade, fx.path(), "factors", true);
  // A writable cache that misses nothing still serves just the projection, without any fetch.
  const Table hit = cache.read_factor_from_cache(kTime, {"f3", "f1"}, {"B"});
  EXPECT_TRUE(fx.facade.calls.empty());
  EXPECT_EQ(column_names(hit), (Strings{"instrument_id", "trade_time", "f3", "f1"}));
  // Only instruments missing: the projection read gives way to the whole file.
  const Table got = cache.read_factor_from_cache(kTime, {"f2"}, {"A", "C"});
  ASSERT_EQ(fx.facade.calls.size(), 1u);
  EXPECT_EQ(column_names(got), (Strings{"instrument_id", "trade_time", "f2"}));
  EXPECT_EQ(texts(got.column("instrument_id")), (Strings{"A", "C"}));
  EXPECT_EQ(got.column("f2").number_at(1), 8);
  const Table stored = frame::read_parquet(cache.get_cache_filepath(kTime));
  // Only f2 was asked, but the rewrite replaces the whole file. Had it used the projection, f1 and
  // f3 would be lost for A and B.
  EXPECT_EQ(column_names(stored), (Strings{"trade_time", "instrument_id", "f1", "f2", "f3"}));
  EXPECT_EQ(texts(stored.column("instrument_id")), (Strings{"A", "B", "C"}));
  // C is row 2, and its f3 was fetched although the caller wanted only f2, so its new row has no
  // gaps.
  EXPECT_EQ(stored.column("f3").number_at(2), 9);
}

TEST(DataCacheRead, FetchedRowsTakeTheStoredZoneOfTradeTime) {
  Fixture fx;
  fx.store(file_table({"A"}, {"f1"}, "Asia/Shanghai"));
  // B's fetched row has to end up in the same trade_time column as A's stored one. The file's type
  // decides, so the zone must survive the merge.
  fx.facade.values = {{"B", {{"f1", 5}}}};
  FactorDataCache cache(fx.facade, fx.path(), "factors");
  const Table got = cache.read_factor_from_cache(kTime, {"f1"}, {"A", "B"});
  EXPECT_EQ(got.num_rows(), 2u);
  EXPECT_EQ(got.column("trade_time").type().zone, "Asia/Shanghai");
}

TEST(DataCacheRead, AnEmptyInstrumentFetchIsReportedAndTheGapStillWrittenBack) {
  Fixture fx;
  fx.store(file_table({"A"}, {"f1"}));
  struct Empty : FactorDataCache {
    using FactorDataCache::FactorDataCache;
    // Returns a table without any columns, not merely without rows, so the merge cannot count on
    // finding instrument_id in it.
    Table get_data_matrix(const DateTime&, const Strings&, const Strings&, const Kwargs&) override {
      ++fetches;
      return {};
    }
    int fetches = 0;
  } cache(fx.facade, fx.path(), "factors", true);
  LogCapture log;
  const Table got = cache.read_from_cache(kTime, {"f1"}, {"A", "Z"});
  EXPECT_EQ(cache.fetches, 1);
  EXPECT_TRUE(log.contains("WARNING",
                           "missing instrument ['Z'] returned empty data, they will not be "
                           "included in the result"));
  // The write-back runs although the fetch added nothing, and the result is just A's row.
  EXPECT_TRUE(log.contains("DEBUG", "Update cache " + cache.get_cache_filepath(kTime)));
  EXPECT_EQ(got.num_rows(), 1u);
}

// A cache that fetches file tables of its own making and records the extra
// arguments of each fetch.
struct Recording : DataCache {
  using DataCache::DataCache;
  // Never asks the facade, so facade.values can stay empty and several threads can each use a
  // cache of this type. The hook takes factors first and file_table takes instruments first, hence
  // the swapped arguments.
  Table get_data_matrix(const DateTime&, const Strings& f, const Strings& ids,
                        const Kwargs& extra) override {
    extras.push_back(extra);
    return f64_to_f32(file_table(ids, f));
  }
  std::vector<Kwargs> extras;
};

TEST(DataCacheRead, ExtraArgumentsReachEveryFetchAndMayNotRepeatItsOwn) {
  Fixture fx;
  fx.store(file_table({"A"}, {"f1"}));
  Recording cache(fx.facade, fx.path(), "factors");
  (void)cache.read_from_cache(kTime, {"f1", "f2"}, {"A", "B"}, {{"adj_method", "forward"}});
  // Two gaps, two fetches: B for the stored f1, then f2 for A and B. Both must carry the extra
  // argument.
  ASSERT_EQ(cache.extras.size(), 2u);
  for (const auto& e : cache.extras) EXPECT_EQ(e, (Kwargs{{"adj_method", "forward"}}));
  // No fetch, no collision noticed; a fetch refuses the repeat before the hook.
  EXPECT_NO_THROW((void)cache.read_from_cache(kTime, {"f1"}, {"A"}, {{"factors", "x"}}));
  // f9 is not stored, so this read must fetch, and "factors" collides with an argument of the
  // fetch itself. The count below stays at 2 because the error comes before the hook is called.
  EXPECT_THROW((void)cache.read_from_cache(kTime, {"f9"}, {"A"}, {{"factors", "x"}}), TypeError);
  EXPECT_EQ(cache.extras.size(), 2u);
}

// The instruments a stored file holds, repeats kept.
Strings stored_instruments(const DataCache& cache) {
  // Reads the file directly, past the cache and its record, so a test can compare what the two
  // say.
  return texts(frame::read_parquet(cache.get_cache_filepath(kTime)).column("instrument_id"));
}

// A factor cache whose next write-back fails between the file and the record,
// as a full disk or a killed process would leave it: the record keeps its
// previous value.
struct RecordWriteFails : FactorDataCache {
  using FactorDataCache::FactorDataCache;
  // The hook is a convenient moment to interfere: the read has already used the record, and the
  // write-back has not begun. Use this type only for reads that need one fetch, since a second
  // call would overwrite `previous` with whatever is read from the folder now in the record's
  // place.
  Table get_data_matrix(const DateTime& t, const Strings& f, const Strings& ids,
                        const Kwargs& extra) override {
    // A folder in place of the record's file: the record cannot be renamed there.
    previous = meta_db.get(get_cache_filepath(kTime));
    fs::remove(record());
    fs::create_directory(record());
    return FactorDataCache::get_data_matrix(t, f, ids, extra);
  }
  // The record of a cache file is named after it with .json added, for example
  // meta_info.db/factors_20250227150000.parquet.json. It must match the layout of the record
  // store, or the folder blocks nothing.
  std::string record() const {
    return data_path + "/meta_info.db/" + fs::path(get_cache_filepath(kTime)).filename().string() +
           ".json";
  }
  // Puts the record back as the failed write-back left it.
  void restore() {
    // Removes the folder, which works only while it is empty, and so clears the way for the
    // record. Call it after a failed read; before one, `previous` holds nothing.
    fs::remove(record());
    meta_db.set(get_cache_filepath(kTime), previous);
  }
  Json previous;
};

TEST(DataCacheWriteBack, InstrumentsOfAFileAheadOfItsRecordAreStoredOnce) {
  Fixture fx;
  fx.store(file_table({"A", "B"}, {"f1"}));
  fx.facade.values = {{"C", {{"f1", 7}}}};
  {
    RecordWriteFails failing(fx.facade, fx.path(), "factors", true);
    EXPECT_THROW((void)failing.read_factor_from_cache(kTime, {"f1"}, {"A", "C"}), OSError);
    failing.restore();
    EXPECT_EQ(stored_instruments(failing), (Strings{"A", "B", "C"}));  // the file is ahead
  }
  FactorDataCache cache(fx.facade, fx.path(), "factors", true);
  // By the record C is still missing, so it is fetched again, though the file already has its row.
  // Appending would store C twice; the merge has to go by what the file holds.
  const Table got = cache.read_factor_from_cache(kTime, {"f1"}, {"A", "C"});
  EXPECT_EQ(texts(got.column("instrument_id")), (Strings{"A", "C"}));
  EXPECT_EQ(got.column("f1").number_at(1), 7);
  EXPECT_EQ(stored_instruments(cache), (Strings{"A", "B", "C"}));
  EXPECT_EQ(cache.meta_db.get(cache.get_cache_filepath(kTime))["instrument_list"],
            Json::parse(R"(["A", "B", "C"])"));
}

TEST(DataCacheWriteBack, AFactorOfAFileAheadOfItsRecordIsFilledFromTheFetch) {
  Fixture fx;
  fx.store(file_table({"A", "B"}, {"f1"}));
  fx.facade.values = {{"A", {{"f3", 103}}}, {"B", {{"f3", 203}}}};
  {
    RecordWriteFails failing(fx.facade, fx.path(), "factors", true);
    EXPECT_THROW((void)failing.read_factor_from_cache(kTime, {"f3"}, {"A"}), OSError);
    failing.restore();  // the file holds f3, for A only; the record does not list it
  }
  FactorDataCache cache(fx.facade, fx.path(), "factors", true);
  // The file has an f3 column with 103 for A and nothing for B, while the record knows no f3. The
  // fetch for B must fill the gap in that column, not add a second f3 or replace A's value.
  const Table got = cache.read_factor_from_cache(kTime, {"f3"}, {"B"});
  // The facade is shared, so calls[0] is the fetch of the failing cache and calls[1] the one of
  // this read.
  ASSERT_EQ(fx.facade.calls.size(), 2u);
  EXPECT_EQ(fx.facade.calls[1].instrument_ids, Strings{"B"});
  ASSERT_EQ(got.num_rows(), 1u);
  EXPECT_EQ(got.column("f3").number_at(0), 203);
  const Table stored = frame::read_parquet(cache.get_cache_filepath(kTime));
  EXPECT_EQ(column_names(stored), (Strings{"trade_time", "instrument_id", "f1", "f3"}));
  EXPECT_EQ(stored.column("f3").number_at(0), 103);  // A's value stays
  EXPECT_EQ(stored.column("f3").number_at(1), 203);
}

TEST(DataCacheRead, AnInstrumentAskedTwiceIsFetchedAndStoredOnce) {
  Fixture fx;
  fx.facade.values = {{"A", {{"f1", 1}, {"f2", 2}}}, {"B", {{"f1", 3}}}};
  FactorDataCache cache(fx.facade, fx.path(), "factors", true);
  // Repeats are dropped before the fetch and the first mention keeps its place: A, B, A becomes A,
  // B, and further down B, B, A becomes B, A.
  const Table first = cache.read_factor_from_cache(kTime, {"f1"}, {"A", "B", "A"});
  ASSERT_EQ(fx.facade.calls.size(), 1u);
  EXPECT_EQ(fx.facade.calls[0].instrument_ids, (Strings{"A", "B"}));
  EXPECT_EQ(texts(first.column("instrument_id")), (Strings{"A", "B"}));
  EXPECT_EQ(stored_instruments(cache), (Strings{"A", "B"}));
  // The factor fetch takes the same list.
  const Table second = cache.read_factor_from_cache(kTime, {"f2"}, {"B", "B", "A"});
  ASSERT_EQ(fx.facade.calls.size(), 2u);
  EXPECT_EQ(fx.facade.calls[1].instrument_ids, (Strings{"B", "A"}));
  // The facade has no f2 for B, yet B keeps its row, since the row itself comes from the stored
  // f1.
  EXPECT_EQ(second.num_rows(), 2u);
  EXPECT_EQ(stored_instruments(cache), (Strings{"A", "B"}));
}

TEST(DataCacheRead, RepeatedInstrumentsOnAHitAreServedAndFetchedOnce) {
  Fixture fx;
  fx.store(file_table({"A", "B"}, {"f1"}));
  fx.facade.values = {{"C", {{"f1", 7}}}};
  FactorDataCache cache(fx.facade, fx.path(), "factors", true);
  const Table hit = cache.read_factor_from_cache(kTime, {"f1"}, {"B", "A", "B", "A"});
  EXPECT_TRUE(fx.facade.calls.empty());
  EXPECT_EQ(texts(hit.column("instrument_id")), (Strings{"A", "B"}));
  // C is asked twice and missing, A is stored. One fetch for C alone must follow, and one new row
  // in the file.
  const Table got = cache.read_factor_from_cache(kTime, {"f1"}, {"C", "A", "C"});
  ASSERT_EQ(fx.facade.calls.size(), 1u);
  EXPECT_EQ(fx.facade.calls[0].instrument_ids, Strings{"C"});
  EXPECT_EQ(texts(got.column("instrument_id")), (Strings{"A", "C"}));
  EXPECT_EQ(stored_instruments(cache), (Strings{"A", "B", "C"}));
}

TEST(DataCacheRead, AMalformedRecordRaisesOurOwnErrors) {
  Fixture fx;
  fx.store(file_table({"A"}, {"f1"}));
  DataCache cache(fx.facade, fx.path(), "factors");
  const std::string file = cache.get_cache_filepath(kTime);
  // key_error picks the expected class: KeyError for an absent key, TypeError for a value of the
  // wrong shape. `names` is the part of the message that points at the culprit.
  const struct {
    const char* record;
    bool key_error;
    const char* names;
  } cases[] = {
      {R"({"instrument_list": ["A"]})", true, "factor_list"},
      {R"({"factor_list": ["f1"], "instrument_list": ["A", 7]})", false, "instrument_list"},
      {R"({"factor_list": "f1", "instrument_list": ["A"]})", false, "factor_list"},
      {R"(["A"])", false, "not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // Setting the record through meta_db directly bypasses the update_cache switch, which is off
    // for this cache.
    cache.meta_db.set(file, Json::parse(c.record));
    try {
      (void)cache.read_from_cache(kTime, {"f1"}, {"A"});
      // ADD_FAILURE rather than FAIL, so that the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      // Both classes are tested for each case, so an error of the right family but the wrong kind
      // does not pass.
      EXPECT_EQ(dynamic_cast<const KeyError*>(&e) != nullptr, c.key_error) << e.what();
      EXPECT_EQ(dynamic_cast<const TypeError*>(&e) != nullptr, !c.key_error) << e.what();
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
    }
  }
}

TEST(DataCacheDirectory, APrefixOrFolderWithANulByteIsRefused) {
  Fixture fx;
  // The lengths are given because a string built from the bare literal would end at the NUL: 3 + 1
  // + 4 = 8 characters here, 3 in the next line.
  EXPECT_THROW(DataCache(fx.facade, fx.path(), std::string("fac\0tors", 8)), ValueError);
  EXPECT_THROW(DataCache(fx.facade, fx.path() + std::string("x\0y", 3), "f"), ValueError);
  // The refusal must come before any folder is made, so neither attempt leaves a trace.
  EXPECT_FALSE(fs::exists(fx.path()));
}

// Whether a process waits for the flock of the file with inode `inode`.
bool flock_waited_on(ino_t inode) {
  // The kernel's table of file locks, found on Linux only. A waiter's line looks like "1: -> FLOCK
  // ADVISORY WRITE 4242 08:01:5678 0 EOF", the arrow marking it as blocked.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") == std::string::npos || line.find("FLOCK") == std::string::npos) continue;
    std::istringstream fields(line);
    for (std::string field; fields >> field;) {
      // The file is the field with two colons, major:minor:inode, so 08:01:5678 gives 5678. The
      // leading "1:" has a single colon, where find and rfind agree, and is passed over.
      const auto colon = field.rfind(':');
      if (colon != std::string::npos && field.find(':') != colon &&
          field.substr(colon + 1) == std::to_string(inode)) {
        return true;
      }
    }
  }
  return false;
}

TEST(DataCacheWriteBack, HoldsTheFoldersLockAcrossFileAndRecord) {
  Fixture fx;
  fx.store(file_table({"A"}, {"f1"}));
  FactorDataCache cache(fx.facade, fx.path(), "factors", true);
  const std::string file = cache.get_cache_filepath(kTime);
  const std::string lock = fx.path(".write-back.lock");
  // flock belongs to the open file description, so this separate open conflicts with the cache's
  // own even inside one process. O_CREAT makes the test independent of whether the file is there
  // yet.
  const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(held, &st), 0);
  std::atomic<bool> done{false};
  // An exception leaving a thread would end the process, so it is swallowed. `done` is set either
  // way, or the polling loop below could spin forever.
  std::thread reader([&] {
    try {
      (void)cache.read_factor_from_cache(kTime, {"f1"}, {"A", "B"});
    } catch (...) {
    }
    done = true;
  });
  while (!done && !flock_waited_on(st.st_ino)) std::this_thread::yield();
  // The loop ends when the reader is blocked or when it has finished; `done` still false means it
  // was blocked.
  const bool waited = !done;
  const Strings while_held = stored_instruments(cache);
  ::close(held);
  // Closing the descriptor released the lock, and only then can the reader finish. Joining any
  // earlier would hang.
  reader.join();
  EXPECT_TRUE(waited) << "the write-back did not wait for the folder's lock";
  EXPECT_EQ(while_held, Strings{"A"});
  EXPECT_EQ(stored_instruments(cache), (Strings{"A", "B"}));
  // Were the file removed, a process still holding the old inode and one creating a new file could
  // both believe they hold the lock.
  EXPECT_TRUE(fs::exists(lock));  // never removed
}

TEST(DataCacheWriteBack, ConcurrentWriteBacksLeaveFileAndRecordAgreeing) {
  Fixture fx;
  fx.store(file_table({"A"}, {"f1"}));
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // A cache for each thread, as separate processes would have; they share the folder, and its
      // lock is what keeps their write-backs apart.
      Recording cache(fx.facade, fx.path(), "factors", true);
      for (int i = 0; i < 10; ++i) {
        // The names are unique across threads, I0_0 to I3_9, so each read finds its instrument
        // missing and triggers one fetch and one write-back.
        const std::string id = "I" + std::to_string(w) + "_" + std::to_string(i);
        (void)cache.read_from_cache(kTime, {"f1"}, {"A", id});
      }
    });
  }
  for (auto& t : writers) t.join();
  DataCache cache(fx.facade, fx.path(), "factors");
  const Strings in_file = stored_instruments(cache);
  const std::set<std::string> file_set(in_file.begin(), in_file.end());
  // A set drops repeats, so equal sizes mean that no instrument has two rows.
  EXPECT_EQ(file_set.size(), in_file.size());  // no instrument twice
  std::set<std::string> record_set;
  const Json record = cache.meta_db.get(cache.get_cache_filepath(kTime));
  for (const auto& id : record["instrument_list"]) record_set.insert(id.get<std::string>());
  EXPECT_EQ(record_set, file_set);
}

TEST(DataCacheVariants, EachFetchesThroughItsBuilder) {
  Fixture fx;
  ReturnDataCache returns(fx.facade, fx.path("r"), "ret");
  (void)returns.read_return_from_cache(kTime, {"B", "A"}, {"X"}, "forward");
  ASSERT_EQ(fx.facade.calls.size(), 1u);
  EXPECT_EQ(fx.facade.calls[0].builder, "return");
  // Calls the hook directly with an extra argument it has no use for, which must not be an error.
  // The factors come back as A, B although B, A was asked.
  const Table t = returns.get_data_matrix(kTime, {"B", "A"}, {"X"}, {{"junk", 1}});
  EXPECT_EQ(column_names(t), (Strings{"instrument_id", "A", "B", "trade_time"}));
  EXPECT_EQ(t.column("A").dtype(), DataType::Float32);

  // The version becomes a folder below the one given, so V and W can share a base folder and a
  // prefix without sharing files. The trailing slash in "d/" makes no difference.
  RiskFactorDataCache v(fx.facade, "V", fx.path("d"), "risk");
  RiskFactorDataCache w(fx.facade, "W", fx.path("d/"), "risk", true);
  EXPECT_EQ(v.data_path, fx.path("d/V"));
  EXPECT_EQ(w.data_path, fx.path("d/W"));
  // The last constructor argument is update_cache; it must not end up as cache_only.
  EXPECT_FALSE(w.cache_only);
  fx.facade.calls.clear();
  (void)w.read_risk_factors_from_cache(kTime, {"r1"}, {"X"});
  (void)v.read_risk_factors_from_cache(kTime, {"r1"}, {"X"});
  // W runs first and stores its file, then V asks for the same time and prefix and still has to
  // fetch.
  ASSERT_EQ(fx.facade.calls.size(), 2u);  // W's file does not serve V
  EXPECT_EQ(fx.facade.calls[0].version, "W");
  EXPECT_EQ(fx.facade.calls[1].version, "V");

  HFTFactorDataCache hft(fx.facade, fx.path("h"), "hft");
  EXPECT_THROW((void)hft.read_factor_from_cache(kTime, {"f1"}, {"X"}), NotImplementedError);
  EXPECT_TRUE(fs::is_empty(fx.path("h/meta_info.db")));
  // The record folder is the only entry: the failed fetch left neither a cache file nor a lock
  // file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(fx.path("h")), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace velmora
