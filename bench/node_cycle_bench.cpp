// One synchronisation cycle of a node against raw sqlite3 and libzmq.
//
// The store holds N parent orders (1 000, 10 000, 50 000), each with 3
// sub-orders and 5 trades; the counter's readers return the whole day, as a
// counter that reports everything every cycle does. velmora's side is
// `run_cycle()` of a node over a scripted counter (replies drained by the fake
// manager, the log quiet). The raw side does the same reads and writes with
// prepared statements: the order states laid over the stored rows and their
// events, the sub-orders written, the roll-up and the parents' events, each
// trade written on its own and confirmed. Both run on a store in /dev/shm,
// since the trades' one-statement commits would otherwise measure the disk.
// Printed: seconds per cycle and the ratio (goal <= 2).
//
// Run: build-*/bench/node_cycle_bench.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <zmq.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/node_bench_support.hpp"
#include "tests/support/fakes/counter_reports.hpp"
#include "tests/support/fakes/fake_node_manager.hpp"
#include "tests/support/fakes/scripted_counter.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/qorin/node_sdk/node_sdk.hpp"

namespace {

namespace sdk = velmora::qorin::node_sdk;
namespace node_msg = velmora::node_msg;
using velmora::Date;
using velmora::DateTime;
using velmora::Row;
using velmora::bench::column_text;
using velmora::bench::send_frame;

// The raw side's SQL spells this day out as '2024-03-05', so changing it here means changing those
// statements too.
const Date kDay = Date::from_ymd(2024, 3, 5);
const DateTime kT = DateTime::from_parts(2024, 3, 5, 9, 30);

// The order count and the pid are both in the name, so each case gets its own store and parallel
// runs don't meet.
std::string store_path(int n) {
  const std::filesystem::path dir =
      std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  return (dir / ("velmora_node_cycle_" + std::to_string(::getpid()) + "_" + std::to_string(n) +
                 ".sqlite3"))
      .string();
}

// Lowest seconds seen for each side and size, keyed like "velmora1000" and "raw1000". main reads
// it with the same keys.
std::map<std::string, double> best;

std::string oid(int i) {
  return "20240305093000-" + std::to_string(i) + "-7";
}

// What the counter reports in a cycle. BenchNode keeps only a pointer to it and raw_cycle reads it
// in place, so it has to outlive both.
struct Day {
  std::vector<sdk::IntraOrder> orders;
  std::vector<sdk::IntraOrder> subs;
  std::vector<sdk::IntraTradingRecord> trades;
};

// Builds n parents, 3n sub-orders and 5n trades whose ids link up. The numbers agree: three
// sub-orders of 100 and 1050.0 add up to the parent's 300 and 3150.0, and five fills of 60 also
// make 300, so rolling the sub-orders up leaves a parent's totals as reported.
Day make_day(int n) {
  Day d;
  for (int i = 0; i < n; ++i) {
    sdk::IntraOrder o{oid(i), kT, kDay, "acc", "strategy", "inv"};
    o.trade_qty = 300;
    o.trade_amt = 3150.0;
    o.order_status = 2;
    o.counter_order_id = "P" + std::to_string(i);
    d.orders.push_back(o);
    for (int k = 0; k < 3; ++k) {
      d.subs.push_back(velmora::testing::counter_sub_order(
          "S" + std::to_string(i) + "-" + std::to_string(k), oid(i),
          "C" + std::to_string(i) + "-" + std::to_string(k), kT, kDay, 100, 1050.0));
    }
    for (int k = 0; k < 5; ++k) {
      // k % 3 spreads the five fills over the three sub-orders' counter ids: for order 0 they go
      // to C0-0, C0-1, C0-2, C0-0 and C0-1.
      sdk::IntraTradingRecord t = velmora::testing::counter_fill(
          "bench", 3, "T" + std::to_string(i) + "-" + std::to_string(k),
          "C" + std::to_string(i) + "-" + std::to_string(k % 3), 60, 10.5, kT);
      // The trades arrive already tied to their order and strategy. With strategy_id 7 they stay
      // out of the query for unmatched trades, which looks for strategy_id 0.
      t.order_id = "cl" + std::to_string(i);
      t.trade_date = kDay;
      t.user_id = "u";
      t.strategy_name = "strategy";
      t.strategy_id = 7;
      t.create_time = kT;
      d.trades.push_back(std::move(t));
    }
  }
  return d;
}

// Each reader returns a copy of the whole day, and the copying counts towards the measured cycle.
// The two empty overrides keep the node from doing work of its own beyond the cycle.
class BenchNode : public velmora::testing::ScriptedCounter {
 public:
  using ScriptedCounter::ScriptedCounter;
  // Not owned. It has to be set before the first run_cycle, because the readers dereference it
  // without a check.
  const Day* day = nullptr;
  std::vector<sdk::IntraOrder> read_orders() override { return day->orders; }
  std::vector<sdk::IntraOrder> read_sub_orders() override { return day->subs; }
  std::vector<sdk::IntraTradingRecord> read_trade_record() override { return day->trades; }
  void on_sub_orders_updated() override {}
  void place_order() override {}
};

// A store of n orders with their sub-orders and trades, as a cycle leaves it.
void fill(BenchNode& node, const Day& day, int n) {
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) {
    Row row = node.pb_order_to_record(velmora::bench::bench_order("cl" + std::to_string(i), 300));
    // Sets the id to the one the day's reports use, so that their states find this row.
    velmora::row_set(row, "order_id", oid(i));
    rows.push_back(std::move(row));
  }
  node.db.transaction([&] { node.db.insert_many("intra_order", rows); });
  // The pointer must be in place before the cycle below. That first cycle is not measured; it
  // leaves the sub-orders and trades stored, so the measured cycles of both sides write over
  // existing rows.
  node.day = &day;
  node.run_cycle();  // brings sub-orders and trades in
}

