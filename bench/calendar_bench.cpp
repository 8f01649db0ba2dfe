// The trading calendar's day arithmetic against a plain binary search of the
// same sorted days, in the same run (goal <= 2 each):
//
//   Calendar::after(d, n), before(d, n)  vs  std::lower_bound, then index +- n
//   Calendar::is_trade_day(d)            vs  std::lower_bound, then compare
//
// The calendar is built the way programs get it, through Velmora::calendar(),
// over a warehouse client answering the calendar read with a Table: weekdays
// from 1990 to 2030, some 10 400 days.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_main.hpp"
#include "velmora/dbo/sr.hpp"
#include "velmora/velmora/calendar.hpp"
#include "velmora/velmora/velmora.hpp"

namespace {

using velmora::Calendar;
using velmora::Column;
using velmora::DataType;
using velmora::Date;
using velmora::Table;

// Answers every statement naming the calendar table with the days; nothing is connected.
class CalendarWarehouse : public velmora::StarRocks {
 public:
  // The base class needs a setting to be constructed, but the override below answers without using
  // it. The table is kept as a member, so every calendar query can be answered from it.
  explicit CalendarWarehouse(Table days)
      : StarRocks(velmora::StarRocksSetting{
            .host = "127.0.0.1", .db_port = 1, .http_port = 1, .username = "u", .password = "p"}),
        days_(std::move(days)) {}
  // Parameters and return format are ignored; the SQL text alone decides the answer.
  velmora::QueryResult do_query(std::string_view sql, std::span<const velmora::Value>,
                                velmora::ReturnFormat) override {
    return answer(sql);
  }

 private:
  velmora::QueryResult answer(std::string_view sql) {
    // A substring match, so the answer does not depend on how the calendar statement is worded as
    // long as it names the table. Other statements get a default-constructed result.
    if (sql.find("trade_calendar") != std::string_view::npos) return velmora::QueryResult(days_);
    return velmora::QueryResult();
  }
  Table days_;
};

// Walks day by day and keeps Monday to Friday, 2030-01-01 excluded. The result is ascending and
// free of duplicates, which the binary searches below depend on. The 14,610 days give 10,436
// weekdays.
std::vector<Date> weekdays() {
  std::vector<Date> days;
  for (Date d = Date::from_ymd(1990, 1, 1); d < Date::from_ymd(2030, 1, 1); d = d.add_days(1)) {
    if (d.weekday() < 5) days.push_back(d);
  }
  return days;
}

// The options and the setting must be filled before the facade is built from them. The facade is
// declared last and therefore destroyed first, while both are still alive.
struct Hub {
  Hub() {
    Column c("trade_date", DataType::Date);
    for (const Date& day : weekdays()) c.push(day);
    // The lambda owns a copy of the table, so it outlives the local column and can make any number
    // of clients, each with its own days.
    options.make_starrocks = [table = Table({c})](const velmora::StarRocksSetting&) {
      return std::make_unique<CalendarWarehouse>(table);
    };
    setting.starrocks = velmora::StarRocksSetting{
        .host = "h", .db_port = 1, .http_port = 1, .username = "u", .password = "p"};
    facade = std::make_unique<velmora::Velmora>(setting, nullptr, options);
  }
  velmora::Setting setting;
  velmora::Velmora::Options options;
  std::unique_ptr<velmora::Velmora> facade;
};

// The static hub keeps the facade alive for the whole program, and with it the calendar handed out
// by reference.
const Calendar& calendar() {
  static Hub hub;
  return hub.facade->calendar();
}

constexpr std::size_t kQueries = 4096;
constexpr std::int64_t kMaxStep = 20;

// Any day, weekends too, far enough from both ends for every step; n >= 1
// (from a day off, n = 0 after would land before it).
struct Query {
  Date day;
  std::int64_t n;
};
// The fixed seed yields the same 4096 queries in every run, and the calendar and its limit loop
// over the same vector.
const std::vector<Query>& queries() {
  static const std::vector<Query> q = [] {
    std::mt19937 random(7);
    // These bounds keep day index +- n inside the vector without checks. Offset 60 is a Friday at
    // index 44, so 20 steps back reach 24; offset 14400 is at index 10286, so 20 steps forward
    // reach 10306 of 10436. Raising kMaxStep or shortening the calendar means checking them again.
    std::uniform_int_distribution<std::int32_t> offset(60, 14400);
    std::uniform_int_distribution<std::int64_t> step(1, kMaxStep);
    std::vector<Query> out;
    for (std::size_t i = 0; i < kQueries; ++i) {
      out.push_back({Date::from_ymd(1990, 1, 1).add_days(offset(random)), step(random)});
    }
    return out;
  }();
  return q;
}

void calendar_after(benchmark::State& state) {
  const Calendar& c = calendar();
  for (auto _ : state) {
    for (const Query& q : queries()) benchmark::DoNotOptimize(c.after(q.day, q.n));
  }
  // Counts single lookups, although the reported time is that of a whole pass over the 4096
  // queries.
  state.SetItemsProcessed(state.iterations() * kQueries);
}

void calendar_before(benchmark::State& state) {
  const Calendar& c = calendar();
  for (auto _ : state) {
    for (const Query& q : queries()) benchmark::DoNotOptimize(c.before(q.day, q.n));
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}

void calendar_is_trade_day(benchmark::State& state) {
  const Calendar& c = calendar();
  for (auto _ : state) {
    for (const Query& q : queries()) benchmark::DoNotOptimize(c.is_trade_day(q.day));
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}

// The limit for after and before alike: a search plus one index step costs the same in either
// direction, so only the forward one is measured.
void lower_bound_step_limit(benchmark::State& state) {
  const std::vector<Date>& days = calendar().trade_dates();
  for (auto _ : state) {
    for (const Query& q : queries()) {
      // For a weekend day the search stops at the following Monday. The difference is signed, and
      // the cast is made only after the step is added.
      const auto at = std::lower_bound(days.begin(), days.end(), q.day) - days.begin();
      benchmark::DoNotOptimize(days[static_cast<std::size_t>(at + q.n)]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}

void lower_bound_member_limit(benchmark::State& state) {
  const std::vector<Date>& days = calendar().trade_dates();
  for (auto _ : state) {
    for (const Query& q : queries()) {
      const auto at = std::lower_bound(days.begin(), days.end(), q.day);
      // The end test must come first, since end() cannot be dereferenced. A Saturday finds the
      // Monday after it, so the comparison yields false.
      benchmark::DoNotOptimize(at != days.end() && *at == q.day);
    }
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}

}  // namespace

// The "/real_time" that UseRealTime adds is cut off again by run_benchmarks, so main looks results
// up by plain function name.
BENCHMARK(calendar_after)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(calendar_before)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(calendar_is_trade_day)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(lower_bound_step_limit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(lower_bound_member_limit)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
  (void)calendar();
  (void)queries();
  // With an unrecognised flag the map comes back empty; each print_ratio then finds nothing,
  // prints nothing, and the program still returns 0.
  const auto times = velmora::bench::run_benchmarks(argc, argv);
  std::printf("\n");
  velmora::bench::print_ratio(times, "Calendar::after vs lower_bound", "calendar_after",
                              "lower_bound_step_limit", 2.0);
  velmora::bench::print_ratio(times, "Calendar::before vs lower_bound", "calendar_before",
                              "lower_bound_step_limit", 2.0);
  velmora::bench::print_ratio(times, "Calendar::is_trade_day vs lower_bound",
                              "calendar_is_trade_day", "lower_bound_member_limit", 2.0);
  return 0;
}
