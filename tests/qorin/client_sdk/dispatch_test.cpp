// Inbound dispatch: each socket's table, the login answers, the Pong, and the
// log of frames that do not decode.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/qorin/client_sdk/probe_strategy.hpp"
#include "tests/support/log_capture.hpp"

namespace velmora::testing {
namespace {

using Message = google::protobuf::Message;

// Pairs a message with the callback name it should lead to. The message sits behind a shared_ptr
// so that copies of a row keep the same pointer, which the table test compares to tell whether a
// row belongs to a socket.
struct Row {
  std::shared_ptr<Message> message;
  std::string callback;  // empty: nothing is called
};

template <class M>
Row row(std::int32_t code, std::string callback) {
  // Everything but the type code stays at its default, because the tests that use rows check which
  // callback ran and not what the message held.
  auto m = std::make_shared<M>();
  m->set_msg_type(code);
  return {m, std::move(callback)};
}

// Every message class of one table, plus classes it must leave alone.
std::vector<Row> client_rows() {
  // Callback names are written out because they cannot be derived from the class names:
  // QryTradesRsp leads to on_qry_trade_rsp, and QryStrategyPositionRsp to
  // on_qry_strategy_posi_rsp.
  return {
      row<client_msg::QryStrategyInfoRsp>(7004, "on_qry_strategy_info_rsp"),
      row<client_msg::QryInstrumentRsp>(7002, "on_qry_instrument_rsp"),
      row<client_msg::TradeConfirm>(2007, "on_trade_confirm"),
      row<client_msg::PlaceBatchOrderRsp>(2928, "on_place_batch_order_rsp"),
      row<client_msg::OrderReject>(2005, "on_order_reject"),
      row<client_msg::QryTradesRsp>(3008, "on_qry_trade_rsp"),
      row<client_msg::QryOrdersRsp>(3006, "on_qry_order_rsp"),
      row<client_msg::QryBookStatRsp>(6011, "on_qry_book_stat_rsp"),
      row<client_msg::QrySignalKlineRsp>(7016, "on_qry_signal_kline_rsp"),
      row<client_msg::QryStrategyPositionRsp>(3101, "on_qry_strategy_posi_rsp"),
      row<client_msg::CancelReject>(2009, "on_cancel_reject"),
      row<client_msg::CancelPendingConfirm>(2010, "on_cancel_pending_confirm"),
      row<client_msg::CancelConfirm>(2008, "on_cancel_confirm"),
      row<client_msg::BookTradeRsp>(2102, "on_book_trade_rsp"),
      row<client_msg::QryLockRecordRsp>(3305, "on_qry_lock_record_rsp"),
      row<client_msg::QryBrokerPosiRsp>(3020, "on_qry_broker_posi_rsp"),
      row<client_msg::QrySblListRsp>(3301, "on_qry_sbl_list_rsp"),
      row<client_msg::QryBrokerFundRsp>(3022, "on_qry_broker_fund_rsp"),
      row<client_msg::LockSblRsp>(3303, "on_lock_sbl_rsp"),
      row<client_msg::QryLockPositionRsp>(3307, "on_qry_lock_position_rsp"),
      row<client_msg::UpdateStrategyParamsRsp>(6003, "on_update_strategy_params_rsp"),
      row<client_msg::StrategyControlRsp>(6001, "on_strategy_control_rsp"),
      row<client_msg::QryStrategyStatRsp>(6005, "on_qry_strategy_stat_rsp"),
      row<client_msg::QryBasketOrderRsp>(2905, "on_qry_basket_order_rsp"),
      row<client_msg::QryBasketOrderStatRsp>(2907, "on_qry_basket_order_stat_rsp"),
  };
}

// The last row has an empty name: the event handler must take that message without calling a
// callback and without logging, just as it must with a message from another table.
std::vector<Row> event_rows() {
  return {
      row<client_msg::OrderEvent>(2012, "on_order"),
      row<client_msg::StrategyStatEvent>(6006, "on_strategy_stat"),
      row<client_msg::BasketOrderEvent>(2903, "on_basket_order_event"),
      row<client_msg::OptionStrategyStatEvent>(6850, ""),
  };
}

// The quote handler takes both the pushed snapshot and the answer to a quote query, so
// qry_quote_req is not answered through the client table.
std::vector<Row> quote_rows() {
  return {
      row<client_msg::MDSnapshot>(5001, "on_snapshot"),
      row<client_msg::QryQuoteRsp>(6106, "on_qry_quote_rsp"),
  };
}

// Messages no table takes.
std::vector<Row> unhandled_rows() {
  // These go through all three handlers and must leave no callback and no log line behind.
  return {row<client_msg::ManagerErrorMsg>(9999, ""), row<client_msg::PosiEvent>(4006, ""),
          row<client_msg::SubscribeRsp>(6104, "")};
}

using Handler = std::function<void(ProbeStrategy&, const Message&)>;

// Feeds the same 34 messages (25 client, 4 event, 2 quote, 3 unhandled) to each of the three
// handlers, 102 calls in all. A handler must call one callback for its own named rows and none for
// the rest, so 30 calls record a name and 72 record nothing.
TEST(Dispatch, EachSocketCallsOnlyTheCallbacksOfItsOwnTable) {
  const struct {
    const char* socket;
    Handler handle;
    std::vector<Row> own;
  } sockets[] = {
      {"client", [](ProbeStrategy& s, const Message& m) { s._handle_client_msg(m); },
       client_rows()},
      {"event", [](ProbeStrategy& s, const Message& m) { s._handle_event_msg(m); }, event_rows()},
      {"quote", [](ProbeStrategy& s, const Message& m) { s._handle_quote_msg(m); }, quote_rows()},
  };
  std::vector<Row> every;
  // The copied rows share their messages with the tables in `sockets`; the pointer comparison
  // below depends on that.
  for (auto* rows : {&sockets[0].own, &sockets[1].own, &sockets[2].own}) {
    every.insert(every.end(), rows->begin(), rows->end());
  }
  const auto unhandled = unhandled_rows();
  every.insert(every.end(), unhandled.begin(), unhandled.end());

  // Captures from the lowest level and starts before the strategy exists, so the final check also
  // covers construction and _connect().
  LogCapture capture(LogLevel::TRACE);
  ProbeStrategy strategy(unconnected_setting());
  strategy._connect();  // the quote table needs the client socket
  for (const auto& socket : sockets) {
    for (const Row& r : every) {
      SCOPED_TRACE(std::string(socket.socket) + " " + r.message->GetDescriptor()->name());
      bool own = false;
      // Ownership is decided by pointer identity, so it holds even if two tables were to list the
      // same class or code.
      for (const Row& mine : socket.own) own = own || mine.message == r.message;
      // Without this, names recorded for earlier messages would still be in calls() and the exact
      // comparison would fail.
      strategy.clear_calls();
      socket.handle(strategy, *r.message);
      // An own row with an empty name expects the same empty list as a foreign row.
      const std::vector<std::string> expected = own && !r.callback.empty()
                                                    ? std::vector<std::string>{r.callback}
                                                    : std::vector<std::string>{};
      EXPECT_EQ(strategy.calls(), expected);
    }
  }
  EXPECT_TRUE(capture.messages().empty());
}

// Without _connect() there is no client socket, and the quote handler must throw before it reaches
// a callback, even for a snapshot it would otherwise deliver.
TEST(Dispatch, QuoteMessagesNeedTheClientSocket) {
  ProbeStrategy strategy(unconnected_setting());
  EXPECT_THROW(strategy._handle_quote_msg(with_code<client_msg::MDSnapshot>(5001)), AssertionError);
  EXPECT_TRUE(strategy.calls().empty());
}

// The login answer is consumed by the strategy itself: one INFO line, no callback. It needs no
// socket, so _connect() is left out here.
TEST(Dispatch, AnAcceptedLoginIsOnlyLogged) {
  LogCapture capture(LogLevel::TRACE);
  ProbeStrategy strategy(unconnected_setting());
  auto rsp = with_code<client_msg::LoginRsp>(6102);
  rsp.set_is_succ(true);
  strategy._handle_client_msg(rsp);
  EXPECT_EQ(capture.messages(), (std::vector<LogLine>{{"INFO", "登录成功"}}));
  EXPECT_TRUE(strategy.calls().empty());
}

TEST(Dispatch, EachNotLoggedInNoticeSendsAnotherLogin) {
  // The first two logins are answered with "not logged in" and later ones with silence, so the
  // exchange settles at three logins: the first one plus one for each notice.
  FakeStrategyManager manager({.login_script = {LoginAnswer::not_login(), LoginAnswer::not_login()},
                               .after_script = LoginAnswer::silence()});
  LogCapture capture(LogLevel::INFO);
  ProbeStrategy strategy(setting_for(manager));
  strategy._connect();
  strategy._login();
  // Cycles until the manager has seen the third login. The bound of 200 makes a strategy that
  // stops retrying fail at the check below instead of looping forever.
  for (int i = 0; i < 200 && manager.received_on(FakeSocket::Client).size() < 3; ++i) {
    strategy.cycle();
  }
  ASSERT_TRUE(manager.wait_for(FakeSocket::Client, client_msg::MsgType::login_req, 3));
  // Two notices but three login starts, because the first login is made by the test and not caused
  // by a notice.
  EXPECT_EQ(capture.count("INFO", "未登录重新连接"), 2u);
  EXPECT_EQ(capture.count("INFO", "trader-7 开始登录"), 3u);
  const auto logins = manager.received_on(FakeSocket::Client);
  // A repeated login must be a new request with its own id, not the earlier frame sent again.
  EXPECT_NE(logins[0].as<client_msg::LoginReq>()->request_id(),
            logins[1].as<client_msg::LoginReq>()->request_id());
}

TEST(Dispatch, APingOnTheQuoteSocketAloneIsAnsweredWithAPongOnTheClientSocket) {
  // Logins stay unanswered, so no login answer appears among the handled messages counted below.
  FakeStrategyManager manager({.login_script = {}, .after_script = LoginAnswer::silence()});
  ProbeStrategy strategy(setting_for(manager));
  strategy._connect();
  strategy._login();
  ASSERT_TRUE(manager.wait_for(FakeSocket::Client, client_msg::MsgType::login_req));
  // Taken after the login so that the last comparison shows whether handling a received Ping moves
  // this value.
  const double ping_clock = strategy._last_ping_time;
  auto ping = with_code<client_msg::Ping>(2);
  // The Pong is later compared byte for byte with one that carries only its type code, so this
  // sequence number must not be echoed back.
  ping.set_msg_sequence(99);
  for (FakeSocket socket : {FakeSocket::Client, FakeSocket::Event, FakeSocket::Quote}) {
    manager.send(socket, ping);
  }
  // Waits for all three pings to be handled, since the check for a single Pong means nothing while
  // one is still pending.
  for (int i = 0; i < 200 && strategy.handled.size() < 3; ++i) strategy.cycle();
  ASSERT_EQ(strategy.handled.size(), 3u);
  // This request acts as an end marker. It leaves on the client socket after any Pong, so once it
  // has arrived, a surplus Pong would have arrived before it and would raise the count above 3.
  strategy.qry_trade_req();
  strategy.cycle();
  ASSERT_TRUE(manager.wait_for(FakeSocket::Client, client_msg::MsgType::qry_trade_req));
  const auto client = manager.received_on(FakeSocket::Client);
  ASSERT_EQ(client.size(), 3u);  // login, one Pong, the last request
  EXPECT_EQ(client[1].frame, client_msg::serialize(with_code<client_msg::Pong>(3)));
  EXPECT_TRUE(manager.received_on(FakeSocket::Quote).empty());
  EXPECT_TRUE(manager.received_on(FakeSocket::Event).empty());
  EXPECT_EQ(strategy._last_ping_time, ping_clock);
  EXPECT_TRUE(strategy.calls().empty());
}

// An exception from a callback must end run(), be kept in worker_error() and be logged once as
// type('text'). One case throws the project's own KeyError and the other a standard exception,
// whose name keeps its std:: prefix.
TEST(Dispatch, ACallbackThatRaisesEndsTheWorkerAndIsLoggedByItsOwnType) {
  const struct {
    std::function<void()> raise;
    std::string logged;
  } cases[] = {
      {[] { throw KeyError("no such order"); }, "KeyError('no such order')"},
      {[] { throw std::out_of_range("no such order"); }, "std::out_of_range('no such order')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    FakeStrategyManager manager;
    // Replaces the recording override of on_order with one that throws whatever the case supplies.
    struct Raising : ProbeStrategy {
      using ProbeStrategy::ProbeStrategy;
      std::function<void()> raise;
      void on_order(const client_msg::OrderEvent&) override { raise(); }
    } strategy(setting_for(manager, 0));
    strategy.raise = c.raise;
    LogCapture capture(LogLevel::ERROR);
    manager.send(FakeSocket::Event, with_code<client_msg::OrderEvent>(2012));
    // Runs the worker on this thread and returns because the exception ends it; the test does not
    // stop it.
    strategy.run();
    ASSERT_NE(strategy.worker_error(), nullptr);
    EXPECT_EQ(capture.messages_at("ERROR"), (std::vector<std::string>{c.logged}));
  }
}

// Each unregistered code is warned about once per process, whichever client
// meets it; short frames read as code 0; a corrupt body is an error each time.
TEST(Unparsed, EachUnregisteredCodeIsWarnedOncePerProcessAndEachCorruptBodyEveryTime) {
  // Builds a bare eight-byte header: a fixed first word, then the code with its highest byte
  // first. Code 7007 is 0x1B5F, so its four bytes are 00 00 1B 5F.
  auto header = [](std::uint32_t code) {
    // The explicit length is needed because the literal starts with a NUL, which would otherwise
    // end the string at once.
    std::string out("\x00\x00\x00\x08", 4);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(code >> shift));
    return out;
  };
  // Code 3006 is registered, so the frame gets as far as body decoding. A lone 0xff is a varint
  // that promises another byte, so the body cannot be parsed.
  const std::string corrupt = header(3006) + "\xff";
  LogCapture capture(LogLevel::WARNING);
  // The second strategy meets the same frames in the same process: it must add no warnings but one
  // more error.
  for (int object = 0; object < 2; ++object) {
    FakeStrategyManager manager({.login_script = {}, .after_script = LoginAnswer::silence()});
    ProbeStrategy strategy(setting_for(manager));
    strategy._connect();
    strategy._login();
    ASSERT_TRUE(manager.wait_for(FakeSocket::Client, client_msg::MsgType::login_req));
    // The repeated 7007 tests the once-only rule within one strategy. The three-byte frame is too
    // short to hold a code and counts as 0, although its last byte is not zero.
    for (const std::string& frame :
         {header(7007), header(7007), std::string("\x00\x00\x1b", 3), header(8123), corrupt}) {
      manager.send_raw(FakeSocket::Client, frame);
    }
    manager.send(FakeSocket::Client, with_code<client_msg::QryOrdersRsp>(3006));  // a last frame
    // The valid frame was sent last on the same socket, so its callback shows that the five before
    // it have been dealt with.
    ASSERT_TRUE(strategy.cycle_until_calls(1));
  }
  // Three warnings for eight unregistered frames, in the order the codes were first met. The
  // memory is per process, so a new test in this binary should not reuse these codes.
  EXPECT_EQ(
      capture.messages_at("WARNING"),
      (std::vector<std::string>{"忽略未注册的 QORIN 消息: message type 7007 not registered",
                                "忽略未注册的 QORIN 消息: message type 0 not registered",
                                "忽略未注册的 QORIN 消息: message type 8123 not registered"}));
  EXPECT_EQ(capture.count(
                "ERROR",
                "QORIN 消息解析失败: the message body does not decode as 'pb_client.QryOrdersRsp'"),
            2u);
}

// Both errors have the same C++ type, so the level follows from the text. Braces in that text must
// come out as they went in; used as a format string, they would be read as placeholders.
TEST(Unparsed, TextsAreLoggedAsValuesNotTemplates) {
  LogCapture capture(LogLevel::WARNING);
  client_sdk::_log_unparsed(std::runtime_error("broken {} body"));
  client_sdk::_log_unparsed(std::runtime_error("type {0} not registered here"));
  EXPECT_EQ(
      capture.messages(),
      (std::vector<LogLine>{{"ERROR", "QORIN 消息解析失败: broken {} body"},
                            {"WARNING", "忽略未注册的 QORIN 消息: type {0} not registered here"}}));
}

}  // namespace
}  // namespace velmora::testing