// Positions count from 1. sqlite copies the text because of SQLITE_TRANSIENT, so temporaries may
// be passed.
void bind_text(sqlite3_stmt* s, int at, const std::string& v) {
  sqlite3_bind_text(s, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// The caller owns the returned statement and has to finalize it.
sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr);
  return s;
}

// The day's orders with the given ids, each as an OrderEvent.
void send_events(sqlite3* db, zmq::socket_t& socket, const std::vector<std::string>& ids) {
  // Each id takes one placeholder and sqlite allows 32 766 of them by default, so long lists are
  // split: 50 000 ids become one query of 30 000 and one of 20 000. The statement is prepared per
  // chunk because the number of placeholders differs.
  for (std::size_t start = 0; start < ids.size(); start += 30000) {
    const std::size_t end = std::min(ids.size(), start + 30000);
    std::string sql = "SELECT * FROM intra_order WHERE trade_date = '2024-03-05' AND order_id IN (";
    for (std::size_t i = start; i < end; ++i) sql += i == start ? "?" : ", ?";
    sql += ")";
    sqlite3_stmt* s = prepare(db, sql);
    for (std::size_t i = start; i < end; ++i) bind_text(s, static_cast<int>(i - start + 1), ids[i]);
    // One message is reused for all rows to save allocations; the Clear below keeps a row from
    // inheriting fields of the one before.
    node_msg::OrderEvent event;
    while (sqlite3_step(s) == SQLITE_ROW) {
      event.Clear();
      event.set_msg_type(node_msg::MsgType::order_event);
      event.set_node_name("bench");
      event.set_node_type(3);
      auto* o = event.mutable_order();
      // The numbers are positions in SELECT *, so they depend on the column order of intra_order.
      // A NULL reads as an empty text or as 0.
      o->set_order_id(column_text(s, 0));
      o->set_cl_order_id(column_text(s, 2));
      o->set_counter_order_id(column_text(s, 3));
      const std::string time = column_text(s, 1);
      // "2024-03-05 09:30:00" is 19 characters long, so a longer text carries a fraction and needs
      // %f. The stored text is Shanghai wall time, while the event carries microseconds since the
      // epoch.
      o->set_order_time(
          DateTime::strptime(time, time.size() > 19 ? "%Y-%m-%d %H:%M:%S.%f" : "%Y-%m-%d %H:%M:%S",
                             "Asia/Shanghai")
              .epoch_micros());
      o->set_account_id(column_text(s, 5));
      o->set_strategy_name(column_text(s, 6));
      o->set_investor_id(column_text(s, 8));
      o->set_instrument_id(column_text(s, 10));
      o->set_market(column_text(s, 11));
      o->set_security_id(column_text(s, 12));
      o->set_contract_unit(sqlite3_column_double(s, 13));
      o->set_side(sqlite3_column_int(s, 16));
      o->set_order_qty(sqlite3_column_int64(s, 18));
      o->set_order_price(sqlite3_column_double(s, 19));
      o->set_algo_type(sqlite3_column_int(s, 50));
      o->set_user_id(column_text(s, 23));
      o->set_op_marks(column_text(s, 23));
      o->set_order_status(sqlite3_column_int(s, 30));
      o->set_match_qty(sqlite3_column_int64(s, 31));
      o->set_match_amt(sqlite3_column_double(s, 32));
      o->set_strategy_id(sqlite3_column_int(s, 45));
      o->set_order_amt(sqlite3_column_double(s, 48));
      send_frame(socket, event);
    }
    sqlite3_finalize(s);
  }
}

