/*
 * Drives a trading node through its message loop against a fake manager, with a scripted counter
 * and a clock the tests move by hand, and checks replies, log lines and the recorded counter
 * calls. Most tests build the node with make, start it, then turn the loop until a condition
 * holds, since a sent message has no effect before a later turn. A cycle needs both queries
 * answered to their last page and enough clock time since the one before. The last two tests build
 * a plain Node themselves, to see missing counter operations and a full send queue end in
 * exceptions.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/qorin/node_sdk/node_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/core/errors.hpp"

namespace velmora::qorin::node_sdk {
namespace {

using testing::NodeTest;
using velmora::testing::LogCapture;
using MT = node_msg::MsgType;

// std::count gives a signed difference; the cast lets the result be compared with literals such as
// 1U without mixing signs.
std::size_t count_of(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
}

TEST_F(NodeTest, ConstructionLogsAndAPastTradeDateEndsAtTheFirstDayTest) {
  LogCapture capture;
  // The node's day is 2024-03-04 while the clock already stands at 2024-03-05 09:30, so the first
  // day check in run() ends the loop.
  auto& n = make(testing::default_script(), Date::from_ymd(2024, 3, 4));
  EXPECT_TRUE(capture.contains("INFO", "2024-03-04 " + n.setting.repr()));
  EXPECT_TRUE(capture.contains("INFO", "Listening manager node msg on " + manager->endpoint()));
  EXPECT_EQ(n.account_position.num_columns(), 16U);
  EXPECT_EQ(n.account_position.num_rows(), 0U);
  EXPECT_EQ(n.account_position.column("update_time").dtype(), DataType::DateTime);
  EXPECT_EQ(n.account_position.column("trade_date").dtype(), DataType::Date);
  EXPECT_EQ(n.account_position.column("posi_side").dtype(), DataType::Int64);

  const DateTime before = clock.now();
  n.run();
  EXPECT_EQ(clock.now(), before.add_seconds(3));  // the start-up pause
  EXPECT_TRUE(capture.contains("INFO", "节点登录"));
  EXPECT_TRUE(capture.contains("INFO", "发生日切退出: 2024-03-04 -> 2024-03-05"));
  const auto login = manager->expect_as<node_msg::LoginReq>(MT::login_req);
  EXPECT_EQ(login.node_name(), "node1");
  EXPECT_EQ(login.node_type(), 3);
  EXPECT_EQ(login.request_id().size(), 36U);
  const auto strategies =
      manager->expect_as<node_msg::QryStrategyInfoReq>(MT::qry_strategy_info_req);
  const auto instruments = manager->expect_as<node_msg::QryInstrumentReq>(MT::qry_instrument_req);
  EXPECT_EQ(strategies.node_name(), "node1");
  EXPECT_NE(strategies.request_id(), instruments.request_id());
  // The list is compared whole: login goes out first, the two queries follow, and no heartbeat is
  // sent because the day check stops the run before a cycle.
  EXPECT_EQ(manager->received_codes(),
            (std::vector<std::int32_t>{MT::login_req, MT::qry_strategy_info_req,
                                       MT::qry_instrument_req}));
  EXPECT_TRUE(n.calls_without_lock_sbl().empty());
}

TEST_F(NodeTest, BeforeReadinessOnlyTheFirstRowsAreServedAndOrdersWait) {
  auto script = testing::default_script();
  // Without the closing pages the node holds one strategy and one instrument but cannot become
  // ready, which keeps it in the state under test.
  script.withhold_last = true;
  auto& n = make(script);
  LogCapture capture;
  n.start();
  turn_until([&] { return n.instruments.size() == 1 && n.strategy_info.size() == 1; });
  EXPECT_FALSE(n.is_ready());

  node_msg::Ping ping;
  ping.set_msg_type(MT::ping);
  ping.set_msg_sequence(7);
  send(ping);
  node_msg::QryOrdersReq orders;
  orders.set_msg_type(MT::qry_order_req);
  orders.set_request_id("r1");
  send(orders);
  node_msg::CancelOrder cancel;
  cancel.set_msg_type(MT::cancel_order);
  cancel.set_cl_order_id("c1");
  send(cancel);
  node_msg::QryBrokerFundReq fund;
  fund.set_msg_type(MT::qry_broker_fund_req);
  send(fund);
  send(testing::place_order_msg("first"));
  send(testing::place_order_msg("second"));
  // Sent last on purpose: messages are taken in order, so once its "ignored" line is logged, all
  // those sent before it have been handled and the checks below need no waiting of their own.
  node_msg::Breakpoint breakpoint;
  breakpoint.set_msg_type(MT::breakpoint);
  send(breakpoint);
  turn_until([&] {
    return capture.count("INFO", "尚未完成初始化, 忽略消息" + breakpoint.ShortDebugString()) == 1;
  });

  // The ping carried sequence 7 and the pong comes back with 0, so the sequence is not echoed.
  EXPECT_EQ(manager->expect_as<node_msg::Pong>(MT::pong).msg_sequence(), 0);
  EXPECT_EQ(manager->expect_as<node_msg::QryOrdersRsp>(MT::qry_order_rsp).request_id(), "r1");
  EXPECT_EQ(n.cancels.size(), 1U);
  EXPECT_TRUE(capture.contains("INFO", "尚未完成初始化, 忽略消息" + fund.ShortDebugString()));
  EXPECT_TRUE(capture.contains_text("INFO", "QryOrdersReq cost "));
  // The fund query is dropped while the node is not ready, whereas the two orders are kept:
  // neither has been confirmed yet, and both are confirmed after readiness.
  EXPECT_EQ(manager->count(MT::qry_broker_fund_rsp), 0U);
  EXPECT_EQ(manager->count(MT::place_order_confirm), 0U);
  EXPECT_EQ(count_of(n.calls, "on_timer"), 0U);

  // The last pages arrive: the first cycle takes the held orders in order.
  auto last_s = testing::FakeNodeManager::strategy_pages({{}}).front();
  // An empty page marked as last adds no rows and only closes the query. The message type is set
  // by hand because these pages are sent directly by the test.
  last_s.set_msg_type(MT::qry_strategy_info_rsp);
  last_s.set_is_last(true);
  auto last_i = testing::FakeNodeManager::instrument_pages({{}}).front();
  last_i.set_msg_type(MT::qry_instrument_rsp);
  last_i.set_is_last(true);
  send(last_s);
  send(last_i);
  turn_until([&] { return n._ready_sign; });
  const auto calls = n.calls_without_lock_sbl();
  ASSERT_GE(calls.size(), 2U);
  // The first cycle leaves eight entries: on_ready, on_timer, five reads and place_order. Counting
  // back from the end, on_ready is at 8 and on_timer at 7, which leaves room for a single
  // place_order call covering both held orders.
  EXPECT_EQ(calls[calls.size() - 8], "on_ready");
  EXPECT_EQ(calls[calls.size() - 7], "on_timer");
  EXPECT_EQ(count_of(n.calls, "on_ready"), 1U);
  EXPECT_EQ(manager->expect_as<node_msg::OrderConfirm>(MT::place_order_confirm).cl_order_id(),
            "first");
  EXPECT_EQ(manager->expect_as<node_msg::OrderConfirm>(MT::place_order_confirm).cl_order_id(),
            "second");
  // The heartbeat belongs to the cycle as well, so it reaches the manager only now.
  EXPECT_EQ(manager->expect(MT::ping)->GetDescriptor(), node_msg::Ping::descriptor());
  EXPECT_TRUE(capture.contains("INFO", "标的初始化已完成"));
  EXPECT_TRUE(capture.contains("INFO", "{'cacc': 'acc'}"));
}

TEST_F(NodeTest, InstrumentPagesMakeTheNodeReadyOnlyOnTheLast) {
  auto script = testing::default_script();
  // Three pages: a, then b with a second row for a, then an empty last one. The node has both
  // instruments after the second page, yet must wait for the third to be ready.
  script.instrument_pages = testing::FakeNodeManager::instrument_pages(
      {{testing::instrument("a")}, {testing::instrument("b"), testing::instrument("a", "A2")}, {}});
  auto& n = make(script);
  LogCapture capture;
  n.start();
  turn_until([&] { return n.instruments.size() == 2; });
  EXPECT_FALSE(n.is_instrument_ready);
  turn_until([&] { return n.is_instrument_ready; });
  // The later row for a replaces the symbol SYM with A2 and adds no entry, so the size stays 2 and
  // a keeps its place at the front.
  EXPECT_EQ(n.instruments.at("a").symbol(), "A2");
  EXPECT_EQ(n.instruments.begin()->first, "a");
  EXPECT_EQ(capture.count("INFO", "标的初始化已完成"), 1U);
}

TEST_F(NodeTest, StrategyMapsKeepInsertionOrder) {
  auto script = testing::default_script();
  script.strategy_pages = testing::FakeNodeManager::strategy_pages(
      {{testing::strategy(1, "A", "c1"), testing::strategy(2, "A", "c2"),
        testing::strategy(3, "B", "")}});
  auto& n = make(script);
  LogCapture capture;
  n.start();
  turn_until([&] { return n.is_strategy_info_ready; });
  // Account A occurs in two rows, so its forward entry holds the later one, c2, while c1 and c2
  // both lead back to A in the reverse map.
  EXPECT_EQ(n.account_broker.at("A"), "c2");
  EXPECT_EQ(n.broker_account.at("c1"), "A");
  EXPECT_EQ(n.broker_account.at(""), "B");
  const auto infos = capture.messages_at("INFO");
  const auto map_line = std::find(infos.begin(), infos.end(), "{'c1': 'A', 'c2': 'A', '': 'B'}");
  ASSERT_NE(map_line, infos.end());
  // The map is logged directly before the ready line, so a message between the two would fail the
  // test.
  EXPECT_EQ(*(map_line + 1), "策略初始化已完成");
}

TEST_F(NodeTest, CyclesRunOnlyMoreThanThreeSecondsApart) {
  auto& n = make();
  LogCapture capture;
  start_ready();
  EXPECT_EQ(count_of(n.calls, "on_timer"), 1U);
  EXPECT_EQ(n.calls_without_lock_sbl().back(), "place_order");
  // The expected text indents each step by 16 spaces. The durations are 0s because the manual
  // clock does not move during a cycle.
  const std::string pad(16, ' ');
  EXPECT_TRUE(capture.contains("INFO", "\n" + pad + "update_account_position 0s\n" + pad +
                                           "update_order & update_trade_record 0s\n" + pad +
                                           "update_account_asset 0s\n" + pad + "place_order 0s\n" +
                                           pad));
  // Takes the first cycle's heartbeat off the manager's list, so that the later expect can be met
  // only by the second cycle's.
  manager->expect(MT::ping);
  // The limit is strict: at exactly 3.0 s after the first cycle nothing runs, and one millisecond
  // more starts the second.
  clock.advance(3.0);
  ASSERT_TRUE(n.turn());  // the poll times out: lock_sbl still runs
  EXPECT_EQ(count_of(n.calls, "on_timer"), 1U);
  EXPECT_EQ(n.calls.back(), "lock_sbl");
  clock.advance(0.001);
  ASSERT_TRUE(n.turn());
  EXPECT_EQ(count_of(n.calls, "on_timer"), 2U);
  manager->expect(MT::ping);
  EXPECT_EQ(n.calls_without_lock_sbl(),
            (std::vector<std::string>{"on_ready", "on_timer", "read_account_position",
                                      "read_orders", "read_sub_orders", "read_trade_record",
                                      "read_account_asset", "place_order", "on_timer",
                                      "read_account_position", "read_orders", "read_sub_orders",
                                      "read_trade_record", "read_account_asset", "place_order"}));
}

// A signal handler may write a plain global portably only if it is a volatile sig_atomic_t.
volatile std::sig_atomic_t g_signals = 0;
extern "C" void count_signal(int) {
  // Plain assignment, as ++ on a volatile object is deprecated since C++20.
  g_signals = g_signals + 1;
}

// Sends `signo` once to the calling thread after `delay`, as a host's signal
// would arrive during the node's wait for the manager.
class ThreadSignalTimer {
 public:
  // Arms a one-shot timer for the thread that constructs it. An ordinary process-wide signal could
  // be delivered to another thread and leave this one's poll undisturbed, so the timer names the
  // thread by its kernel id, which is specific to Linux.
  ThreadSignalTimer(int signo, std::chrono::milliseconds delay) {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signo;
    event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));  // the target thread
    // Throwing here means the destructor does not run, so timer_delete is not called for a timer
    // that was never created.
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) throw std::runtime_error("timer");
    // The interval stays zero, which makes the timer fire once.
    itimerspec when{};
    when.it_value.tv_sec = delay.count() / 1000;
    // tv_nsec must stay below one second, hence the split: 100 ms gives 0 s and 100000000 ns, 1500
    // ms would give 1 s and 500000000 ns. A delay of zero would disarm the timer instead of firing
    // at once.
    when.it_value.tv_nsec = (delay.count() % 1000) * 1000000L;
    ::timer_settime(timer_, 0, &when, nullptr);
  }
  ~ThreadSignalTimer() { ::timer_delete(timer_); }
  // A copy would delete the same timer a second time.
  ThreadSignalTimer(const ThreadSignalTimer&) = delete;
  ThreadSignalTimer& operator=(const ThreadSignalTimer&) = delete;

 private:
  timer_t timer_{};
};

TEST_F(NodeTest, AHandledSignalDuringTheWaitIsATimedOutPoll) {
  auto& n = make();
  start_ready();
  // With the first cycle's heartbeat taken and the clock standing still, the next turn has no
  // cycle to run and just waits for a message.
  manager->expect(MT::ping);
  struct Case {
    int signo;
    int flags;
  };
  // poll is never restarted, SA_RESTART or not.
  for (const Case c : {Case{SIGHUP, 0}, Case{SIGCHLD, SA_RESTART}}) {
    SCOPED_TRACE(c.signo);
    struct sigaction action {};
    action.sa_handler = count_signal;
    action.sa_flags = c.flags;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    // The handler must be in place before the timer is armed, since SIGHUP by default ends the
    // process. The timer's scope closes before the old action is restored, for the same reason.
    ASSERT_EQ(::sigaction(c.signo, &action, &previous), 0);
    g_signals = 0;
    bool turned = false;
    {
      // Well inside the 500 ms wait: nothing is sent to the node meanwhile.
      ThreadSignalTimer timer(c.signo, std::chrono::milliseconds(100));
      // The result goes to a variable set to false beforehand, so a turn that throws also fails
      // the check on turned below.
      EXPECT_NO_THROW(turned = n.turn());
    }
    ::sigaction(c.signo, &previous, nullptr);
    EXPECT_TRUE(turned);
    EXPECT_EQ(g_signals, 1);
    EXPECT_EQ(n.calls.back(), "lock_sbl");  // the rest of the turn ran
  }
}

TEST_F(NodeTest, DailyResetWindowEdges) {
  auto& n = make();
  start_ready();
  n.put_msg_sequence("k", 5);
  // Moves the clock and runs exactly one turn at that time. It returns nothing because ASSERT_TRUE
  // can be used only in a function returning void.
  const auto at = [&](int h, int m, int s, int us) {
    clock.set(DateTime::from_parts(2024, 3, 5, h, m, s, us));
    node_msg::Pong pong;  // something to receive, so the turn does not wait
    pong.set_msg_type(MT::pong);
    send(pong);
    ASSERT_TRUE(n.turn());
  };
  // Both ends are excluded: 15:01:00 sharp does not reset, half a second later does, and 16:00:00
  // sharp does not, even in a run that has not reset yet.
  at(15, 1, 0, 0);
  EXPECT_EQ(count_of(n.calls, "reset_msg_sequence"), 0U);
  at(15, 1, 0, 500000);
  EXPECT_EQ(count_of(n.calls, "reset_msg_sequence"), 1U);
  EXPECT_EQ(n.get_msg_sequence("k"), 0);
  at(15, 30, 0, 0);
  EXPECT_EQ(count_of(n.calls, "reset_msg_sequence"), 1U);  // once per run
  n.start();  // a new run may reset again, but not at 16:00:00
  at(16, 0, 0, 0);
  EXPECT_EQ(count_of(n.calls, "reset_msg_sequence"), 1U);
}

TEST_F(NodeTest, NotLoginLogsInAgainWithoutNewQueries) {
  auto& n = make();
  start_ready();
  node_msg::ManagerNotLogin not_login;
  not_login.set_msg_type(MT::not_login);
  send(not_login);
  // The count includes the login sent at start, so 2 means one more. The query counts staying at 1
  // show that the loaded strategies and instruments are kept.
  turn_until([&] { return manager->count(MT::login_req) == 2; });
  EXPECT_TRUE(n.is_ready());
  EXPECT_EQ(manager->count(MT::qry_instrument_req), 1U);
  EXPECT_EQ(manager->count(MT::qry_strategy_info_req), 1U);
}

TEST_F(NodeTest, RefusedLoginIsOnlyLogged) {
  auto script = testing::default_script();
  script.login_succeeds = false;
  auto& n = make(script);
  LogCapture capture;
  n.start();
  // The node makes up the request id, so the expected line can be built only after the manager has
  // received the login.
  const auto login = manager->expect_as<node_msg::LoginReq>(MT::login_req);
  const std::string line = "登录失败: node1 原因:密码错误 请求ID:" + login.request_id();
  turn_until([&] { return capture.contains("INFO", line); });
}

TEST_F(NodeTest, MessageSequences) {
  auto& n = make();
  EXPECT_EQ(n.get_msg_sequence("k"), 0);
  // Reading an unknown key gives 0 and does not create a row.
  EXPECT_TRUE(n.db.select("msg_sequence").empty());
  n.put_msg_sequence("k", 42);
  EXPECT_EQ(n.get_msg_sequence("k"), 42);
  n.put_msg_sequence("k", 43);
  EXPECT_EQ(n.get_msg_sequence("k"), 43);
  // A row for the same key on the previous day must not affect the lookup, which goes by trade
  // date: the answer stays 43, not 9.
  n.db.insert("msg_sequence",
              {{"key", "k"}, {"seq", 9}, {"trade_date", Date::from_ymd(2024, 3, 4)}});
  EXPECT_EQ(n.get_msg_sequence("k"), 43);
  n.reset_msg_sequence();
  EXPECT_EQ(n.get_msg_sequence("k"), 0);
  // Yesterday's row and today's both remain, so a reset brings the sequence back to 0 without
  // deleting rows.
  EXPECT_EQ(n.db.select("msg_sequence").size(), 2U);
}

TEST_F(NodeTest, BreakpointResetsOnceReady) {
  auto& n = make();
  start_ready();
  n.put_msg_sequence("k", 5);
  LogCapture capture;
  node_msg::Breakpoint breakpoint;
  breakpoint.set_msg_type(MT::breakpoint);
  // The sequence in the message is not taken over: k ends at 0, not 99.
  breakpoint.set_msg_sequence(99);
  send(breakpoint);
  turn_until([&] { return capture.contains_text("INFO", "Breakpoint cost "); });
  EXPECT_TRUE(capture.contains("INFO", breakpoint.ShortDebugString()));
  EXPECT_EQ(n.get_msg_sequence("k"), 0);
}

TEST_F(NodeTest, BadFramesAreDroppedAndTheNextServed) {
  auto& n = make();
  start_ready();
  manager->expect(MT::ping);  // the first cycle's heartbeat
  LogCapture capture;
  node_msg::Ping ping;
  ping.set_msg_type(MT::ping);
  const std::string good = node_msg::serialize(ping);
  struct Bad {
    std::string frame;
    std::string line_start;
  };
  std::string unregistered = good;
  // The type is stored high byte first and ends at byte 7: 0x13 * 256 + 0x91 = 5009.
  unregistered[6] = static_cast<char>(0x13);  // type 5009 (0x1391)
  unregistered[7] = static_cast<char>(0x91);
  // Keeps the eight bytes before the body, so the type is still read as 2, and adds three bytes
  // that do not parse as a message: 11 bytes in all.
  std::string corrupt = good.substr(0, 8) + std::string("\x0a\x05\x01", 3);
  const Bad bad[] = {
      {unregistered,
       "dropped manager frame of type 5009 (10 bytes): message type 5009 not registered"},
      {std::string("\x00\x00\x00", 3), "dropped manager frame of type 0 (3 bytes): "},
      {corrupt, "dropped manager frame of type 2 (11 bytes): "},
  };
  for (const auto& b : bad) {
    manager->clear();
    capture.clear();
    manager->send_raw(b.frame);
    send(ping);
    // The pong answers the ping sent after the bad frame, so that frame has been dealt with and
    // the loop has survived it.
    turn_until([&] { return manager->count(MT::pong) == 1; });
    const auto errors = capture.messages_at("ERROR");
    ASSERT_EQ(errors.size(), 1U) << b.line_start;
    // rfind from position 0 tests for a prefix, which leaves the parser's own wording at the end
    // of the line open.
    EXPECT_EQ(errors[0].rfind(b.line_start, 0), 0U) << errors[0];
    EXPECT_EQ(manager->received_codes(), std::vector<std::int32_t>{MT::pong});
  }
  // A registered type no row names is dropped without a line once ready.
  capture.clear();
  node_msg::ManagerErrorMsg error_msg;
  error_msg.set_msg_type(MT::error_msg);
  send(error_msg);
  send(ping);
  // The pong from the last round was not cleared, so this one is the second.
  turn_until([&] { return manager->count(MT::pong) == 2; });
  EXPECT_TRUE(capture.messages_at("ERROR").empty());
  EXPECT_EQ(n.calls_without_lock_sbl().back(), "place_order");
}

TEST(BareNodeTest, MissingCounterOperationsEndRun) {
  const std::string url = velmora::testing::database_url("sqlite");
  velmora::testing::FakeNodeManager manager(testing::default_script());
  velmora::testing::ManualClock clock(DateTime::from_parts(2024, 3, 5, 9, 30));
  NodeSetting setting{"bare", 1, "b", manager.endpoint(), "", ""};
  setting.db_url = url;
  {
    // The inner scope destroys the node before the store files are removed, and the manager
    // outlives it. A plain Node has no counter behind it, so run() leaves with the exception.
    Node node(testing::kTradeDate, setting, clock.node_clock());
    EXPECT_THROW(node.run(), NotImplementedError);
  }
  velmora::testing::remove_test_files();
}

}  // namespace
}  // namespace velmora::qorin::node_sdk

namespace velmora::qorin::node_sdk {
namespace {

TEST(NodeSendTest, AFullQueueFailsTheSendAndDestructionStillEnds) {
  const std::string url = velmora::testing::database_url("sqlite");
  velmora::testing::ManualClock clock(DateTime::from_parts(2024, 3, 5, 9, 30));
  // Nothing listens there: every message stays queued for the peer.
  NodeSetting setting{"n", 1, "b", "tcp://127.0.0.1:9", "", ""};
  setting.db_url = url;
  {
    Node node(testing::kTradeDate, setting, clock.node_clock());
    bool refused = false;
    // The bound keeps the test finite if no send is ever refused. Pings 0 to 99999 must all be
    // accepted, so the first refusal may come at i = 100000 at the earliest.
    for (int i = 0; i < 200001 && !refused; ++i) {
      try {
        node.ping();
      } catch (const OSError&) {
        refused = true;
        EXPECT_GE(i, 100000);
      }
    }
    EXPECT_TRUE(refused);
  }  // the linger bound lets the destructor return
  velmora::testing::remove_test_files();
}

}  // namespace
}  // namespace velmora::qorin::node_sdk
