// A tour of what velmora can do today, against the local servers that
// `make demo` starts: the strategy database, a local SQLite store, Parquet
// files and SQL over Tables, and a Redis stream of trading messages.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "velmora/core/frame.hpp"
#include "velmora/core/table.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/pg.hpp"
#include "velmora/dbo/redis_stream.hpp"
#include "velmora/protos/client_msg.hpp"
#include "velmora/setting.hpp"

namespace {

// There is no fallback: an unset variable throws, and `main` turns that into a message and exit
// code 1. A variable that is set but empty passes.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    throw std::runtime_error(std::string("set ") + name + " (run me through `make demo`)");
  }
  return value;
}

// Needs no tables of its own, since the query computes its single row from the connection and a
// constant: the database name in `db` and 2 in `two`.
void strategy_database() {
  velmora::Postgres pg(velmora::PostgresSetting{env("PG_HOST"), std::atoi(env("PG_PORT").c_str()),
                                                env("PG_USER"), env("PG_PASSWORD")});
  const velmora::Table now = pg.query("SELECT current_database() AS db, 1 + 1 AS two").table();
  std::cout << "-- PostgreSQL: a query straight into a Table\n" << now.to_string();
  pg.close();
}

void local_store(const std::filesystem::path& dir) {
  velmora::Database db("sqlite:///" + (dir / "tour.db").string());
  // The primary key is the same column pair that `upsert_many` receives below, so one instrument
  // on one date stands for one row.
  db.execute(
      "CREATE TABLE IF NOT EXISTS bars (instrument_id TEXT, trade_date DATE, close REAL, "
      "PRIMARY KEY (instrument_id, trade_date))");
  // Three days for two instruments make six rows; `close` is 101, 102 and 103 on days 1 to 3.
  std::vector<velmora::Row> rows;
  for (int day = 1; day <= 3; ++day) {
    for (const char* id : {"600519.XSHG", "000001.XSHE"}) {
      rows.push_back({{"instrument_id", id},
                      {"trade_date", velmora::Date::from_ymd(2026, 12, day)},
                      {"close", 100.0 + day}});
    }
  }
  db.upsert_many("bars", rows, {"instrument_id", "trade_date"});
  // Both conditions must hold. The comparison is strict, so day 1 with its close of exactly 101.0
  // drops out and two of the six rows remain, days 2 and 3 of 600519.XSHG.
  const auto picked =
      db.select("bars", "-trade_date",
                {{"instrument_id", "600519.XSHG"}, {"close", velmora::Operators{{">", 101.0}}}});
  std::cout << "-- SQLite: upsert_many, then a filtered select (" << picked.size() << " rows)\n";
  for (const auto& row : picked) {
    std::cout << "   " << velmora::row_get(row, "trade_date").repr() << "  "
              << velmora::row_get(row, "close").repr() << '\n';
  }
  // Closed here because `main` later removes the directory that holds the database file.
  db.close();
}

// Builds a long table with one row per minute and factor, six in all. The first letter of the
// factor picks the base: momentum runs 1.0, 1.5, 2.0 and value runs -1.0, -0.5, 0.0. The times
// carry a zone so that the round trip has one to preserve.
void parquet_and_sql(const std::filesystem::path& dir) {
  std::vector<velmora::Row> records;
  for (int minute = 0; minute < 3; ++minute) {
    for (const char* factor : {"momentum", "value"}) {
      records.push_back({{"instrument_id", "600519.XSHG"},
                         {"trade_time", velmora::DateTime::from_parts(2026, 12, 21, 9, 30 + minute,
                                                                      0, 0, "Asia/Shanghai")},
                         {"factor", factor},
                         {"value", minute * 0.5 + (factor[0] == 'm' ? 1.0 : -1.0)}});
    }
  }
  const auto table = velmora::Table::from_records(records);
  const std::string path = (dir / "factors.parquet").string();
  velmora::frame::write_parquet(table, path);
  const auto back = velmora::frame::read_parquet(path);
  std::cout << "-- Parquet round trip keeps types and zones: " << (back == table ? "yes" : "no")
            << '\n';
  // The name `f` in the SQL is bound to `back` by the map below. Each factor becomes a column,
  // giving three rows, the first with 1.0 and -1.0. Every instrument, time and factor combination
  // occurs once, so `first(value)` discards nothing.
  const auto wide = velmora::frame::sql(
      "PIVOT f ON factor USING first(value) GROUP BY instrument_id, trade_time ORDER BY trade_time",
      {{"f", back}});
  std::cout << "-- SQL over Tables: the long factor table pivoted wide\n" << wide.to_string();
}

// The group is ensured before the write, so the message arrives when the group already exists. The
// read takes at most one entry and waits up to 100 ms; if none comes, the loop prints nothing and
// the topic is still deleted.
void stream(const std::string& topic) {
  velmora::RedisStream stream(velmora::RedisSetting{env("REDIS_URL"), "tour"});
  stream.ensure_group({topic});
  velmora::client_msg::Ping ping;
  ping.set_msg_type(velmora::client_msg::MsgType::ping);
  ping.set_msg_sequence(7);
  stream.write(topic, ping);
  auto entries = stream.read({topic}, {.count = 1, .block = 100});
  for (const auto& message : entries) {
    // The entries come back as base-class pointers, so the cast recovers the concrete type. It
    // yields null for another message type, which prints as sequence -1. The pointer is borrowed
    // from `entries`.
    const auto* read_back = dynamic_cast<const velmora::client_msg::Ping*>(message.get());
    std::cout << "-- Redis stream: read back a " << message->GetTypeName() << " with sequence "
              << (read_back != nullptr ? read_back->msg_sequence() : -1) << '\n';
  }
  stream.delete_(topic);
}

}  // namespace

// The process id in the directory and topic names keeps simultaneous runs apart. The directory
// must exist before the SQLite and Parquet steps write into it. An exception in one step skips
// those after it, including the final removal.
int main() {
  try {
    const auto dir =
        std::filesystem::temp_directory_path() / ("velmora-tour-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    strategy_database();
    local_store(dir);
    parquet_and_sql(dir);
    stream("tour:" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
  } catch (const std::exception& error) {
    std::cerr << "research_tour: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
