// Encoding and decoding in the message envelope against raw protobuf on the
// same messages, in the same run.
//
// The raw side produces what the codec produces: encoding writes a new buffer
// of ByteSizeLong() bytes with SerializeToArray, decoding parses into a new
// heap message with ParseFromArray. What the codec adds on top (the 8-byte
// header, the registry lookup, the virtual New()) is the overhead measured; the
// goal is a ratio of at most 1.1.
#include <benchmark/benchmark.h>

#include "bench/time_reporter.hpp"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "velmora/protos/client_msg.hpp"

namespace {

namespace client_msg = velmora::client_msg;

// The smallest case: with so little to encode, the codec's fixed cost per message weighs the most
// here.
client_msg::Ping make_ping() {
  client_msg::Ping m;
  m.set_msg_type(client_msg::MsgType::ping);
  m.set_msg_sequence(123456);
  return m;
}

// A typical mix of short strings, numbers and one nested message. The first mutable_algo_params()
// creates the nested message and later calls return the same one.
client_msg::PlaceOrder make_place_order() {
  client_msg::PlaceOrder m;
  m.set_msg_type(client_msg::MsgType::place_order);
  m.set_cl_order_id("2f1c9a7e-8f3b-11ee-b9d1-0242ac120002");
  m.set_instrument_id("600519.XSHG");
  m.set_strategy_id(42);
  m.set_strategy_name("etf_arbitrage_07");
  m.set_account_id("310000123456");
  m.set_investor_id("A123456789");
  m.set_order_type(1);
  m.set_side(1);
  m.set_position_effect(1);
  m.set_time_in_force(0);
  m.set_order_price(1688.5);
  m.set_order_qty(300);
  m.set_algo_type(2);
  m.mutable_algo_params()->set_algo_name("twap");
  m.mutable_algo_params()->set_begin_time(1700000000000000);
  m.mutable_algo_params()->set_end_time(1700000600000000);
  m.set_order_source("strategy");
  m.set_business_type("normal");
  return m;
}

// Mostly integers, plus ten nested messages, so the time goes into many small fields rather than
// bulk copying.
client_msg::MDSnapshot make_snapshot() {
  client_msg::MDSnapshot m;
  m.set_msg_type(client_msg::MsgType::md_snapshot);
  m.set_msg_sequence(987654321);
  m.set_last_timestamp(1700000000123456);
  m.set_instrument_id("510300.XSHG");
  m.set_market("XSHG");
  m.set_security_id("510300");
  m.set_security_type("ETF");
  m.set_md_date(20231114);
  m.set_md_time(93000123);
  m.set_last_price(38650);
  m.set_volume(123456789);
  m.set_turnover(4771234567);
  m.set_high_price(38900);
  m.set_low_price(38500);
  m.set_open_price(38600);
  m.set_pre_close_price(38550);
  m.set_up_limit(42400);
  m.set_down_limit(34700);
  m.set_iopv(38655);
  // Bids step down and asks step up from the touch: level 3 has bid 38620 for 13900 and ask 38690
  // for 12300.
  for (int level = 0; level < 10; ++level) {
    auto* q = m.add_depth_quote();
    q->set_bid_price(38650 - level * 10);
    q->set_bid_volume(10000 + level * 1300);
    q->set_ask_price(38660 + level * 10);
    q->set_ask_volume(9000 + level * 1100);
  }
  return m;
}

// 512 instruments by 1024 columns of doubles: 4 MiB of matrix.
client_msg::BarMatrix make_matrix() {
  constexpr int kRows = 512, kCols = 1024;
  client_msg::BarMatrix m;
  m.set_msg_type(client_msg::MsgType::bar_matrix);
  m.set_msg_sequence(1);
  m.set_trade_time(1700000000000000);
  m.set_last_timestamp(1700000000000000);
  for (int r = 0; r < kRows; ++r) m.add_instrument_ids(std::to_string(600000 + r) + ".XSHG");
  for (int c = 0; c < kCols; ++c) m.add_cols("factor_" + std::to_string(c));
  // The cast comes before the multiplication, so the product is computed in std::size_t: 524,288
  // values, or 4,194,304 bytes.
  std::vector<double> values(static_cast<std::size_t>(kRows) * kCols);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.001 * static_cast<double>(i);
  // The doubles go in as one block of raw bytes in the machine's own byte order. Protobuf treats
  // the field as a single string, which makes this case chiefly a test of large copies.
  m.set_data_matrix(
      std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double)));
  return m;
}

template <class M>
void raw_encode(benchmark::State& state, const M& m) {
  for (auto _ : state) {
    std::string out;
    // resize zero-fills the string before the serialiser overwrites it, so that pass is part of
    // the raw side's time. SerializeToArray takes an int, which limits a message to below 2 GiB.
    out.resize(m.ByteSizeLong());
    benchmark::DoNotOptimize(m.SerializeToArray(out.data(), static_cast<int>(out.size())));
    benchmark::DoNotOptimize(out.data());
  }
}

template <class M>
void codec_encode(benchmark::State& state, const M& m) {
  for (auto _ : state) {
    std::string out = client_msg::serialize(m);
    benchmark::DoNotOptimize(out.data());
  }
}

