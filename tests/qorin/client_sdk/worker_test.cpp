// The strategy's state, its outgoing queue, and the worker: connection, login,
// heartbeat, the worker cycle, and `run` with its lifetime.
#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/qorin/client_sdk/probe_strategy.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/core/text.hpp"

namespace velmora::testing {
namespace {

using client_sdk::ChannelType;

// Lists the codes in the order the manager received them. The manager only knows what has arrived
// so far, so a test first waits for the last frame it expects on that socket and then compares the
// whole list, which also shows that nothing unexpected came before that frame.
std::vector<std::uint32_t> codes_on(const FakeStrategyManager& manager, FakeSocket socket) {
  std::vector<std::uint32_t> out;
  for (const auto& m : manager.received_on(socket)) out.push_back(m.code);
  return out;
}

// The lambda keeps a reference to `clock`, so the clock must be declared before the strategy and
// outlive it. The 5 ms poll timeout keeps hand-driven cycles short.
client_sdk::StrategyOptions with_clock(ManualClock& clock) {
  return {.wall_clock = [&clock] { return clock(); }, .poll_timeout = std::chrono::milliseconds(5)};
}

// Logins are received but never answered. Tests that drive _connect, _login and cycle themselves
// need this, because a login reply would be one more client frame in `handled` and would upset the
// exact orders they compare.
FakeStrategyManager::Options silent_logins() {
  return {.login_script = {}, .after_script = LoginAnswer::silence()};
}

// These numbers are fixed at compile time: a reordered or renumbered enumerator stops the build
// instead of changing behaviour at run time. The values skip 2, so they can't be left to implicit
// numbering.
static_assert(static_cast<int>(ChannelType::Subscribe) == 1 &&
              static_cast<int>(ChannelType::Quote) == 3 &&
              static_cast<int>(ChannelType::Query) == 4 &&
              static_cast<int>(ChannelType::Reply) == 5 &&
              static_cast<int>(ChannelType::Event) == 6);
static_assert(std::is_base_of_v<Exception, client_sdk::StrategyError> &&
              std::is_base_of_v<Exception, client_sdk::QueueFull>);

// The manual clock stands still at 1234.5, so finding exactly that in _last_ping_time shows that
// construction reads the injected clock and that the first heartbeat interval counts from there.
TEST(StrategyState, ANewObjectHoldsSettingsOnlyAndReadsTheStrategyIdEachTime) {
  ManualClock clock(1234.5);
  ProbeStrategy strategy(unconnected_setting(), with_clock(clock));
  EXPECT_TRUE(strategy.subscribed_topic().empty());
  EXPECT_EQ(strategy._msg_queue().size(), 0u);
  EXPECT_EQ(strategy._last_ping_time, 1234.5);
  EXPECT_EQ(strategy.worker_error(), nullptr);
  EXPECT_EQ(strategy.strategy_id(), 42);
  // The setting is changed behind the strategy's back; an id cached at construction would still
  // read 42 below.
  strategy.setting.strategy_id = 77;
  EXPECT_EQ(strategy.strategy_id(), 77);
  EXPECT_TRUE(strategy.calls().empty());  // on_start not called
}

TEST(StrategyState, ATopicCopyDoesNotFollowLaterSubscriptions) {
  ProbeStrategy strategy(unconnected_setting());
  const auto before = strategy.subscribed_topic();
  strategy.subscribe("600519.XSHG", client_sdk::QuoteType::MD_SNAPSHOT);
  EXPECT_TRUE(before.empty());
  // A topic is the quote type as an integer followed by the security, so MD_SNAPSHOT appears as 0.
  EXPECT_EQ(strategy.subscribed_topic(),
            (std::set<std::pair<int, std::string>>{{0, "600519.XSHG"}}));
}

TEST(OutgoingQueue, TheEntryBeyondTenThousandFailsAndTheFirstStayInOrder) {
  client_sdk::OutgoingQueue queue;
  for (int i = 0; i < 10000; ++i) queue.put(ChannelType::Query, std::to_string(i));
  EXPECT_THROW(queue.put(ChannelType::Subscribe, "extra"), client_sdk::QueueFull);
  const auto entries = queue.snapshot();
  ASSERT_EQ(entries.size(), 10000u);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(entries[static_cast<std::size_t>(i)].bytes, std::to_string(i));
  }
  std::deque<client_sdk::QueuedMessage> taken;
  // Taking empties what snapshot shows but frees no room. Only sent() lowers the count, which is
  // why size() is checked after it and not before.
  queue.take_all(taken);
  EXPECT_EQ(taken.size(), 10000u);
  EXPECT_TRUE(queue.snapshot().empty());
  queue.sent(taken.size());
  EXPECT_EQ(queue.size(), 0u);
  queue.put(ChannelType::Query, "again");  // room once sent
}

// The bound covers waiting entries plus those taken and not yet reported as sent. Without the
// second part, a worker stuck in a send could hold 10000 entries while callers queued another
// 10000.
TEST(OutgoingQueue, EntriesTakenButNotSentStillCountTowardTheBound) {
  client_sdk::OutgoingQueue queue;
  for (int i = 0; i < 10000; ++i) queue.put(ChannelType::Query, std::to_string(i));
  std::deque<client_sdk::QueuedMessage> taken;
  queue.take_all(taken);
  EXPECT_EQ(queue.size(), 10000u);
  EXPECT_THROW(queue.put(ChannelType::Query, "extra"), client_sdk::QueueFull);
  // Two sent entries leave 9998 counted, so "a" and "b" bring the count back to 10000 and "c" is
  // refused.
  queue.sent(2);
  queue.put(ChannelType::Query, "a");
  queue.put(ChannelType::Query, "b");
  EXPECT_THROW(queue.put(ChannelType::Query, "c"), client_sdk::QueueFull);
  // Entries a stop left unsent go back in front of the newer ones.
  queue.put_back(taken, 9998);
  EXPECT_EQ(taken.size(), 9998u);
  EXPECT_EQ(queue.size(), 10000u);
  std::vector<std::string> waiting;
  for (const auto& entry : queue.snapshot()) waiting.push_back(entry.bytes);
  EXPECT_EQ(waiting, (std::vector<std::string>{"9998", "9999", "a", "b"}));
  // With the 2 reported earlier, these 9996 account for the 9998 entries left in `taken`. What
  // remains is the four waiting ones.
  queue.sent(9996);
  EXPECT_EQ(queue.size(), 4u);
}

// Neither call opens sockets by itself; _connect has to come first, and skipping it is an
// assertion failure, not a silent no-op.
TEST(Worker, LoginAndHeartbeatNeedTheSockets) {
  ProbeStrategy strategy(unconnected_setting());
  EXPECT_THROW(strategy._login(), AssertionError);
  EXPECT_THROW(strategy._ping(), AssertionError);
}

// Shows that a ping needs strictly more than three seconds since the last one, and that sending it
// restarts the interval.
TEST(Worker, SendsTheLoginThenAPingOnlyPastThreeSeconds) {
  FakeStrategyManager manager(silent_logins());
  ManualClock clock;
  const double t0 = clock();
  LogCapture capture(LogLevel::INFO);
  ProbeStrategy strategy(setting_for(manager), with_clock(clock));
  strategy._connect();
  strategy._login();
  // 3.0 is exactly the limit and sends nothing; 3.001 sends the first ping. At 6.0 only 2.999 s
  // have passed since then, at 6.002 it is 3.001 s and the second ping goes, and 6.5 is too soon
  // again.
  for (double at : {3.0, 3.001, 6.0, 6.002, 6.5}) {
    clock.set(t0 + at);
    strategy.cycle();
  }
  EXPECT_EQ(strategy._last_ping_time, t0 + 6.002);
  strategy.qry_trade_req();  // a last frame: everything before it has arrived with it
  strategy.cycle();
  ASSERT_TRUE(manager.wait_for(FakeSocket::Client, client_msg::MsgType::qry_trade_req));
  // The login is 6101, the two pings are 2 and the closing query is 3007. A ping too many would
  // stand before the query and break the comparison.
  EXPECT_EQ(codes_on(manager, FakeSocket::Client), (std::vector<std::uint32_t>{6101, 2, 2, 3007}));

  const auto got = manager.received_on(FakeSocket::Client);
  const auto* login = got[0].as<client_msg::LoginReq>();
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->user_id(), "trader-7");
  EXPECT_EQ(login->passwd(), "s3cret-pass");
  // 36 characters is the length of a UUID written with hyphens.
  EXPECT_EQ(login->request_id().size(), 36u);
  EXPECT_EQ(login->last_timestamp(), 0);
  // The whole frame is compared, header and body, so a ping carrying any extra field would fail
  // here.
  EXPECT_EQ(got[1].frame, client_msg::serialize(with_code<client_msg::Ping>(2)));
  // Client and event sockets share one fresh identity.
  EXPECT_EQ(got[0].identity.size(), 36u);
  EXPECT_TRUE(capture.contains("INFO", "trader-7 开始登录"));
  // The login frame carries the password, but no log line captured at this level may.
  for (const auto& line : capture.messages()) {
    EXPECT_EQ(line.message.find("s3cret-pass"), std::string::npos) << line.message;
  }
}

