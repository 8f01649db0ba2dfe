// Node::load_order against raw sqlite3 and libzmq doing the same work.
//
// A batch of 1 000 or 10 000 PlaceOrders goes into a store already holding
// 50 000 orders of the day, the replies drained by the fake manager. velmora's
// side is the node's whole intake: the repeat look-up, rows, the skipping
// insert, an OrderConfirm per order (one select each) and the OrderEvents
// (one select). The raw side does the same store work with prepared
// statements (the look-up, one transaction of inserts per 1000 rows, one
// select per confirm, one for the events) and the same sends on a DEALER of
// its own. The printed ratio is velmora's time over the raw time. Both sides
// are dominated by the confirms' selects: `order_id` leads no index of
// intra_order, so each one scans the day's orders.
//
// Run: build-*/bench/node_load_order_bench.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <zmq.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/node_bench_support.hpp"
#include "tests/support/fakes/fake_node_manager.hpp"
#include "tests/support/fakes/scripted_counter.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/qorin/node_sdk/algo_params_text.hpp"
#include "velmora/qorin/node_sdk/node_sdk.hpp"

namespace {

namespace sdk = velmora::qorin::node_sdk;
namespace node_msg = velmora::node_msg;
using velmora::Date;
using velmora::DateTime;
using velmora::bench::column_text;
using velmora::bench::send_frame;

// Times the same batches of orders through the node and through hand-written SQLite and ZeroMQ
// calls, both on one database file. main builds the shared Fixture first, then registers a raw and
// a velmora run for each batch size. Each iteration makes a new batch outside the clock, times the
// work, passes the seconds to record(), and then deletes what it added so that the next one starts
// from the seeded rows. The lowest times gather in `best`, from which main prints the ratios once
// the runs are over.
constexpr int kStored = 50'000;
// The raw side binds this day as the text "2024-03-05" and the fixture's clock stands on it too,
// so all three must change together or the raw selects look at another day.
const Date kDay = Date::from_ymd(2024, 3, 5);
// The process id keeps two runs at the same time from sharing a store.
const std::string kPath = (std::filesystem::temp_directory_path() /
                           ("velmora_node_load_" + std::to_string(::getpid()) + ".sqlite3"))
                              .string();

std::map<std::string, double> best;
// Shared by both sides and never reset, so no two batches of a run carry the same ids.
int batch_no = 0;

// Numbers the orders by batch and position: the third call passes "b3-0", "b3-1" and so on to
// bench_order. Call it before reading `batch_no`, as the raw side builds its order ids from the
// number set here.
std::vector<node_msg::PlaceOrder> batch(int n) {
  ++batch_no;
  std::vector<node_msg::PlaceOrder> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    out.push_back(
        velmora::bench::bench_order("b" + std::to_string(batch_no) + "-" + std::to_string(i)));
  }
  return out;
}

// The state both benchmarks share. `node` is declared last, so it is destroyed before the clock
// and the managers it was set up with. Each side has a manager of its own, which keeps their
// messages apart.
struct Fixture {
  velmora::testing::FakeNodeManager manager;
  velmora::testing::FakeNodeManager raw_manager;
  velmora::testing::ManualClock clock{DateTime::from_parts(2024, 3, 5, 9, 30)};
  std::unique_ptr<velmora::testing::ScriptedCounter> node;

