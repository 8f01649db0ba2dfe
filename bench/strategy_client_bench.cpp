// The strategy client's two hot paths against raw libzmq in the same run, over
// loopback TCP:
//
//   out: 100k queued requests, put by a producer thread in rounds of 10000
//        (the queue's bound) and drained by worker cycles onto the client
//        socket, against raw DEALER sends of the same frames; both until a
//        ROUTER has them all.
//        Goal: at most 1.3x.
//   in:  100k OrderEvents dispatched into an empty on_order, one per worker
//        cycle as the client serves them, against raw zmq_recv +
//        ParseFromArray of the same frames from the same sender. Goal: at most 2x.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <zmq.hpp>

#include "bench/time_reporter.hpp"
#include "velmora/qorin/client_sdk/base_strategy.hpp"
#include "velmora/qorin/client_sdk/outgoing_queue.hpp"

namespace {

namespace client_sdk = velmora::qorin::client_sdk;
namespace client_msg = velmora::client_msg;

constexpr int kMessages = 100000;
constexpr int kRound = 10000;

// A strategy driven one worker cycle at a time on the benchmark's thread.
class Driven : public client_sdk::BaseStrategy {
 public:
  using BaseStrategy::_connect;
  using BaseStrategy::_login;
  using BaseStrategy::_msg_queue;
  using BaseStrategy::BaseStrategy;
  using BaseStrategy::cycle;
  long orders = 0;
  void on_order(const client_msg::OrderEvent&) override { ++orders; }
};

client_sdk::Setting setting(const std::string& client, const std::string& event) {
  return {.user_id = "bench",
          .password = "bench",
          .strategy_id = 1,
          .interval = 1000,
          .quote_sub_url = "tcp://127.0.0.1:1",
          .event_sub_url = event,
          .client_dealer_url = client};
}

std::string bind_local(zmq::socket_t& socket) {
  socket.bind("tcp://127.0.0.1:*");
  return socket.get(zmq::sockopt::last_endpoint);
}

std::string order_frame() {
  client_msg::PlaceOrder order;
  order.set_msg_type(client_msg::MsgType::place_order);
  order.set_cl_order_id("2f1c9a7e-8f3b-11ee-b9d1-0242ac120002");
  order.set_instrument_id("600519.XSHG");
  order.set_strategy_id(42);
  order.set_order_price(1688.5);
  order.set_order_qty(300);
  return client_msg::serialize(order);
}

std::string event_frame() {
  client_msg::OrderEvent event;
  event.set_msg_type(client_msg::MsgType::order_event);
  event.set_msg_sequence(123456);
  auto* o = event.mutable_order();
  o->set_cl_order_id("2f1c9a7e-8f3b-11ee-b9d1-0242ac120002");
  o->set_instrument_id("600519.XSHG");
  o->set_strategy_id(42);
  o->set_order_qty(300);
  o->set_order_price(1688.5);
  return client_msg::serialize(event);
}

// Receives [identity][frame] pairs on a ROUTER and counts them.
class CountingRouter {
 public:
  CountingRouter() : socket_(context_, zmq::socket_type::router) {
    socket_.set(zmq::sockopt::rcvhwm, 0);
    url_ = bind_local(socket_);
    thread_ = std::thread([this] {
      zmq::message_t part;
      try {
        for (;;) {
          if (!socket_.recv(part)) continue;
          if (!part.more()) count_.fetch_add(1, std::memory_order_release);
        }
      } catch (const zmq::error_t&) {
      }  // context shut down
    });
  }
  ~CountingRouter() {
    context_.shutdown();
    thread_.join();
  }
  const std::string& url() const { return url_; }
  long count() const { return count_.load(std::memory_order_acquire); }
  void wait_for(long total) const {
    while (count() < total) std::this_thread::yield();
  }