// Requests made before the connection exists are only queued. _login sends its frame straight to
// the socket, past the queue, so 6101 still leads on the client socket although the queries were
// made first.
TEST(Worker, EarlyEntriesLeaveAfterTheLoginInOrderEachOnItsSocket) {
  FakeStrategyManager manager(silent_logins());
  ProbeStrategy strategy(setting_for(manager));
  const std::string trades = strategy.qry_trade_req();
  strategy.subscribe("600519.XSHG", client_sdk::QuoteType::MD_SNAPSHOT);
  // Entries for these three channels have no socket to leave by. The worker takes them off the
  // queue and drops them: the size below is 0, yet code 3 appears in neither list.
  for (ChannelType dropped : {ChannelType::Quote, ChannelType::Reply, ChannelType::Event}) {
    strategy._msg_queue().put(dropped, client_msg::serialize(with_code<client_msg::Pong>(3)));
  }
  const std::string orders = strategy.qry_order_req();
  const std::string quote = strategy.qry_quote_req("510300.XSHG");
  strategy._connect();
  strategy._login();
  strategy.cycle();
  EXPECT_EQ(strategy._msg_queue().size(), 0u);
  ASSERT_TRUE(manager.wait_for(FakeSocket::Client, client_msg::MsgType::qry_order_req));
  ASSERT_TRUE(manager.wait_for(FakeSocket::Quote, client_msg::MsgType::qry_quote_req));
  // The order holds per socket, not across both. The two queries leave on the client socket, while
  // the subscription, 6103, and the quote query, 6105, share the quote socket.
  EXPECT_EQ(codes_on(manager, FakeSocket::Client), (std::vector<std::uint32_t>{6101, 3007, 3005}));
  EXPECT_EQ(codes_on(manager, FakeSocket::Quote), (std::vector<std::uint32_t>{6103, 6105}));
  const auto client = manager.received_on(FakeSocket::Client);
  EXPECT_EQ(client[1].as<client_msg::QryTradesReq>()->request_id(), trades);
  EXPECT_EQ(client[2].as<client_msg::QryOrdersReq>()->request_id(), orders);
  EXPECT_EQ(manager.received_on(FakeSocket::Quote)[1].as<client_msg::QryQuoteReq>()->request_id(),
            quote);
}