  Fixture() {
    sdk::NodeSetting setting{"bench", 3, "b", manager.endpoint(), "", ""};
    setting.db_url = "sqlite:///" + kPath;
    node = std::make_unique<velmora::testing::ScriptedCounter>(kDay, setting, clock);
    node_msg::StrategyInfo s;
    s.set_strategy_id(7);
    s.set_counter_id("CTR");
    // Registered under id 7 with counter "CTR", the same counter text the raw insert binds.
    node->strategy_info.insert_or_assign(7, s);
    node->ping();  // introduces the node to the manager
    manager.wait_for_node();
    std::vector<velmora::Row> rows;
    for (int i = 0; i < kStored; ++i) {
      auto row =
          node->pb_order_to_record(velmora::bench::bench_order("stored-" + std::to_string(i)));
      // Replaces the row's order id with one starting "stored-", the prefix by which both
      // clean-ups tell seeded rows from a batch's rows.
      velmora::row_set(row, "order_id", "stored-" + std::to_string(i));
      rows.push_back(std::move(row));
    }
    node->db.transaction([&] { node->db.insert_many("intra_order", rows); });
  }
  // Brings the store back to the seeded rows; without it each iteration would scan a larger table
  // than the one before.
  void tidy() {
    node->db.query("DELETE FROM intra_order WHERE order_id NOT LIKE 'stored-%'");
    manager.clear();
    raw_manager.clear();
  }
};

// Built on the first call, which main makes before any benchmark runs, so the seeding falls in no
// measurement.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Reports the iteration's time to Google Benchmark, which needs it under UseManualTime, and keeps
// the lowest per name, such as "velmora1000". The count test comes first because best[name] on a
// missing key would insert 0, which no time could beat.
void record(benchmark::State& state, const std::string& name, double s) {
  state.SetIterationTime(s);
  if (best.count(name) == 0 || s < best[name]) best[name] = s;
}

void BM_velmora(benchmark::State& state) {
  auto& f = fixture();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const auto orders = batch(n);
    const auto start = std::chrono::steady_clock::now();
    f.node->load_order(orders);
    record(state, "velmora" + std::to_string(n),
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    f.tidy();
  }
}

