// The metadata store's read against its physical limit, in the same run:
//
//   KVJsonDB::get of a cache record with a 5000-entry "instrument_list" (and a
//   200-entry "factor_list")  vs  reading the same file into a string and
//   nlohmann::json::parse of it in a plain loop (goal <= 1.2)
//
// The file stays in the page cache, so both sides measure the open, the read
// and the parse.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/bench_main.hpp"
#include "velmora/datacache/kv_json_db.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kKey = "/data/factors/factors_20250227150000.parquet";

struct Store {
  Store() : dir(fs::temp_directory_path() / ("kv_json_db_bench_" + std::to_string(::getpid()))) {
    db = std::make_unique<velmora::KVJsonDB>((dir / "meta_info.db").string());
    velmora::KVJsonDB::Json record;
    record["factor_list"] = velmora::KVJsonDB::Json::array();
    for (int i = 0; i < 200; ++i) record["factor_list"].push_back("factor_" + std::to_string(i));
    record["instrument_list"] = velmora::KVJsonDB::Json::array();
    for (int i = 0; i < 5000; ++i) {
      const std::string code = std::to_string(600000 + i);
      record["instrument_list"].push_back(code + (i % 2 ? ".XSHG" : ".XSHE"));
    }
    db->set(kKey, record);
    file = (dir / "meta_info.db" / "factors_20250227150000.parquet.json").string();
  }
  ~Store() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  std::unique_ptr<velmora::KVJsonDB> db;
  std::string file;
};

Store& store() {
  static Store s;
  return s;
}

void kv_json_db_get(benchmark::State& state) {
  const velmora::KVJsonDB& db = *store().db;
  for (auto _ : state) {
    auto record = db.get(kKey);
    benchmark::DoNotOptimize(record["instrument_list"].size());
  }
}

void read_and_parse_limit(benchmark::State& state) {
  const std::string& file = store().file;
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto record = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(record["instrument_list"].size());
  }
}

}  // namespace

BENCHMARK(kv_json_db_get)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(read_and_parse_limit)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
  (void)store();
  const auto times = velmora::bench::run_benchmarks(argc, argv);
  std::printf("\n");
  velmora::bench::print_ratio(times, "KVJsonDB::get 5000 instruments vs read + json::parse",
                              "kv_json_db_get", "read_and_parse_limit", 1.2);
  return 0;
}
