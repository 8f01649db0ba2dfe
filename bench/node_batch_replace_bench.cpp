// ManagerSqlLite::batch_replace_update against raw sqlite3 doing the same work.
//
// 50 000 partial intra_order records (the 14 columns of a counter's order
// status, keyed by account_id, order_id and trade_date) are merged over 50 000
// stored rows. velmora runs inside `transaction()` (and once without one, each
// 500-row statement committing alone); its chunks are prepared once and the
// cells bound as their literals would store them; the raw side, in one transaction, runs
// the same one look-up, keeps the stored values as sqlite3 values, lays the
// records over them and writes each row with one prepared INSERT OR REPLACE.
// The printed ratio is velmora's time in a transaction over the raw time.
//
// Run: build-*/bench/node_batch_replace_bench.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/best_time.hpp"
#include "velmora/qorin/node_sdk/manager_sqllite.hpp"

namespace {

using velmora::Date;
using velmora::DateTime;
using velmora::Row;
using velmora::Value;

// Both the stored rows and the records number this many, and index i builds the same account_id,
// order_id and trade_date in each, so every record finds exactly one stored row to merge over.
constexpr int kRows = 50'000;
const Date kDay = Date::from_ymd(2024, 3, 5);
// The pid in the name gives each process its own file. main fills it, all three benchmarks write
// to it in turn, and main removes it at the end.
const std::string kPath = (std::filesystem::temp_directory_path() /
                           ("velmora_node_batch_" + std::to_string(::getpid()) + ".sqlite3"))
                              .string();
const std::vector<std::string> kKeys{"account_id", "order_id", "trade_date"};

// Distinct for each i: order_id(6) is "20240305093000-6-7". Since account_id takes only four
// values and the day is fixed, this is the part that tells keys apart.
std::string order_id(int i) {
  return "20240305093000-" + std::to_string(i) + "-7";
}

// The rows hold 19 columns. Only the three key columns also appear in the records, so after a
// merge the other 16 must still carry the values written here. order_qty runs from 100 to 999: i =
// 950 gives 100 + 50 = 150.
std::vector<Row> stored_rows() {
  std::vector<Row> rows;
  rows.reserve(kRows);
  const DateTime t = DateTime::from_parts(2024, 3, 5, 9, 30);
  for (int i = 0; i < kRows; ++i) {
    rows.push_back({{"order_id", order_id(i)},
                    {"order_time", t},
                    {"cl_order_id", "cl" + std::to_string(i)},
                    {"trade_date", kDay},
                    {"account_id", "acc" + std::to_string(i % 4)},
                    {"strategy_name", "strategy"},
                    {"investor_id", "inv"},
                    {"instrument_id", "600000.SH"},
                    {"market", "SH"},
                    {"security_id", "600000"},
                    {"side", 1},
                    {"position_effect", 0},
                    {"order_qty", 100 + i % 900},
                    {"order_price", 10.5},
                    {"algo_params", "{\"algo_name\": \"\"}"},
                    {"user_id", "u"},
                    {"strategy_id", 7},
                    {"business_type", "buy"},
                    {"order_amt", 1050.0}});
  }
  return rows;
}

// Field positions matter here: BM_raw takes the key from places 0, 1 and 5 (account_id, order_id,
// trade_date) and maps columns from the first record alone, so every record must keep this same
// field order. The null fields are part of the update and overwrite what is stored. For i = 250,
// trade_qty is 50 and trade_amt is 525.0.
std::vector<Row> make_records() {
  std::vector<Row> records;
  records.reserve(kRows);
  const DateTime now = DateTime::from_parts(2024, 3, 5, 10, 0, 1);
  for (int i = 0; i < kRows; ++i) {
    records.push_back({{"account_id", "acc" + std::to_string(i % 4)},
                       {"order_id", order_id(i)},
                       {"parent_order_id", nullptr},
                       {"counter_order_id", "C" + std::to_string(i)},
                       {"counter_cl_order_id", nullptr},
                       {"trade_date", kDay},
                       {"last_trade_price", 10.5},
                       {"trade_qty", i % 100},
                       {"trade_amt", (i % 100) * 10.5},
                       {"cancel_qty", 0},
                       {"reject_qty", 0},
                       {"order_status", 2},
                       {"order_msg", nullptr},
                       {"update_time", now}});
  }
  return records;
}

velmora::bench::BestTimes best;

// Passes the best time of each side to main under its name; main looks up "velmora", "raw" and
// "velmora_autocommit", so the names must match there.
template <class Run>
void timed(benchmark::State& state, const std::string& name, Run&& run) {
  velmora::bench::time_best(
      state, best, name, kRows, [] {}, run);
}

// Built once and kept for the whole process, so all sides merge the same records and BM_raw may
// hold pointers into them.
const std::vector<Row>& records() {
  static const std::vector<Row> all = make_records();
  return all;
}

// Uses the store's own literal form, so the raw look-up compares keys written the same way as
// velmora's.
void append_literal(std::string& out, const Value& v) {
  out += velmora::qorin::node_sdk::ManagerSqlLite::_sql_value(v);
}

// Binds one value at a 1-based position. Dates go in as ISO text and times as text cut to whole
// seconds; a variant holding some other type would make the last std::get throw.
void bind(sqlite3_stmt* stmt, int at, const Value& v) {
  if (v.is_null()) {
    sqlite3_bind_null(stmt, at);
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    sqlite3_bind_int64(stmt, at, *i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    sqlite3_bind_double(stmt, at, *d);
  } else {
    std::string text;
    if (const auto* s = std::get_if<std::string>(&v)) {
      text = *s;
    } else if (const auto* day = std::get_if<Date>(&v)) {
      text = day->iso();
    } else {
      text = std::get<DateTime>(v).strftime("%Y-%m-%d %H:%M:%S");
    }
    // SQLITE_TRANSIENT makes sqlite copy the bytes at once, which is needed because text is
    // destroyed when this block ends, before the statement is stepped.
    sqlite3_bind_text(stmt, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
}

// Opening the connection is left out of the timed part, as the store's construction is on the
// velmora side. Each timed run compiles both statements again, so no prepared state carries over
// from one run to the next.
void BM_raw(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(kPath.c_str(), &db);
  timed(state, "raw", [&] {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    // The keys are written as literals into one statement: 50 000 records with three values each
    // would need 150 000 placeholders, more than sqlite's default limit of 32 766.
    std::string sql = "SELECT * FROM intra_order WHERE (account_id, order_id, trade_date) IN (";
    bool first = true;
    for (const Row& r : records()) {
      if (!first) sql += ", ";
      first = false;
      sql += '(';
      append_literal(sql, r[0].second);
      sql += ", ";
      append_literal(sql, r[1].second);
      sql += ", ";
      append_literal(sql, r[5].second);
      sql += ')';
    }
    sql += ')';
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &select, nullptr);
    const int ncols = sqlite3_column_count(select);
    // Maps a joined key to the full stored row. The values are copies owned by this map and have
    // to be freed by hand after the commit.
    std::unordered_map<std::string, std::vector<sqlite3_value*>> stored;
    std::unordered_map<std::string, int> column;
    // SELECT * returns the columns in table order, so these indexes also serve for the INSERT
    // below, which names no columns.
    for (int c = 0; c < ncols; ++c) column[sqlite3_column_name(select, c)] = c;
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::vector<sqlite3_value*> values(static_cast<std::size_t>(ncols));
      // A column value is only valid until the next step, so each one is duplicated to outlive the
      // loop. Keeping sqlite values avoids converting the stored cells to C++ types and back.
      for (int c = 0; c < ncols; ++c)
        values[c] = sqlite3_value_dup(sqlite3_column_value(select, c));
      // Columns 5, 0 and 4 are account_id, order_id and trade_date. The key for i = 6 reads
      // "acc2|20240305093000-6-7|2024-03-05" and must be joined in the same order and form as the
      // one built from the record further down.
      std::string key = reinterpret_cast<const char*>(sqlite3_column_text(select, 5));
      key += '|';
      key += reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
      key += '|';
      key += reinterpret_cast<const char*>(sqlite3_column_text(select, 4));
      stored.emplace(std::move(key), std::move(values));
    }
    sqlite3_finalize(select);
    std::string insert = "INSERT OR REPLACE INTO intra_order VALUES (";
    for (int c = 0; c < ncols; ++c) insert += c == 0 ? "?" : ", ?";
    insert += ')';
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr);
    // Resolves field names to column indexes once instead of once per row; at() throws if a record
    // names a column the table lacks.
    std::vector<int> record_columns;
    for (const auto& [name, value] : records().front()) record_columns.push_back(column.at(name));
    // One slot per table column. A null pointer means the record lacks that column, which differs
    // from a pointer to a null Value: the first keeps the stored cell, the second writes NULL.
    std::vector<const Value*> over(static_cast<std::size_t>(ncols));
    for (const Row& r : records()) {
      const std::string key = std::get<std::string>(r[0].second) + "|" +
                              std::get<std::string>(r[1].second) + "|" +
                              std::get<Date>(r[5].second).iso();
      // at() throws if the look-up returned no row for this record, so a mismatch in the key's
      // form stops the run instead of writing half-empty rows.
      const auto& values = stored.at(key);
      std::fill(over.begin(), over.end(), nullptr);
      for (std::size_t f = 0; f < r.size(); ++f) over[record_columns[f]] = &r[f].second;
      for (int c = 0; c < ncols; ++c) {
        if (over[c] != nullptr) {
          // Parameters count from 1 and columns from 0, hence c + 1.
          bind(stmt, c + 1, *over[c]);
        } else {
          sqlite3_bind_value(stmt, c + 1, values[c]);
        }
      }
      sqlite3_step(stmt);
      // The reset makes the statement ready for the next row. Its old bindings stay, but each
      // parameter is bound again on every pass.
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    for (auto& [key, values] : stored) {
      for (sqlite3_value* v : values) sqlite3_value_free(v);
    }
  });
  sqlite3_close(db);
}

void BM_velmora(benchmark::State& state) {
  velmora::qorin::node_sdk::ManagerSqlLite store(kDay, "sqlite:///" + kPath);
  timed(state, "velmora", [&] {
    // The outer transaction joins all the chunks into a single commit, matching the one BEGIN and
    // COMMIT of the raw side.
    store.transaction([&] { store.batch_replace_update("intra_order", records(), kKeys); });
  });
}

void BM_velmora_autocommit(benchmark::State& state) {
  velmora::qorin::node_sdk::ManagerSqlLite store(kDay, "sqlite:///" + kPath);
  timed(state, "velmora_autocommit",
        [&] { store.batch_replace_update("intra_order", records(), kKeys); });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  {
    // The inner braces end this store's life before the benchmarks open their own connections to
    // the file.
    velmora::qorin::node_sdk::ManagerSqlLite store(kDay, "sqlite:///" + kPath);
    store.transaction([&] { store.insert_many("intra_order", stored_rows()); });
  }
  (void)records();
  // They run in this order on the same file. Repeating the merge is harmless, since every run
  // writes the same values over the same keys.
  for (auto* b :
       {benchmark::RegisterBenchmark("raw_sqlite3_one_transaction", BM_raw),
        benchmark::RegisterBenchmark("batch_replace_update_in_transaction", BM_velmora),
        benchmark::RegisterBenchmark("batch_replace_update_autocommit", BM_velmora_autocommit)}) {
    b->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove(kPath);
  // A benchmark filter on the command line can leave a side without a time, so the ratio is
  // printed only when both exist.
  if (best.count("velmora") && best.count("raw")) {
    std::printf("batch_replace_update in a transaction / raw sqlite3 = %.2f (goal <= 1.5)\n",
                best["velmora"] / best["raw"]);
    std::printf("batch_replace_update without a transaction: %.3f s\n", best["velmora_autocommit"]);
  }
  benchmark::Shutdown();
  return 0;
}