void BM_raw(benchmark::State& state) {
  // Comes before the statements are prepared, because they need the intra_order table that the
  // fixture has filled.
  auto& f = fixture();
  const int n = static_cast<int>(state.range(0));
  sqlite3* db = nullptr;
  sqlite3_open(kPath.c_str(), &db);
  zmq::context_t context;
  zmq::socket_t socket(context, zmq::socket_type::dealer);
  // A DEALER blocks once its queue is full. The largest batch sends 10 000 confirms and 10 000
  // events, 20 000 messages, so this limit keeps the sends from waiting. It must be set before
  // connect to apply to that connection.
  socket.set(zmq::sockopt::sndhwm, 100000);
  socket.connect(f.raw_manager.endpoint());
  const char* cols =
      "order_id, order_time, basket_id, cl_order_id, trade_date, account_id, strategy_name, "
      "investor_id, instrument_id, security_type, symbol, counter_id, security_id, market, "
      "contract_unit, side, position_effect, order_price, order_qty, user_id, strategy_id, "
      "business_type, order_amt, algo_type, algo_params, is_pass";
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     (std::string("INSERT OR IGNORE INTO intra_order (") + cols +
                      ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                      "?, ?, ?, ?)")
                         .c_str(),
                     -1, &insert, nullptr);
  sqlite3_stmt* one = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM intra_order WHERE order_id IN (?) AND trade_date = ?", -1,
                     &one, nullptr);
  for (auto _ : state) {
    const auto orders = batch(n);
    const auto start = std::chrono::steady_clock::now();
    // The repeat look-up the node makes.
    {
      // Builds one placeholder per order, "?, ?, ?" for three, with the date as parameter n + 1.
      // At 10 000 orders that is 10 001 parameters, which the SQLite in use must allow.
      std::string sql = "SELECT * FROM intra_order WHERE cl_order_id IN (";
      for (int i = 0; i < n; ++i) sql += i == 0 ? "?" : ", ?";
      sql += ") AND trade_date = ?";
      sqlite3_stmt* look = nullptr;
      sqlite3_prepare_v2(db, sql.c_str(), -1, &look, nullptr);
      for (int i = 0; i < n; ++i) {
        const std::string& cl = orders[i].cl_order_id();
        sqlite3_bind_text(look, i + 1, cl.data(), static_cast<int>(cl.size()), SQLITE_STATIC);
      }
      sqlite3_bind_text(look, n + 1, "2024-03-05", -1, SQLITE_STATIC);
      // The rows are dropped, but stepping to the end is what makes SQLite carry out the search.
      while (sqlite3_step(look) == SQLITE_ROW) {
      }
      sqlite3_finalize(look);
    }
    std::vector<std::string> ids;
    ids.reserve(n);
    const std::string stamp = "20240305093000";
    for (int i = 0; i < n; ++i) {
      const auto& o = orders[i];
      // Opens a transaction at rows 0, 1000, 2000 and so on; the matching COMMIT follows row 999
      // of each block or the last row. A batch of 10 000 therefore makes ten commits.
      if (i % 1000 == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      ids.push_back(stamp + "-r" + std::to_string(batch_no) + "-" + std::to_string(i) + "-7");
      const std::string algo = sdk::detail::algo_params_text(o.algo_params());
      const std::string now = DateTime::now().strftime("%Y-%m-%d %H:%M:%S.%f");
      int c = 1;
      // Binds the next text parameter and moves `c` on, so the calls below must keep the order of
      // `cols`. SQLITE_TRANSIENT makes SQLite copy the bytes: a literal argument becomes a
      // temporary string that is gone before the step.
      const auto bt = [&](const std::string& v) {
        sqlite3_bind_text(insert, c++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      };
      bt(ids.back());
      bt(now);
      bt(o.basket_id());
      bt(o.cl_order_id());
      bt("2024-03-05");
      bt(o.account_id());
      bt(o.strategy_name());
      bt(o.investor_id());
      bt(o.instrument_id());
      bt("");
      bt("");
      bt("CTR");
      bt(o.security_id());
      bt(o.market());
      sqlite3_bind_double(insert, c++, 1.0);
      sqlite3_bind_int64(insert, c++, o.side());
      sqlite3_bind_int64(insert, c++, o.position_effect());
      sqlite3_bind_double(insert, c++, o.order_price());
      sqlite3_bind_int64(insert, c++, o.order_qty());
      bt(o.user_id());
      sqlite3_bind_int64(insert, c++, o.strategy_id());
      bt("buy");
      sqlite3_bind_double(insert, c++, o.order_price() * static_cast<double>(o.order_qty()));
      sqlite3_bind_int64(insert, c++, o.algo_type());
      bt(algo);
      sqlite3_bind_int64(insert, c++, 1);
      sqlite3_step(insert);
      // A statement must be reset before it can be bound again.
      sqlite3_reset(insert);
      if (i % 1000 == 999 || i == n - 1) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    for (const auto& id : ids) {
      // No copy is needed here, since `ids` stays unchanged until the statements that use it are
      // done.
      sqlite3_bind_text(one, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      sqlite3_bind_text(one, 2, "2024-03-05", -1, SQLITE_STATIC);
      while (sqlite3_step(one) == SQLITE_ROW) {
        node_msg::OrderConfirm m;
        m.set_msg_type(node_msg::MsgType::place_order_confirm);
        m.set_node_name("bench");
        m.set_node_type(3);
        // Column numbers follow the table's own order, as SELECT * returns it, and not that of
        // `cols`: cl_order_id is bound fourth but read at 2. A change to the table's columns means
        // renumbering here and in the events below.
        m.set_order_id(column_text(one, 0));
        m.set_cl_order_id(column_text(one, 2));
        m.set_security_id(column_text(one, 12));
        m.set_market(column_text(one, 11));
        m.set_instrument_id(column_text(one, 10));
        m.set_appl_id("010");
        m.set_strategy_id(sqlite3_column_int(one, 45));
        m.set_strategy_name(column_text(one, 6));
        m.set_account_id(column_text(one, 5));
        m.set_investor_id(column_text(one, 8));
        m.set_confirm_qty(sqlite3_column_int64(one, 18));
        m.set_order_price(sqlite3_column_double(one, 19));
        send_frame(socket, m);
      }
      sqlite3_reset(one);
    }
    {
      std::string sql = "SELECT * FROM intra_order WHERE order_id IN (";
      for (int i = 0; i < n; ++i) sql += i == 0 ? "?" : ", ?";
      sql += ") AND trade_date = ?";
      sqlite3_stmt* all = nullptr;
      sqlite3_prepare_v2(db, sql.c_str(), -1, &all, nullptr);
      for (int i = 0; i < n; ++i) {
        sqlite3_bind_text(all, i + 1, ids[i].data(), static_cast<int>(ids[i].size()),
                          SQLITE_STATIC);
      }
      sqlite3_bind_text(all, n + 1, "2024-03-05", -1, SQLITE_STATIC);
      node_msg::OrderEvent event;
      while (sqlite3_step(all) == SQLITE_ROW) {
        // One message serves all rows, so the previous order's fields have to be cleared; protobuf
        // keeps the allocated memory for reuse.
        event.Clear();
        event.set_msg_type(node_msg::MsgType::order_event);
        event.set_node_name("bench");
        event.set_node_type(3);
        auto* o = event.mutable_order();
        for (const int c : {0, 2, 12, 11, 10, 6, 5, 8, 23}) {
          const std::string v = column_text(all, c);
          if (c == 0) o->set_order_id(v);
          if (c == 2) o->set_cl_order_id(v);
          if (c == 12) o->set_security_id(v);
          if (c == 11) o->set_market(v);
          if (c == 10) o->set_instrument_id(v);
          if (c == 6) o->set_strategy_name(v);
          if (c == 5) o->set_account_id(v);
          if (c == 8) o->set_investor_id(v);
          if (c == 23) o->set_user_id(v);
        }
        // Reads back the text written at insert, so the format must match the one used there. The
        // text holds no zone, hence the one named here.
        o->set_order_time(
            DateTime::strptime(column_text(all, 1), "%Y-%m-%d %H:%M:%S.%f", "Asia/Shanghai")
                .epoch_micros());
        o->set_order_qty(sqlite3_column_int64(all, 18));
        o->set_order_price(sqlite3_column_double(all, 19));
        o->set_contract_unit(sqlite3_column_double(all, 13));
        o->set_strategy_id(sqlite3_column_int(all, 45));
        o->set_order_amt(sqlite3_column_double(all, 48));
        send_frame(socket, event);
      }
      sqlite3_finalize(all);
    }
    record(state, "raw" + std::to_string(n),
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Runs after the time is recorded. The raw ids start with the time stamp, so the prefix test
    // removes them and leaves the seeded rows.
    sqlite3_exec(db, "DELETE FROM intra_order WHERE order_id NOT LIKE 'stored-%'", nullptr, nullptr,
                 nullptr);
    f.raw_manager.clear();
  }
  // Statements are finalized first because sqlite3_close refuses to close a connection that still
  // has any.
  sqlite3_finalize(insert);
  sqlite3_finalize(one);
  sqlite3_close(db);
  // With no linger, closing the socket drops unsent messages, so destroying the context cannot
  // hang on them.
  socket.set(zmq::sockopt::linger, 0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  velmora::testing::ScopedMinLevel quiet(velmora::LogLevel::ERROR);
  (void)fixture();
  for (const int n : {1000, 10000}) {
    for (auto* b : {benchmark::RegisterBenchmark("raw_sqlite3_and_zmq", BM_raw),
                    benchmark::RegisterBenchmark("load_order", BM_velmora)}) {
      // The iteration count is fixed, three for 1000 orders and one for 10 000, so for the larger
      // size the best time is its only one.
      b->Arg(n)->Iterations(n >= 10000 ? 1 : 3)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  for (const int n : {1000, 10000}) {
    const std::string k = std::to_string(n);
    // A benchmark filter can leave one side out, and then there is no ratio to print.
    if (best.count("velmora" + k) && best.count("raw" + k)) {
      std::printf("load_order of %d / raw = %.2f (goal <= 1.5)\n", n,
                  best["velmora" + k] / best["raw" + k]);
    }
  }
  // The fixture is static and lives until exit, so the node is released by hand before its
  // database file is removed.
  fixture().node.reset();
  std::filesystem::remove(kPath);
  benchmark::Shutdown();
  return 0;
}