// The frames are sent in the reverse of the order in which they must be served, so the result
// can't simply follow arrival.
TEST(Worker, ServesReadableSocketsQuoteThenEventThenClient) {
  FakeStrategyManager manager(silent_logins());
  ProbeStrategy strategy(setting_for(manager));
  strategy._connect();
  strategy._login();
  // A received login shows that the connection is up before the manager starts to send.
  ASSERT_TRUE(manager.wait_for(FakeSocket::Client, client_msg::MsgType::login_req));
  manager.send(FakeSocket::Client, with_code<client_msg::QryOrdersRsp>(3006));
  manager.send(FakeSocket::Event, with_code<client_msg::OrderEvent>(2012));
  manager.send(FakeSocket::Quote, with_code<client_msg::MDSnapshot>(5001));
  // All three frames must be there before the single cycle. With only some of them readable, the
  // cycle would serve just those and the order would prove nothing.
  ASSERT_TRUE(strategy.wait_readable(true, true, true));
  strategy.cycle();
  EXPECT_EQ(strategy.handled, (std::vector<std::string>{"quote", "event", "client"}));
  EXPECT_EQ(strategy.calls(),
            (std::vector<std::string>{"on_snapshot", "on_order", "on_qry_order_rsp"}));
}

// A bad frame costs one error line and nothing else: it reaches no handler, the cycle doesn't
// throw, and the event socket is still served in the same cycle.
TEST(Worker, SkipsAFrameThatDoesNotDecodeAndServesTheOtherSockets) {
  FakeStrategyManager manager(silent_logins());
  LogCapture capture(LogLevel::WARNING);
  ProbeStrategy strategy(setting_for(manager));
  strategy._connect();
  strategy._login();
  ASSERT_TRUE(manager.wait_for(FakeSocket::Client, client_msg::MsgType::login_req));
  // An MDSnapshot header over a body cut inside a field.
  manager.send_raw(FakeSocket::Quote, std::string("\x00\x00\x00\x0a\x00\x00\x13\x89\x3a\x05", 10));
  manager.send(FakeSocket::Event, with_code<client_msg::OrderEvent>(2012));
  ASSERT_TRUE(strategy.wait_readable(true, true, false));
  strategy.cycle();
  EXPECT_EQ(strategy.handled, (std::vector<std::string>{"event"}));
  EXPECT_EQ(strategy.calls(), (std::vector<std::string>{"on_order"}));
  const auto errors = capture.messages_at("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("QORIN 消息解析失败: ")) << errors[0];
}

// A quote that arrives before a client message is served before it, even when
// both arrive while a handler runs: each cycle takes its frames before any
// handler runs.
TEST(Worker, FramesArrivingDuringAHandlerAreServedInSocketOrderNextCycle) {
  FakeStrategyManager manager(silent_logins());
  // Runs a hook from inside the first on_order, which lets frames arrive while the worker is in a
  // handler.
  struct Slow : ProbeStrategy {
    using ProbeStrategy::ProbeStrategy;
    std::function<void()> during_first_order;
    void on_order(const client_msg::OrderEvent& e) override {
      ProbeStrategy::on_order(e);
      // The hook is cleared before it is called, so the second order event doesn't send the quote
      // and client frames again.
      if (auto f = std::exchange(during_first_order, nullptr)) f();
    }
  } strategy(setting_for(manager));
  strategy._connect();
  strategy._login();
  ASSERT_TRUE(manager.wait_for(FakeSocket::Client, client_msg::MsgType::login_req));
  manager.send(FakeSocket::Event, with_code<client_msg::OrderEvent>(2012));
  // The second event stays unread in the first cycle, which takes one frame per socket. It
  // therefore competes with the quote and client frames in the next one.
  manager.send(FakeSocket::Event, with_code<client_msg::OrderEvent>(2012));
  ASSERT_TRUE(strategy.wait_readable(false, true, false));
  bool arrived = false;
  strategy.during_first_order = [&] {
    manager.send(FakeSocket::Quote, with_code<client_msg::MDSnapshot>(5001));
    manager.send(FakeSocket::Client, with_code<client_msg::QryOrdersRsp>(3006));
    // The handler returns only once both new frames are readable, so they surely arrived while it
    // ran. The result is kept and asserted after the cycle.
    arrived = strategy.wait_readable(true, false, true);
  };
  strategy.cycle();
  ASSERT_TRUE(arrived);
  strategy.cycle();
  // The first cycle serves one event. The second finds a frame on every socket and serves the
  // quote, the remaining event and the client reply, although that event arrived before the quote.
  EXPECT_EQ(strategy.handled, (std::vector<std::string>{"event", "quote", "event", "client"}));
  EXPECT_EQ(strategy.calls(),
            (std::vector<std::string>{"on_order", "on_snapshot", "on_order", "on_qry_order_rsp"}));
}

// No peer: the worker's sends stop at the socket's high-water mark while it
// holds the rest of what it took.
TEST(Worker, EntriesHeldByABlockedWorkerStillCountTowardTheBound) {
  ProbeStrategy strategy(unconnected_setting());
  for (int i = 0; i < 10000; ++i) strategy.qry_trade_req();
  std::thread runner([&] { strategy.run(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // An empty snapshot means that the worker has taken all 10000 entries, which is the state under
  // test. The deadline keeps a worker that never takes them from hanging the test.
  while (!strategy._msg_queue().snapshot().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  int accepted = 0;
  try {
    // The limit of 20000 ends the loop even if the queue never refuses an entry.
    for (; accepted < 20000; ++accepted) strategy.qry_trade_req();
  } catch (const client_sdk::QueueFull&) {
  }
  // At most what has left for the socket's own queue: never a second 10000.
  EXPECT_LT(accepted, 5000);
  EXPECT_LE(strategy._msg_queue().size(), client_sdk::OutgoingQueue::kCapacity);
  strategy.stop_worker();
  runner.join();
}

// A refused login isn't thrown out of run: run returns normally and the error stays in
// worker_error for the caller to look at. The second message holds braces, which have to come
// through literally and not be read as format placeholders.
TEST(Run, ARefusedLoginEndsTheWorkerAndRunReturns) {
  for (const std::string error_msg : {"", "bad {user} {}"}) {
    SCOPED_TRACE(error_msg);
    FakeStrategyManager manager({.login_script = {LoginAnswer::refuse(error_msg)}});
    LogCapture capture(LogLevel::INFO);
    ProbeStrategy strategy(setting_for(manager, 0));
    strategy.run();
    const std::string text = "登录失败: " + error_msg;
    ASSERT_NE(strategy.worker_error(), nullptr);
    try {
      std::rethrow_exception(strategy.worker_error());
    } catch (const client_sdk::StrategyError& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
    // The failure gives two error lines, one with the plain text and one with the exception's type
    // and quoted text, each exactly once.
    EXPECT_EQ(capture.count("ERROR", text), 1u);
    EXPECT_EQ(capture.count("ERROR", "StrategyError(" + quote_text(text) + ")"), 1u);
  }
}

// The worker fails, but run doesn't cut its wait short: it waits the full ready_wait, here 200 ms,
// before it throws. The worker's own error is kept beside the exception that run throws.
TEST(Run, AMalformedEndpointIsAStartUpFailureAfterTheWait) {
  auto setting = unconnected_setting();
  setting.quote_sub_url = "no-such-transport";
  ProbeStrategy strategy(setting, {.ready_wait = std::chrono::milliseconds(200)});
  const auto started = std::chrono::steady_clock::now();
  try {
    strategy.run();
    FAIL() << "run returned";
  } catch (const client_sdk::StrategyError& e) {
    EXPECT_STREQ(e.what(), "proxy thread failed to start within 10 seconds");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  EXPECT_NE(strategy.worker_error(), nullptr);
}

TEST(Run, ASlowStartIsAStartUpFailureWhileTheWorkerGoesOn) {
  FakeStrategyManager manager;
  ProbeStrategy strategy(setting_for(manager), {.wall_clock = {},
                                                .poll_timeout = std::chrono::milliseconds(100),
                                                .ready_wait = std::chrono::milliseconds(50)});
  // A std::function needs a copyable target, so the lambda holds a shared_future; a plain future
  // can only be moved.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  strategy.start_body = [released] { released.wait(); };
  // on_start is still blocked when the 50 ms are over, so run gives up while the worker thread
  // lives on.
  EXPECT_THROW(strategy.run(), client_sdk::StrategyError);
  // Must come before the strategy is destroyed, since the worker can't finish while on_start
  // waits.
  release.set_value();
  manager.send(FakeSocket::Event, with_code<client_msg::OrderEvent>(2012));
  ASSERT_TRUE(strategy.wait_calls(2));
  EXPECT_EQ(strategy.calls(), (std::vector<std::string>{"on_start", "on_order"}));
  EXPECT_EQ(strategy.worker_error(), nullptr);
}

// Start-up needs usable endpoints, not a server that answers. on_start and the first calc both run
// with no peer there, and the queued query doesn't keep run from returning.
TEST(Run, AWellFormedEndpointWithoutServerDoesNotHoldUpTheStart) {
  ProbeStrategy strategy(unconnected_setting());
  strategy.calc_body = [&] { strategy.stop_worker(); };
  strategy.qry_trade_req();  // stays queued to the absent peer
  strategy.run();
  EXPECT_EQ(strategy.worker_error(), nullptr);
  EXPECT_EQ(strategy.calls(), (std::vector<std::string>{"on_start"}));
}

TEST(Run, DestructionReturnsWithFramesQueuedToAVanishedPeer) {
  auto manager = std::make_unique<FakeStrategyManager>(silent_logins());
  auto strategy = std::make_unique<ProbeStrategy>(setting_for(*manager));
  strategy->_connect();
  strategy->_login();
  ASSERT_TRUE(manager->wait_for(FakeSocket::Client, client_msg::MsgType::login_req));
  // The login has arrived by now, so this is a peer that went away and not one that never existed.
  // The 51 frames queued below have nobody left to read them.
  manager.reset();
  for (int i = 0; i < 50; ++i) strategy->qry_trade_req();
  strategy->subscribe("600519.XSHG", client_sdk::QuoteType::MD_SNAPSHOT);
  strategy->cycle();
  EXPECT_EQ(strategy->_msg_queue().size(), 0u);  // handed to the sockets, waiting for the peer
  strategy.reset();  // returns after the sockets' linger instead of waiting for ever
}

// More requests than the socket holds before it waits for a peer.
constexpr int kBacklog = 3000;

// With 3000 requests and no peer the worker is stuck in a send when the stop comes, so stop_worker
// has to get it out of that wait instead of letting the queue drain.
TEST(Run, StopWorkerReturnsSoonWhenSendsWaitForAnAbsentManager) {
  ProbeStrategy strategy(unconnected_setting(0));
  for (int i = 0; i < kBacklog; ++i) strategy.qry_trade_req();
  std::chrono::steady_clock::duration took{};
  // Only stop_worker itself is timed, so that the start-up doesn't count against the two seconds.
  strategy.calc_body = [&] {
    const auto started = std::chrono::steady_clock::now();
    strategy.stop_worker();
    took = std::chrono::steady_clock::now() - started;
  };
  strategy.run();
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(strategy.worker_error(), nullptr);
}

// Here nobody calls stop_worker: the throwing calc leaves run with the worker alive, and
// destruction has to end it. The worker calls handlers that ProbeStrategy overrides, so it must be
// stopped while that part of the object still exists.
TEST(Run, ADerivedDestructorReturnsSoonWhenSendsWaitForAnAbsentManager) {
  auto strategy = std::make_unique<ProbeStrategy>(unconnected_setting(0));
  for (int i = 0; i < kBacklog; ++i) strategy->qry_trade_req();
  strategy->calc_body = [] { throw ValueError("stop here"); };
  EXPECT_THROW(strategy->run(), ValueError);  // the worker goes on, sending
  const auto started = std::chrono::steady_clock::now();
  strategy.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// The counterpart of the two tests above: a stop may give up on an absent peer, but with a present
// one all 3000 requests queued before it must arrive.
TEST(Run, StopWorkerStillSendsWhatWasQueuedBeforeItToAPresentManager) {
  FakeStrategyManager manager(silent_logins());
  ProbeStrategy strategy(setting_for(manager, 0));
  for (int i = 0; i < kBacklog; ++i) strategy.qry_trade_req();
  strategy.calc_body = [&] { strategy.stop_worker(); };
  strategy.run();
  EXPECT_EQ(strategy.worker_error(), nullptr);
  EXPECT_TRUE(manager.wait_for(FakeSocket::Client, client_msg::MsgType::qry_trade_req, kBacklog));
}

// Adding an interval this large to a time point overflows, and a deadline that wraps into the past
// would turn the wait into a busy loop. CPU time shows that, where elapsed time would not.
TEST(Run, AnIntervalNearItsLargestValueWaitsWithoutSpinning) {
  FakeStrategyManager manager;
  ProbeStrategy strategy(setting_for(manager, std::numeric_limits<std::int64_t>::max()));
  bool called = false;
  strategy.calc_body = [&] { called = true; };
  std::thread runner([&] { strategy.run(); });
  ASSERT_TRUE(strategy.wait_calls(1));  // on_start: run is past its start-up
  clockid_t cpu{};
  // This clock counts the CPU time of the thread in run alone, so the worker's polling is left
  // out. It can be read only while that thread exists, hence before the join.
  ASSERT_EQ(pthread_getcpuclockid(runner.native_handle(), &cpu), 0);
  auto cpu_seconds = [&] {
    timespec t{};
    clock_gettime(cpu, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  const double before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the window measured
  const double used = cpu_seconds() - before;
  strategy.stop_worker();
  runner.join();
  // A loop that never sleeps would use close to 0.5 s of the 500 ms window; a tenth of that is the
  // limit.
  EXPECT_LT(used, 0.05);
  EXPECT_FALSE(called);
}

// An exception from calc ends run but not the worker, so callbacks keep coming to a strategy whose
// run has already thrown.
TEST(Run, ARaisingCalcIsLoggedOnceAndRethrownWhileCallbacksGoOn) {
  FakeStrategyManager manager;
  LogCapture capture(LogLevel::ERROR);
  ProbeStrategy strategy(setting_for(manager));
  strategy.calc_body = [] { throw ValueError("bad tick"); };
  EXPECT_THROW(strategy.run(), ValueError);
  EXPECT_EQ(capture.messages_at("ERROR"), (std::vector<std::string>{"ValueError('bad tick')"}));
  ASSERT_TRUE(manager.wait_for(FakeSocket::Client, client_msg::MsgType::login_req));
  manager.send(FakeSocket::Event, with_code<client_msg::OrderEvent>(2012));
  ASSERT_TRUE(strategy.wait_calls(2));  // on_start, then on_order on the live worker
  EXPECT_EQ(strategy.calls().back(), "on_order");
  // Since the worker outlives the failed run, a second run is refused instead of starting another
  // worker beside it.
  EXPECT_THROW(strategy.run(), RuntimeError);  // the worker still lives
}

TEST(Run, ACalcLongerThanTheIntervalRunsOncePerCycleWithoutCatchingUp) {
  FakeStrategyManager manager;
  ManualClock clock;
  const double t0 = clock();
  ProbeStrategy strategy(setting_for(manager, 1000), with_clock(clock));
  std::vector<double> starts;
  std::string second_run;
  strategy.calc_body = [&] {
    starts.push_back(clock() - t0);
    // Only calc_body moves the clock, so each start lies 1.5 after the one before.
    clock.advance(1.5);
    if (starts.size() == 1) {
      // Calling run from inside calc is refused too. The error is caught here, since leaving
      // calc_body it would end the outer run.
      try {
        strategy.run();
      } catch (const RuntimeError& e) {
        second_run = e.what();
      }
    }
    if (starts.size() == 4) strategy.stop_worker();
  };
  strategy.run();
  EXPECT_EQ(starts, (std::vector<double>{0.0, 1.5, 3.0, 4.5}));
  EXPECT_EQ(second_run, "proxy thread already running");
  EXPECT_EQ(strategy.worker_error(), nullptr);  // a requested stop
}

}  // namespace
}  // namespace velmora::testing