template <class M>
void raw_decode(benchmark::State& state, const M& m) {
  // Serialised once outside the loop, without the envelope, because ParseFromArray expects the
  // bare message.
  const std::string body = m.SerializeAsString();
  for (auto _ : state) {
    // A new message per iteration, freed inside the clock. Reusing one would let protobuf keep its
    // allocated strings and nested messages, and the raw side would look faster than a decoder
    // that returns a new object.
    auto out = std::make_unique<M>();
    benchmark::DoNotOptimize(out->ParseFromArray(body.data(), static_cast<int>(body.size())));
    benchmark::DoNotOptimize(out.get());
  }
}

template <class M>
void codec_decode(benchmark::State& state, const M& m) {
  // Has to come from the codec's own serialize, since deserialize expects the envelope. M only
  // serves to prepare these bytes: unlike raw_decode, the timed call is not told the type and must
  // find it from the data.
  const std::string raw = client_msg::serialize(m);
  for (auto _ : state) {
    auto out = client_msg::deserialize(raw);
    benchmark::DoNotOptimize(out.get());
  }
}

// Registers four benchmarks for one message. They run long after this function has returned, so
// each holds a shared_ptr to the message instead of a reference to the parameter.
template <class M>
void register_case(const char* name, M message) {
  auto shared = std::make_shared<M>(std::move(message));
  // The bare message size, used for the codec's side too. Leaving out the header keeps both
  // throughput figures on the same basis.
  const auto bytes = static_cast<std::int64_t>(shared->ByteSizeLong());
  auto add = [&](const std::string& label, void (*fn)(benchmark::State&, const M&)) {
    // Captures by value because it is called later, from RunSpecifiedBenchmarks; the enclosing
    // lambda may capture by reference as it is used only within this function.
    benchmark::RegisterBenchmark(label.c_str(), [shared, fn, bytes](benchmark::State& state) {
      fn(state, *shared);
      state.SetBytesProcessed(state.iterations() * bytes);
    });
  };
  // The labels are a contract with print_ratios, which swaps "/codec/" for "/raw/" to find the
  // partner. A case whose two labels differ elsewhere would get no ratio.
  add(std::string("encode/raw/") + name, &raw_encode<M>);
  add(std::string("encode/codec/") + name, &codec_encode<M>);
  add(std::string("decode/raw/") + name, &raw_decode<M>);
  add(std::string("decode/codec/") + name, &codec_decode<M>);
}

// Compares the fastest repetition of each side: a busy machine only ever adds
// time, so the minimum of many short interleaved runs is the steadiest figure.
class RatioReporter : public velmora::bench::TimeReporter {
 public:
  // Single repetitions feed the minimum and are not shown; of the aggregates only the median
  // reaches the console. With one repetition there are no aggregates, so no table rows appear, yet
  // the ratios can still be printed.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        const std::string name = run.run_name.str();
        const double t = run.GetAdjustedRealTime();
        // try_emplace inserts only the first time seen for a name; later ones replace it when
        // smaller. Times of 10, 8 and 9 leave 8.
        const auto [at, fresh] = fastest_.try_emplace(name, t);
        if (!fresh && t < at->second) at->second = t;
      } else if (run.aggregate_name == "median") {
        shown.push_back(run);
      }
    }
    if (!shown.empty()) TimeReporter::ReportRuns(shown);
  }

  void print_ratios() const {
    std::printf("\nratio codec / raw protobuf, fastest of the repetitions\n");
    for (const auto& [name, codec] : fastest_) {
      const auto at = name.find("/codec/");
      if (at == std::string::npos) continue;
      // The 7 is the length of "/codec/". For "encode/codec/Ping" the match is at 6, so "encode"
      // and "Ping" are joined to "encode/raw/Ping".
      const std::string raw_name = name.substr(0, at) + "/raw/" + name.substr(at + 7);
      const auto raw = fastest_.find(raw_name);
      // A raw side that did not run, or has no positive time, drops the ratio instead of dividing
      // by it.
      if (raw == fastest_.end() || raw->second <= 0) continue;
      // The bound applied depends on the direction: 1.2 for decoding and 1.1 for encoding.
      const double goal = name.starts_with("decode/") ? 1.2 : 1.1;
      const double ratio = codec / raw->second;
      std::printf("  %-28s %6.3f (goal <= %.1f)%s\n",
                  (name.substr(0, at) + " " + name.substr(at + 7)).c_str(), ratio, goal,
                  ratio <= goal ? "" : "  above goal");
    }
  }

 private:
  std::map<std::string, double> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
  register_case("Ping", make_ping());
  register_case("PlaceOrder", make_place_order());
  register_case("MDSnapshot_10_levels", make_snapshot());
  register_case("BarMatrix_4MiB", make_matrix());
  // Defaults first, so that the caller's flags override them.
  std::vector<char*> args{argv[0]};
  // Named strings rather than literals, because Initialize takes mutable char pointers; they must
  // live as long as args is used. Many short repetitions, 25 of about 0.04 s each, give the
  // minimum more chances to meet a quiet moment.
  std::string repetitions = "--benchmark_repetitions=25";
  std::string min_time = "--benchmark_min_time=0.04";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.end(), {repetitions.data(), min_time.data(), interleave.data()});
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  // Removes the flags it recognises from args and lowers count accordingly, so whatever remains
  // after the program name is unknown and ends the program with 1.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Has to follow the run: with interleaved repetitions, a minimum is final only once every
  // benchmark has finished.
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