 private:
  zmq::context_t context_;
  zmq::socket_t socket_;
  std::string url_;
  std::atomic<long> count_{0};
  std::thread thread_;
};

void out_raw(benchmark::State& state) {
  CountingRouter router;
  zmq::context_t context;
  zmq::socket_t dealer(context, zmq::socket_type::dealer);
  dealer.set(zmq::sockopt::linger, 0);
  dealer.connect(router.url());
  const std::string frame = order_frame();
  long expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) dealer.send(zmq::buffer(frame), zmq::send_flags::none);
    expected += kMessages;
    router.wait_for(expected);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void out_client(benchmark::State& state) {
  CountingRouter router;
  // A short poll time-out lets the loop below notice the last frames' arrival.
  Driven strategy(setting(router.url(), "tcp://127.0.0.1:1"),
                  {.wall_clock = {}, .poll_timeout = std::chrono::milliseconds(1)});
  strategy._connect();
  strategy._login();
  router.wait_for(1);
  const std::string frame = order_frame();
  client_sdk::OutgoingQueue& queue = strategy._msg_queue();
  long expected = 1;
  for (auto _ : state) {
    // A producer thread, as in a strategy: a round fills the queue to its
    // bound, the next waits until the worker has taken it.
    std::thread producer([&] {
      for (int round = 0; round < kMessages / kRound; ++round) {
        while (queue.size() != 0) std::this_thread::yield();
        for (int i = 0; i < kRound; ++i) queue.put(client_sdk::ChannelType::Query, frame);
      }
    });
    expected += kMessages;
    while (router.count() < expected) strategy.cycle();
    producer.join();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Sends `count` copies of a frame to one identity, as fast as the peer takes them.
void send_events(zmq::socket_t& router, const std::string& identity, const std::string& frame,
                 int count) {
  for (int i = 0; i < count; ++i) {
    router.send(zmq::buffer(identity), zmq::send_flags::sndmore);
    router.send(zmq::buffer(frame), zmq::send_flags::none);
  }
}

zmq::socket_t event_router(zmq::context_t& context) {
  zmq::socket_t router(context, zmq::socket_type::router);
  router.set(zmq::sockopt::router_mandatory, 1);
  router.set(zmq::sockopt::sndhwm, 0);
  router.set(zmq::sockopt::linger, 0);
  return router;
}

// Retries the first send until the peer's identity is attached.
void wait_attached(zmq::socket_t& router, const std::string& identity, const std::string& frame) {
  for (;;) {
    try {
      send_events(router, identity, frame, 1);
      return;
    } catch (const zmq::error_t& e) {
      if (e.num() != EHOSTUNREACH) throw;
      std::this_thread::yield();
    }
  }
}

void in_raw(benchmark::State& state) {
  zmq::context_t context;
  zmq::socket_t router = event_router(context);
  const std::string url = bind_local(router);
  zmq::socket_t dealer(context, zmq::socket_type::dealer);
  dealer.set(zmq::sockopt::routing_id, "raw-receiver");
  dealer.set(zmq::sockopt::linger, 0);
  dealer.connect(url);
  const std::string frame = event_frame();
  wait_attached(router, "raw-receiver", frame);
  zmq::message_t first;
  (void)dealer.recv(first);
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    std::thread sender([&] { send_events(router, "raw-receiver", frame, kMessages); });
    for (int i = 0; i < kMessages; ++i) {
      const int n = zmq_recv(dealer.handle(), buffer.data(), buffer.size(), 0);
      client_msg::OrderEvent event;
      benchmark::DoNotOptimize(event.ParseFromArray(buffer.data() + 8, n - 8));
    }
    sender.join();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void in_client(benchmark::State& state) {
  zmq::context_t context;
  zmq::socket_t client(context, zmq::socket_type::router);
  client.set(zmq::sockopt::linger, 0);
  const std::string client_url = bind_local(client);
  zmq::socket_t router = event_router(context);
  const std::string url = bind_local(router);
  Driven strategy(setting(client_url, url));
  strategy._connect();
  strategy._login();
  zmq::message_t identity;
  (void)client.recv(identity);  // the login's routing identity is the event socket's too
  const std::string id = identity.to_string();
  const std::string frame = event_frame();
  wait_attached(router, id, frame);
  while (strategy.orders < 1) strategy.cycle();
  for (auto _ : state) {
    const long target = strategy.orders + kMessages;
    std::thread sender([&] { send_events(router, id, frame, kMessages); });
    while (strategy.orders < target) strategy.cycle();
    sender.join();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<const char*, void (*)(benchmark::State&)> cases[] = {
      {"out/raw_dealer", out_raw},
      {"out/client_queue", out_client},
      {"in/raw_recv_parse", in_raw},
      {"in/client_dispatch", in_client},
  };
  for (const auto& [name, fn] : cases) {
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  velmora::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.times();
  auto ratio = [&](const char* ours, const char* raw, double goal) {
    if (!t.count(ours) || !t.count(raw) || t.at(raw) <= 0) return;
    const double r = t.at(ours) / t.at(raw);
    std::printf("  %-44s %6.3f (goal <= %.1f)%s\n", ours, r, goal, r <= goal ? "" : "  above goal");
  };
  std::printf("\nratio to raw libzmq\n");
  ratio("out/client_queue/real_time", "out/raw_dealer/real_time", 1.3);
  ratio("in/client_dispatch/real_time", "in/raw_recv_parse/real_time", 2.0);
  benchmark::Shutdown();
  return 0;
}