// The steps depend on each other: the order states are committed before their events are read
// back, and the sub-orders must be stored before the roll-up sums them, which in turn precedes the
// second round of events. Trades come last.
void raw_cycle(sqlite3* db, zmq::socket_t& socket, const Day& day) {
  const std::string now = DateTime::now().strftime("%Y-%m-%d %H:%M:%S");
  // Parent-order states laid over the stored rows, 500 rows a transaction.
  sqlite3_stmt* up = prepare(
      db,
      "UPDATE intra_order SET parent_order_id = ?, counter_order_id = ?, counter_cl_order_id = ?, "
      "last_trade_price = ?, trade_qty = ?, trade_amt = ?, cancel_qty = ?, reject_qty = ?, "
      "order_status = ?, order_msg = ?, update_time = ? WHERE account_id = ? AND order_id = ? AND "
      "trade_date = '2024-03-05'");
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < day.orders.size(); ++i) {
    const auto& o = day.orders[i];
    // Opens a transaction at every 500th row; the matching COMMIT comes at the 500th row of the
    // group or at the last row. With 1000 orders the groups are 0 to 499 and 500 to 999. An empty
    // day opens none.
    if (i % 500 == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_null(up, 1);
    // The optional is dereferenced unchecked, so every order in the day needs a counter_order_id;
    // make_day sets one.
    bind_text(up, 2, *o.counter_order_id);
    sqlite3_bind_null(up, 3);
    sqlite3_bind_null(up, 4);
    sqlite3_bind_int64(up, 5, o.trade_qty);
    sqlite3_bind_double(up, 6, o.trade_amt);
    sqlite3_bind_int64(up, 7, o.cancel_qty);
    sqlite3_bind_int64(up, 8, o.reject_qty);
    sqlite3_bind_int64(up, 9, o.order_status);
    sqlite3_bind_null(up, 10);
    bind_text(up, 11, now);
    bind_text(up, 12, o.account_id.get());
    bind_text(up, 13, o.order_id.get());
    sqlite3_step(up);
    // A stepped statement has to be reset before new values can be bound to it.
    sqlite3_reset(up);
    if (i % 500 == 499 || i + 1 == day.orders.size()) {
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // Kept for both rounds of events, after the order states and after the roll-up.
    ids.push_back(o.order_id.get());
  }
  sqlite3_finalize(up);
  // Reads the rows back from the store instead of using the day, since the events also carry
  // fields that the reported states lack, such as instrument and price.
  send_events(db, socket, ids);
  // Sub-orders, then the roll-up into their parents.
  sqlite3_stmt* sub = prepare(
      db,
      "INSERT OR REPLACE INTO intra_sub_order (order_id, parent_order_id, instrument_id, "
      "counter_order_id, trade_date, last_trade_price, order_qty, trade_qty, side, "
      "position_effect, trade_amt, cancel_qty, reject_qty, order_status, order_msg, order_time, "
      "update_time) VALUES (?, ?, ?, ?, '2024-03-05', NULL, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?)");
  const std::string order_time = kT.strftime("%Y-%m-%d %H:%M:%S");
  // Same grouping as for the orders, over three times as many rows: 1000 orders give 3000
  // sub-orders in six transactions.
  for (std::size_t i = 0; i < day.subs.size(); ++i) {
    const auto& s = day.subs[i];
    if (i % 500 == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    bind_text(sub, 1, s.order_id.get());
    bind_text(sub, 2, *s.parent_order_id);
    bind_text(sub, 3, s.instrument_id);
    bind_text(sub, 4, *s.counter_order_id);
    sqlite3_bind_int64(sub, 5, s.order_qty);
    sqlite3_bind_int64(sub, 6, s.trade_qty);
    sqlite3_bind_int64(sub, 7, s.side);
    sqlite3_bind_int64(sub, 8, s.position_effect);
    sqlite3_bind_double(sub, 9, s.trade_amt);
    sqlite3_bind_int64(sub, 10, s.cancel_qty);
    sqlite3_bind_int64(sub, 11, s.reject_qty);
    sqlite3_bind_int64(sub, 12, s.order_status);
    bind_text(sub, 13, order_time);
    bind_text(sub, 14, now);
    sqlite3_step(sub);
    sqlite3_reset(sub);
    if (i % 500 == 499 || i + 1 == day.subs.size()) {
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_finalize(sub);
  // One statement sums the sub-orders per parent and writes the totals, for example 3 x 100 = 300
  // shares and 3 x 1050.0 = 3150.0. Parents without sub-orders are not touched by the join.
  sqlite3_exec(db,
               "UPDATE intra_order SET trade_qty = t.q, trade_amt = t.a FROM (SELECT "
               "parent_order_id AS id, SUM(trade_qty) AS q, SUM(trade_amt) AS a FROM "
               "intra_sub_order GROUP BY parent_order_id) AS t WHERE intra_order.order_id = t.id",
               nullptr, nullptr, nullptr);
  // Every order is sent a second time with its rolled-up quantities, so a cycle sends two events
  // per order.
  send_events(db, socket, ids);
  // Unmatched trades (none), then each trade written on its own and confirmed.
  sqlite3_exec(db, "SELECT * FROM intra_tradingrecord WHERE strategy_id = 0", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* tr = prepare(
      db,
      "INSERT OR REPLACE INTO intra_tradingrecord (account_id, order_id, trade_date, trade_id, "
      "instrument_id, market, security_id, side, position_effect, trade_qty, price, trade_amt, "
      "user_id, broker, strategy_name, business_type, strategy_id, counter_order_id, trade_time, "
      "order_time, create_time) VALUES (?, ?, '2024-03-05', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?)");
  const std::string t_text = kT.strftime("%Y-%m-%d %H:%M:%S.%f");
  // There is no BEGIN around this loop, so each step commits by itself: 1000 orders mean 5000
  // commits. Grouping them would make the raw side do less than it is meant to measure.
  for (const auto& t : day.trades) {
    bind_text(tr, 1, t.account_id.get());
    bind_text(tr, 2, t.order_id);
    bind_text(tr, 3, t.trade_id);
    bind_text(tr, 4, t.instrument_id);
    bind_text(tr, 5, t.market);
    bind_text(tr, 6, t.security_id);
    sqlite3_bind_int64(tr, 7, t.side);
    sqlite3_bind_int64(tr, 8, t.position_effect);
    sqlite3_bind_int64(tr, 9, t.trade_qty);
    sqlite3_bind_double(tr, 10, t.price);
    sqlite3_bind_double(tr, 11, t.trade_amt);
    bind_text(tr, 12, t.user_id);
    bind_text(tr, 13, t.broker);
    bind_text(tr, 14, t.strategy_name);
    bind_text(tr, 15, t.business_type);
    sqlite3_bind_int64(tr, 16, t.strategy_id);
    bind_text(tr, 17, *t.counter_order_id);
    bind_text(tr, 18, t_text);
    bind_text(tr, 19, t_text);
    bind_text(tr, 20, t_text);
    sqlite3_step(tr);
    sqlite3_reset(tr);
    // Sent after the trade's own commit, so the confirmation follows the write.
    send_frame(socket, t.to_trade_confirm());
  }
  sqlite3_finalize(tr);
}

// Everything one size needs. The node points into day and is given the manager's endpoint and the
// clock, so these members are declared before it and outlive it.
struct Case {
  int n;
  Day day;
  std::string path;
  velmora::testing::FakeNodeManager manager;
  velmora::testing::FakeNodeManager raw_manager;
  velmora::testing::ManualClock clock{kT};
  std::unique_ptr<BenchNode> node;
  explicit Case(int orders) : n(orders), day(make_day(orders)), path(store_path(orders)) {
    sdk::NodeSetting setting{"bench", 3, "b", manager.endpoint(), "", ""};
    setting.db_url = "sqlite:///" + path;
    node = std::make_unique<BenchNode>(kDay, setting, clock);
    // Registers strategy 7 with the node, the strategy that the benchmark's orders and trades
    // carry.
    node_msg::StrategyInfo s;
    s.set_strategy_id(7);
    node->strategy_info.insert_or_assign(7, s);
    fill(*node, day, n);
    // Done before any timing, so the messages of the filling cycle don't weigh on the first
    // measured one.
    manager.clear();
  }
  ~Case() {
    // The node is destroyed first so that it lets go of the store before the file is removed.
    node.reset();
    std::filesystem::remove(path);
  }
};

// Measures the node inside the benchmark loop and the raw side after it, on the same store. Only
// the node's time reaches the benchmark's own table; the raw times go into best alone.
void BM_cycle(benchmark::State& state) {
  Case c(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    c.node->run_cycle();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The benchmark is registered with manual time, so each iteration must report its seconds.
    // This also keeps the clear below out of the figure.
    state.SetIterationTime(s);
    const std::string name = "velmora" + std::to_string(c.n);
    // The count check comes first because operator[] would insert a 0 that no time could beat.
    if (best.count(name) == 0 || s < best[name]) best[name] = s;
    c.manager.clear();
  }
  sqlite3* db = nullptr;
  sqlite3_open(c.path.c_str(), &db);
  zmq::context_t context;
  zmq::socket_t socket(context, zmq::socket_type::dealer);
  // send_frame doesn't wait and ignores a refused send, so a full queue would lose frames. At 50
  // 000 orders a cycle sends 100 000 events and 250 000 confirmations, and two cycles make 700
  // 000, which fits this limit. It has to be set before connect to apply to the connection.
  socket.set(zmq::sockopt::sndhwm, 1000000);
  socket.connect(c.raw_manager.endpoint());
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    raw_cycle(db, socket, c.day);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string name = "raw" + std::to_string(c.n);
    if (best.count(name) == 0 || s < best[name]) best[name] = s;
    c.raw_manager.clear();
  }
  // Without this, closing the context could block on frames still waiting to be sent.
  socket.set(zmq::sockopt::linger, 0);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Holds for the rest of main, so log output below ERROR does not add to the cycle times.
  velmora::testing::ScopedMinLevel quiet(velmora::LogLevel::ERROR);
  // The largest size gets a single iteration to keep the run short, while the raw side does two at
  // every size.
  for (const int n : {1000, 10000, 50000}) {
    benchmark::RegisterBenchmark("run_cycle", BM_cycle)
        ->Arg(n)
        ->Iterations(n >= 50000 ? 1 : 2)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  for (const int n : {1000, 10000, 50000}) {
    const std::string k = std::to_string(n);
    // Sizes left out by a benchmark filter have no times and are skipped.
    if (best.count("velmora" + k) && best.count("raw" + k)) {
      std::printf("cycle over %d orders: %.3f s, raw %.3f s, ratio %.2f (goal <= 2)\n", n,
                  best["velmora" + k], best["raw" + k], best["velmora" + k] / best["raw" + k]);
    }
  }
  benchmark::Shutdown();
  return 0;
}
