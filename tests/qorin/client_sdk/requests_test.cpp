// The request builders: what each queues, on which channel, and what fails.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/qorin/client_sdk/probe_strategy.hpp"

namespace velmora::testing {
namespace {

using client_sdk::ChannelType;
using google::protobuf::Message;

// Wall-clock time in microseconds since the epoch, the same scale as last_timestamp, so that
// readings before and after a call can bracket the stamp.
std::int64_t now_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// A string field of `m` by name ("request_id", "cl_order_id"), or empty.
std::string text_field(const Message& m, const char* name) {
  // A class without the field gives an empty string, so a wrong id_field shows up as a failed
  // length check and not as a crash in reflection.
  const auto* field = m.GetDescriptor()->FindFieldByName(name);
  return field == nullptr ? "" : m.GetReflection()->GetString(m, field);
}

// Gives 0 when the class has no last_timestamp, so it can be called for every case, stamped or
// not.
std::int64_t stamp_of(const Message& m) {
  const auto* field = m.GetDescriptor()->FindFieldByName("last_timestamp");
  return field == nullptr ? 0 : m.GetReflection()->GetInt64(m, field);
}

using Expected = std::function<std::unique_ptr<Message>()>;

// One builder call together with the message it should queue. Id and time differ from run to run,
// so they are checked separately and then copied into the expected message, which allows a
// comparison of whole frames.
struct Case {
  const char* name;
  // Makes the request; returns what the builder returned, if anything.
  std::function<std::optional<std::string>(ProbeStrategy&)> call;
  // The channel the entry must be queued for; in the cases below, quote queries and subscriptions
  // use Subscribe and the rest use Query.
  ChannelType channel;
  bool stamped;  // carries the current time
  // The whole message expected but for its id (request id or client order id)
  // and, when stamped, its time stamp: those two the check fills in.
  Expected expected;
  // Last and with a default, so that only cases identified by a client order id have to name it.
  const char* id_field = "request_id";
};

// The expected message: class M with its type code and the fields `fill` sets.
template <class M>
Expected want(std::int32_t code, std::function<void(M&)> fill = {}) {
  // Returns a factory and not a message, because each round writes its own id and stamp into a
  // fresh copy.
  return [code, fill] {
    auto m = std::make_unique<M>(with_code<M>(code));
    // An empty `fill` means that the type code and the id, plus a stamp where the case has one,
    // are all the message may contain.
    if (fill) fill(*m);
    return std::unique_ptr<Message>(std::move(m));
  };
}

// A builder that returns nothing.
template <class Call>
std::function<std::optional<std::string>(ProbeStrategy&)> returns_nothing(Call call) {
  // Adapts a builder returning void to the signature of Case. The empty optional tells the test
  // that there is no returned id to compare.
  return [call](ProbeStrategy& s) -> std::optional<std::string> {
    call(s);
    return {};
  };
}

std::vector<Case> cases() {
  using Q = ChannelType;
  // Where a builder fills in the strategy itself, 42 from the setting is expected. Builders that
  // take an id are given 99 or 7 instead, so using the wrong source would show.
  return {
      {"qry_strategy_stat_req", [](ProbeStrategy& s) { return s.qry_strategy_stat_req(); },
       Q::Query, true, want<client_msg::QryStrategyStatReq>(6004)},
      {"qry_instrument_req empty",
       [](ProbeStrategy& s) {
         // Empty strings and an empty list must leave their fields unset, so the expected message
         // has nothing beyond its code and id.
         return s.qry_instrument_req({"", "", {}});
       },
       Q::Query, false, want<client_msg::QryInstrumentReq>(7001)},
      {"qry_instrument_req full",
       [](ProbeStrategy& s) {
         return s.qry_instrument_req({"600519.XSHG", "510300.XSHG", {"XSHG", "XSHE"}});
       },
       Q::Query, false,
       want<client_msg::QryInstrumentReq>(7001,
                                          [](auto& m) {
                                            m.set_instrument_id("600519.XSHG");
                                            m.set_basket_instrument_id("510300.XSHG");
                                            // Markets must keep the order given by the caller,
                                            // since the frames are compared byte for byte.
                                            m.add_market_list("XSHG");
                                            m.add_market_list("XSHE");
                                          })},
      {"qry_strategy_info_req", [](ProbeStrategy& s) { return s.qry_strategy_info_req(99); },
       Q::Query, false,
       want<client_msg::QryStrategyInfoReq>(7003, [](auto& m) { m.set_strategy_id(99); })},
      {"qry_trade_req", [](ProbeStrategy& s) { return s.qry_trade_req(); }, Q::Query, false,
       want<client_msg::QryTradesReq>(3007, [](auto& m) { m.set_strategy_id(42); })},
      {"qry_order_req bare", [](ProbeStrategy& s) { return s.qry_order_req(); }, Q::Query, false,
       want<client_msg::QryOrdersReq>(3005, [](auto& m) { m.set_strategy_id(42); })},
      {"qry_order_req both ids",
       [](ProbeStrategy& s) {
         // Both ids are given at once: neither replaces the other, and the strategy id is still
         // added.
         return s.qry_order_req({.cl_order_id = "c-1", .order_id = "o-1", .is_active = 1});
       },
       Q::Query, false,
       want<client_msg::QryOrdersReq>(3005,
                                      [](auto& m) {
                                        m.set_strategy_id(42);
                                        m.set_is_active(1);
                                        m.set_cl_order_id("c-1");
                                        m.set_order_id("o-1");
                                      })},
      {"qry_strategy_posi_req", [](ProbeStrategy& s) { return s.qry_strategy_posi_req(); },
       Q::Query, false, want<client_msg::QryStrategyPositionReq>(3100)},
      {"qry_book_stat_req", [](ProbeStrategy& s) { return s.qry_book_stat_req("B-9"); }, Q::Query,
       false, want<client_msg::QryBookStatReq>(6010, [](auto& m) { m.set_book_id("B-9"); })},
      {"qry_signal_kline_req from a date",
       [](ProbeStrategy& s) { return s.qry_signal_kline_req(12, Date::from_ymd(2024, 3, 5)); },
       Q::Query, false,
       want<client_msg::QrySignalKlineReq>(7015,
                                           [](auto& m) {
                                             m.set_signal_id(12);
                                             // The date travels as eight digits without
                                             // separators, month and day padded with zeros: year
                                             // 2024, month 3, day 5 becomes "20240305".
                                             m.set_start_date("20240305");
                                           })},
      {"qry_signal_kline_req", [](ProbeStrategy& s) { return s.qry_signal_kline_req(12); },
       Q::Query, false,
       want<client_msg::QrySignalKlineReq>(7015, [](auto& m) { m.set_signal_id(12); })},
      {"qry_broker_posi_req", [](ProbeStrategy& s) { return s.qry_broker_posi_req(); }, Q::Query,
       false, want<client_msg::QryBrokerPosiReq>(3019)},
      {"qry_broker_fund_req", [](ProbeStrategy& s) { return s.qry_broker_fund_req(); }, Q::Query,
       false, want<client_msg::QryBrokerFundReq>(3021)},
      {"qry_basket_order_req", [](ProbeStrategy& s) { return s.qry_basket_order_req(); }, Q::Query,
       false, want<client_msg::QryBasketOrderReq>(2904)},
      {"qry_basket_order_stat_req",
       [](ProbeStrategy& s) { return s.qry_basket_order_stat_req("BK-1"); }, Q::Query, false,
       want<client_msg::QryBasketOrderStatReq>(2906,
                                               [](auto& m) { m.set_basket_cl_order_id("BK-1"); })},
      {"strategy_control_req",
       [](ProbeStrategy& s) {
         return s.strategy_control_req(7, client_msg::StrategyControlReq::kStop);
       },
       Q::Query, true,
       want<client_msg::StrategyControlReq>(6000,
                                            [](auto& m) {
                                              // The strategy to control is the argument 7, not the
                                              // strategy's own 42.
                                              m.set_strategy_id(7);
                                              m.set_control_type(
                                                  client_msg::StrategyControlReq::kStop);
                                            })},
      {"qry_quote_req bare", [](ProbeStrategy& s) { return s.qry_quote_req(); }, Q::Subscribe,
       false, want<client_msg::QryQuoteReq>(6105)},
      {"qry_quote_req", [](ProbeStrategy& s) { return s.qry_quote_req("600519.XSHG"); },
       Q::Subscribe, false,
       want<client_msg::QryQuoteReq>(6105, [](auto& m) { m.set_instrument_id("600519.XSHG"); })},
      {"subscribe", returns_nothing([](ProbeStrategy& s) {
         s.subscribe("510300.XSHG", client_sdk::QuoteType::ETF_SNAPSHOT);
       }),
       Q::Subscribe, false,
       want<client_msg::SubscribeReq>(6103,
                                      [](auto& m) {
                                        // The caller passes just an instrument and a quote type;
                                        // the builder adds the SUBSCRIBE marker that tells this
                                        // from an unsubscribe, which uses the same message class.
                                        m.set_sub_type(client_msg::SubscribeReq::SUBSCRIBE);
                                        m.set_quote_type(client_msg::ETF_SNAPSHOT);
                                        m.set_instrument_id("510300.XSHG");
                                      })},
      {"cancel_all_order", returns_nothing([](ProbeStrategy& s) { s.cancel_all_order(); }),
       Q::Query, false,
       want<client_msg::CancelAllOrder>(2003, [](auto& m) { m.set_strategy_id(42); }),
       "cl_order_id"},
      {"qry_sbl_list_req",
       [](ProbeStrategy& s) {
         // The repeated "S-1" must survive: the list is passed on as given, neither sorted nor
         // stripped of duplicates.
         return s.qry_sbl_list_req({"S-1", "S-2", "S-1"});
       },
       Q::Query, true,
       want<client_msg::QrySblListReq>(3300,
                                       [](auto& m) {
                                         m.set_strategy_id(42);
                                         for (const char* sbl : {"S-1", "S-2", "S-1"})
                                           m.add_sbl_ids(sbl);
                                       })},
      {"qry_sbl_list_req empty", [](ProbeStrategy& s) { return s.qry_sbl_list_req({}); }, Q::Query,
       true, want<client_msg::QrySblListReq>(3300, [](auto& m) { m.set_strategy_id(42); })},
      {"lock_sbl_req", [](ProbeStrategy& s) { return s.lock_sbl_req("600519.XSHG", "S-1", 300); },
       Q::Query, true,
       want<client_msg::LockSblReq>(3302,
                                    [](auto& m) {
                                      // No rate is set here. The call leaves it out, so the field
                                      // must stay unset; the next case passes 0.035 and expects it
                                      // in intrate.
                                      m.set_strategy_id(42);
                                      m.set_instrument_id("600519.XSHG");
                                      m.set_lock_qty(300);
                                      m.set_sbl_id("S-1");
                                    }),
       "cl_order_id"},
      {"lock_sbl_req with rate",
       [](ProbeStrategy& s) { return s.lock_sbl_req("000001.XSHE", "S-2", 100, 0.035); }, Q::Query,
       true,
       want<client_msg::LockSblReq>(3302,
                                    [](auto& m) {
                                      m.set_strategy_id(42);
                                      m.set_instrument_id("000001.XSHE");
                                      m.set_lock_qty(100);
                                      m.set_sbl_id("S-2");
                                      m.set_intrate(0.035);
                                    }),
       "cl_order_id"},
      {"qry_lock_position_req",
       returns_nothing([](ProbeStrategy& s) { s.qry_lock_position_req(); }), Q::Query, true,
       want<client_msg::QryLockPositionReq>(3306, [](auto& m) { m.set_strategy_id(42); })},
      {"qry_lock_record_req", returns_nothing([](ProbeStrategy& s) { s.qry_lock_record_req(); }),
       Q::Query, true,
       want<client_msg::QryLockRecordReq>(3304, [](auto& m) { m.set_strategy_id(42); })},
  };
}

// Runs each case twice. Each call must queue one entry on the right channel, whose bytes equal the
// expected message once id and stamp are filled in, and the two rounds must produce different ids.
TEST(Requests, EachQueuesExactlyItsMessageOnItsChannelWithAFreshId) {
  ProbeStrategy strategy(unconnected_setting());
  strategy._connect();  // the lending requests need the client socket
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ids;
    for (int round = 0; round < 2; ++round) {
      // Read just before and just after the call, so that a stamp taken inside it must lie between
      // the two.
      const std::int64_t before = now_micros();
      const std::optional<std::string> returned = c.call(strategy);
      const std::int64_t after = now_micros();
      // The snapshot leaves the queue as it is, so the entry is still there to be taken out below.
      auto queued = strategy._msg_queue().snapshot();
      ASSERT_EQ(queued.size(), 1u);
      std::deque<client_sdk::QueuedMessage> drained;
      // Takes the entry out and reports it as sent. Without emptying the queue, the next call
      // would find two entries and fail the size check.
      strategy._msg_queue().take_all(drained);
      strategy._msg_queue().sent(drained.size());
      EXPECT_EQ(queued[0].channel, c.channel);
      const auto decoded = client_msg::deserialize(queued[0].bytes);
      const std::string id = text_field(*decoded, c.id_field);
      // The length check also catches a missing id field, which text_field reports as an empty
      // string.
      EXPECT_EQ(id.size(), 36u);
      if (returned) {
        // What the builder returns must be the id inside the queued message, because callers use
        // it to match the answer to the request.
        EXPECT_EQ(*returned, id);
      }
      const std::int64_t stamp = stamp_of(*decoded);
      if (c.stamped) {
        EXPECT_LE(before, stamp);
        EXPECT_LE(stamp, after);
      }
      auto expected = c.expected();
      const auto* reflection = expected->GetReflection();
      const auto* descriptor = expected->GetDescriptor();
      // The id comes from the queued message itself; its length, its return value and its
      // freshness are checked on their own.
      reflection->SetString(expected.get(), descriptor->FindFieldByName(c.id_field), id);
      // For an unstamped case the field stays unset in the expected message, so a builder that
      // adds a time there fails the byte comparison.
      if (c.stamped) {
        reflection->SetInt64(expected.get(), descriptor->FindFieldByName("last_timestamp"), stamp);
      }
      // Comparing bytes and not chosen fields also catches a field that the builder should have
      // left unset.
      EXPECT_EQ(queued[0].bytes, client_msg::serialize(*expected));
      ids.push_back(id);
    }
    EXPECT_NE(ids[0], ids[1]);
  }
}

// Conditions given as empty strings, an empty list or 0 must build the same message as conditions
// left out. The check lists which fields are present, so a field set to an empty value would count
// as a difference.
TEST(Requests, EmptyConditionsAreNoConditions) {
  ProbeStrategy strategy(unconnected_setting());
  strategy.qry_instrument_req();
  strategy.qry_instrument_req({.instrument_id = "", .basket_instrument_id = "", .market_list = {}});
  strategy.qry_order_req({.cl_order_id = "", .order_id = "", .is_active = 0});
  strategy.qry_book_stat_req("");
  for (const auto& entry : strategy._msg_queue().snapshot()) {
    const auto m = client_msg::deserialize(entry.bytes);
    std::vector<const google::protobuf::FieldDescriptor*> set;
    // ListFields reports only fields that are present, in order of field number, which is why the
    // expected names can be compared as an ordered list.
    m->GetReflection()->ListFields(*m, &set);
    std::vector<std::string> names;
    for (const auto* f : set) names.push_back(f->name());
    const bool orders = m->GetDescriptor() == client_msg::QryOrdersReq::descriptor();
    // An order query carries the strategy id even without conditions; is_active = 0 counts as no
    // condition and must not appear.
    const std::vector<std::string> expected =
        orders ? std::vector<std::string>{"msg_type", "request_id", "strategy_id"}
               : std::vector<std::string>{"msg_type", "request_id"};
    EXPECT_EQ(names, expected) << m->GetDescriptor()->name();
  }
}

// The start date has field presence, so leaving it out differs from sending an empty one. The
// bodies are parsed into the concrete class here to reach has_start_date().
TEST(Requests, ASignalKlineStartDateIsPresentOnlyWhenGiven) {
  ProbeStrategy strategy(unconnected_setting());
  (void)strategy.qry_signal_kline_req(3);
  (void)strategy.qry_signal_kline_req(3, Date::from_ymd(1999, 12, 31));
  const auto queued = strategy._msg_queue().snapshot();
  ASSERT_EQ(queued.size(), 2u);
  client_msg::QrySignalKlineReq without, with;
  // The first eight bytes are the frame header; the protobuf body starts after them.
  ASSERT_TRUE(without.ParseFromString(queued[0].bytes.substr(8)));
  ASSERT_TRUE(with.ParseFromString(queued[1].bytes.substr(8)));
  EXPECT_FALSE(without.has_start_date());
  EXPECT_TRUE(with.has_start_date());
  EXPECT_EQ(with.start_date(), "19991231");
}

// Covers the bookkeeping around subscribe and unsubscribe: repeats are queued again but held once
// in the topic set, and removing an absent topic throws after its request was queued.
TEST(Requests, SubscriptionsChangeTheTopicSetOnlyAfterTheirRequestIsQueued) {
  ProbeStrategy strategy(unconnected_setting());
  // A topic is the pair of quote type number and instrument; MD_SNAPSHOT has the number 0.
  const std::pair<int, std::string> topic{0, "600519.XSHG"};
  strategy.subscribe("600519.XSHG", client_sdk::QuoteType::MD_SNAPSHOT);
  // The second call sends another request although the topic is already held; the set still has
  // one entry.
  strategy.subscribe("600519.XSHG", client_sdk::QuoteType::MD_SNAPSHOT);
  EXPECT_EQ(strategy.subscribed_topic(), (std::set<std::pair<int, std::string>>{topic}));
  // One unsubscribe removes the topic although it was subscribed twice, because the set keeps no
  // count.
  strategy.unsubscribe("600519.XSHG", client_sdk::QuoteType::MD_SNAPSHOT);
  EXPECT_TRUE(strategy.subscribed_topic().empty());
  try {
    strategy.unsubscribe("600519.XSHG", client_sdk::QuoteType::MD_SNAPSHOT);
    FAIL() << "no KeyError";
  } catch (const KeyError& e) {
    // The error text is the missing pair itself, with the instrument in single quotes.
    EXPECT_STREQ(e.what(), "(0, '600519.XSHG')");
  }
  const auto queued = strategy._msg_queue().snapshot();
  ASSERT_EQ(queued.size(), 4u);  // the failed unsubscribe was queued all the same
  std::vector<int> sub_types;
  std::set<std::string> ids;
  for (const auto& entry : queued) {
    auto m = client_msg::deserialize(entry.bytes);
    // The cast is valid because this test calls nothing but subscribe and unsubscribe, and both
    // queue a SubscribeReq.
    const auto& req = static_cast<const client_msg::SubscribeReq&>(*m);
    sub_types.push_back(req.sub_type());
    ids.insert(req.request_id());
  }
  // Two subscribes (0) followed by two unsubscribes (1), in call order; the second 1 belongs to
  // the call that threw.
  EXPECT_EQ(sub_types, (std::vector<int>{0, 0, 1, 1}));
  // Repeated calls for the same topic still get separate request ids.
  EXPECT_EQ(ids.size(), 4u);
}

// With the queue at capacity, each call must throw QueueFull and change nothing: no queued entry
// is dropped or replaced, and no topic is added or removed.
TEST(Requests, AFullQueueRefusesEveryBuilderAndKeepsItsEntriesAndTheTopics) {
  ProbeStrategy strategy(unconnected_setting());
  // The lending requests check for the client socket as well; without it they would throw
  // AssertionError and never meet the full queue.
  strategy._connect();
  strategy.subscribe("600519.XSHG", client_sdk::QuoteType::MD_SNAPSHOT);
  // The subscription above takes the first slot and trade queries fill the rest, stopping exactly
  // at capacity so that the filling itself does not throw.
  while (strategy._msg_queue().size() < client_sdk::OutgoingQueue::kCapacity)
    strategy.qry_trade_req();
  const auto before = strategy._msg_queue().snapshot();
  const auto topics = strategy.subscribed_topic();
  client_msg::PlaceOrder order;
  order.set_msg_type(client_msg::MsgType::place_order);
  // The subscribe names a new topic and the unsubscribe one that is held, so a premature change in
  // either direction would alter the set.
  const std::vector<std::function<void()>> calls = {
      [&] { (void)strategy.qry_order_req(); },
      [&] { strategy.subscribe("000001.XSHE", client_sdk::QuoteType::TICK); },
      [&] { strategy.unsubscribe("600519.XSHG", client_sdk::QuoteType::MD_SNAPSHOT); },
      [&] { strategy.place_order(order); },
      [&] { strategy.cancel_all_order(); },
      [&] { (void)strategy.qry_sbl_list_req({"S-1"}); },
      [&] { strategy.qry_lock_record_req(); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(calls[i](), client_sdk::QueueFull);
  }
  EXPECT_EQ(strategy._msg_queue().snapshot(), before);
  EXPECT_EQ(strategy.subscribed_topic(), topics);
}

// Messages built by the caller are turned into bytes during the call. Later changes to the object
// do not reach the queue, and the strategy does not fill in a type code the caller left out.
TEST(Requests, CallerBuiltMessagesAreEncodedUnchangedDuringTheCall) {
  ProbeStrategy strategy(unconnected_setting());
  client_msg::PlaceOrder order;  // msg_type never set
  order.set_cl_order_id("mine-1");
  order.set_order_qty(300);
  strategy.place_order(order);
  // Changes the caller's object after queuing; an entry that still referred to it would now carry
  // 900.
  order.set_order_qty(900);
  client_msg::CancelOrder cancel;
  cancel.set_msg_type(client_msg::MsgType::cancel_order);
  strategy.cancel_order(cancel);
  strategy.place_batch_order(with_code<client_msg::PlaceBatchOrder>(2927));
  strategy.book_trade_req(with_code<client_msg::BookTradeReq>(2101));
  strategy.update_strategy_param_req(with_code<client_msg::UpdateStrategyParamsReq>(6002));
  const auto queued = strategy._msg_queue().snapshot();
  ASSERT_EQ(queued.size(), 5u);
  // Puts the object back to the state it had when queued, so that its bytes can serve as the
  // expected ones.
  order.set_order_qty(300);
  EXPECT_EQ(queued[0].bytes, client_msg::serialize(order));
  // The header takes its code from msg_type, and an unset msg_type gives 0 there instead of an
  // error.
  EXPECT_EQ(protos::envelope_type_code(queued[0].bytes), 0u);
  std::vector<std::uint32_t> codes;
  for (const auto& entry : queued) {
    EXPECT_EQ(entry.channel, ChannelType::Query);
    codes.push_back(protos::envelope_type_code(entry.bytes));
  }
  // The codes also prove the order: entries leave the builders first in, first out, starting with
  // the 0 of the order without a type.
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{0, 2002, 2927, 2101, 6002}));
}

// Each builder must reject text that is not UTF-8 with the path of the offending field, before it
// touches the queue or the topics. The path includes the index for repeated fields and goes down
// into nested messages.
TEST(Requests, TextThatIsNotUtf8IsRefusedNamingItsFieldAndNothingIsQueued) {
  // Written as two literals because a hex escape takes in as many hex digits as follow; joined
  // together, the A would become part of the escape.
  const std::string bad =
      "\xff"
      "A";
  ProbeStrategy strategy(unconnected_setting());
  strategy._connect();
  // Gives the queue and the topic set some content, so that the comparisons at the end can also
  // detect a loss.
  strategy.subscribe("600519.XSHG", client_sdk::QuoteType::MD_SNAPSHOT);
  strategy.qry_trade_req();
  const auto before = strategy._msg_queue().snapshot();
  const auto topics = strategy.subscribed_topic();
  client_msg::PlaceOrder order;
  order.set_msg_type(client_msg::MsgType::place_order);
  order.set_instrument_id("600519.XSHG");
  order.set_cl_order_id(bad);
  client_msg::PlaceBatchOrder batch;
  batch.set_msg_type(client_msg::MsgType::place_batch_order);
  batch.add_orders()->set_component_instrument_id("600519.XSHG");
  // The first order is valid and the second is not, so the reported path must carry index 1,
  // counted from zero.
  batch.add_orders()->set_component_instrument_id("600000.XSHG" + bad);
  client_msg::UpdateStrategyParamsReq params;
  params.set_msg_type(client_msg::MsgType::update_strategy_param_req);
  const struct {
    std::function<void()> call;
    std::string field;
  } cases[] = {
      {[&] { strategy.subscribe(bad, client_sdk::QuoteType::MD_SNAPSHOT); },
       "SubscribeReq.instrument_id"},
      {[&] { strategy.unsubscribe("600519.XSHG" + bad, client_sdk::QuoteType::MD_SNAPSHOT); },
       "SubscribeReq.instrument_id"},
      {[&] { (void)strategy.qry_quote_req(bad); }, "QryQuoteReq.instrument_id"},
      {[&] {
         (void)strategy.qry_instrument_req(
             {.instrument_id = "", .basket_instrument_id = "", .market_list = {"XSHG", bad}});
       },
       "QryInstrumentReq.market_list[1]"},
      {[&] { (void)strategy.qry_order_req({.cl_order_id = "", .order_id = bad, .is_active = 0}); },
       "QryOrdersReq.order_id"},
      {[&] { (void)strategy.qry_book_stat_req(bad); }, "QryBookStatReq.book_id"},
      {[&] { (void)strategy.qry_basket_order_stat_req(bad); },
       "QryBasketOrderStatReq.basket_cl_order_id"},
      {[&] {
         (void)strategy.qry_sbl_list_req({"S-1", "S-2", bad});
       },
       "QrySblListReq.sbl_ids[2]"},
      {[&] { (void)strategy.lock_sbl_req("600519.XSHG", bad, 100); }, "LockSblReq.sbl_id"},
      {[&] { strategy.place_order(order); }, "PlaceOrder.cl_order_id"},
      {[&] { strategy.place_batch_order(batch); },
       "PlaceBatchOrder.orders[1].component_instrument_id"},
      // Overlong, surrogate and beyond U+10FFFF forms are not UTF-8 either.
      {[&] {
         // C0 AF spells U+002F in two bytes where one is enough, the overlong form.
         params.set_strategy_params("\xc0\xaf");
         strategy.update_strategy_param_req(params);
       },
       "UpdateStrategyParamsReq.strategy_params"},
      {[&] {
         // ED A0 80 works out to U+D800, the first surrogate, which UTF-8 may not encode.
         params.set_strategy_params("\xed\xa0\x80");
         strategy.update_strategy_param_req(params);
       },
       "UpdateStrategyParamsReq.strategy_params"},
      {[&] {
         // F4 90 80 80 works out to U+110000, one past the highest code point.
         params.set_strategy_params("\xf4\x90\x80\x80");
         strategy.update_strategy_param_req(params);
       },
       "UpdateStrategyParamsReq.strategy_params"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    try {
      c.call();
      // Records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no ValueError";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.field + " is not valid UTF-8");
    }
  }
  // Compared once after all cases: none of the refused calls may have queued a request or changed
  // a topic.
  EXPECT_EQ(strategy._msg_queue().snapshot(), before);
  EXPECT_EQ(strategy.subscribed_topic(), topics);
  // Text that is UTF-8 goes, whatever its script.
  params.set_strategy_params("{\"名称\": \"动量\"}");
  // Reuses the message that was refused three times; with valid text it is accepted, which adds
  // exactly one entry.
  strategy.update_strategy_param_req(params);
  EXPECT_EQ(strategy._msg_queue().size(), before.size() + 1);
}

TEST(Requests, ALoginWhoseUserIsNotUtf8IsNotSent) {
  FakeStrategyManager manager;
  auto setting = setting_for(manager);
  // The byte 0xfe occurs in no UTF-8 text. The setting itself is accepted, as is _connect(); the
  // error appears when _login() encodes the user id.
  setting.user_id = "trader-\xfe";
  ProbeStrategy strategy(setting);
  strategy._connect();
  try {
    strategy._login();
    ADD_FAILURE() << "no ValueError";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "LoginReq.user_id is not valid UTF-8");
  }
}

// The four lending builders assert that the client socket exists. _connect() is left out on
// purpose, so each must throw and leave the queue empty.
TEST(Requests, LendingRequestsBeforeTheWorkerHasSocketsQueueNothing) {
  ProbeStrategy strategy(unconnected_setting());
  const std::vector<std::function<void()>> calls = {
      [&] { (void)strategy.qry_sbl_list_req({"S-1"}); },
      [&] { (void)strategy.lock_sbl_req("600519.XSHG", "S-1", 100); },
      [&] { strategy.qry_lock_position_req(); },
      [&] { strategy.qry_lock_record_req(); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no AssertionError";
    } catch (const AssertionError& e) {
      // The assertion carries no text, so callers can recognise it by its type alone.
      EXPECT_STREQ(e.what(), "");
    }
  }
  EXPECT_EQ(strategy._msg_queue().size(), 0u);
}

TEST(Requests, IdsBeyondThirtyTwoBitsAreRefusedBeforeAnythingIsQueued) {
  // 2^31 = 2147483648 is one more than the largest 32-bit signed value, and the constant below is
  // one less than the smallest, -2147483648.
  constexpr std::int64_t big = std::int64_t{1} << 31;
  constexpr std::int64_t small = -(std::int64_t{1} << 31) - 1;
  ProbeStrategy strategy(unconnected_setting());
  // Needed for qry_lock_position_req further down, which would otherwise fail on the missing
  // socket before its id is checked.
  strategy._connect();
  const struct {
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {[&] { (void)strategy.qry_strategy_info_req(big); },
       "strategy_id 2147483648 does not fit in 32 bits"},
      {[&] {
         (void)strategy.strategy_control_req(small, client_msg::StrategyControlReq::kRunning);
       },
       "strategy_id -2147483649 does not fit in 32 bits"},
      {[&] { (void)strategy.qry_order_req({.cl_order_id = "", .order_id = "", .is_active = big}); },
       "is_active 2147483648 does not fit in 32 bits"},
      {[&] { (void)strategy.qry_signal_kline_req(big); },
       "signal_id 2147483648 does not fit in 32 bits"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.text;
    } catch (const ValueError& e) {
      // The text names the parameter and the full 64-bit value, which shows that the value was not
      // cut to 32 bits first.
      EXPECT_EQ(e.what(), c.text);
    }
  }
  // Changes the setting after construction: the builders read the strategy id at each call, so the
  // range check has to happen there too.
  strategy.setting.strategy_id = big;
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { (void)strategy.qry_trade_req(); }, [&] { strategy.cancel_all_order(); },
           [&] { strategy.qry_lock_position_req(); }}) {
    EXPECT_THROW(call(), ValueError);
  }
  EXPECT_EQ(strategy._msg_queue().size(), 0u);
  // Their edges still fit.
  (void)strategy.qry_strategy_info_req(std::numeric_limits<std::int32_t>::max());
  (void)strategy.qry_strategy_info_req(std::numeric_limits<std::int32_t>::min());
  // Both limits, 2147483647 and -2147483648, are accepted, so exactly these two requests are in
  // the queue.
  EXPECT_EQ(strategy._msg_queue().size(), 2u);
}

// Replies of the fake manager reach the callbacks with the request's id: a
// strategy that asks once, in its first cycle, and stops at the answer.
struct AskingOnce : ProbeStrategy {
  using ProbeStrategy::ProbeStrategy;
  // Sends the request and returns its id. The id must not be empty, because calc() takes an empty
  // `asked` to mean that nothing was sent yet.
  virtual std::string ask() = 0;
  void calc() override {
    // calc() runs again in later cycles; the stored id keeps the request from being repeated.
    if (asked.empty()) asked = ask();
  }
  // To be called from the response callback: it keeps the id found in the answer and stops the
  // worker, which lets run() return.
  void answer(const std::string& request_id) {
    answered = request_id;
    stop_worker();
  }
  // Runs the worker to the answer.
  void run_to_answer() {
    // Returns once answer() has stopped the worker, or earlier if an exception ended it; the error
    // check tells the two apart.
    run();
    EXPECT_EQ(worker_error(), nullptr);
    // Equal ids show that the answer belongs to this request, after a full trip through queue,
    // socket, fake manager and dispatch.
    EXPECT_EQ(answered, asked);
  }
  std::string asked, answered;
};

// Sends one order query through a running worker and expects its answer in on_qry_order_rsp, then
// looks at what the manager received.
TEST(Requests, AnOrderQueryIsAnsweredThroughTheWorker) {
  FakeStrategyManager manager;
  struct Asking : AskingOnce {
    using AskingOnce::AskingOnce;
    std::string ask() override {
      return qry_order_req({.cl_order_id = "c-7", .order_id = "", .is_active = 1});
    }
    void on_qry_order_rsp(const client_msg::QryOrdersRsp& rsp) override {
      answer(rsp.request_id());
    }
  } strategy(setting_for(manager, 0));
  strategy.run_to_answer();
  const auto queries = manager.received_on(FakeSocket::Client);
  // The login comes first and the query second. More frames may follow before the worker stops, so
  // the count is a minimum.
  ASSERT_GE(queries.size(), 2u);
  const auto* query = queries[1].as<client_msg::QryOrdersReq>();
  // A null pointer here means that the second frame is of another class, so it is checked before
  // the field is read.
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->cl_order_id(), "c-7");
}

// The same round trip for a signal kline query with a start date; here the arrival of the request
// at the manager is checked by its type.
TEST(Requests, ASignalKlineQueryIsAnsweredThroughTheWorker) {
  FakeStrategyManager manager;
  struct Asking : AskingOnce {
    using AskingOnce::AskingOnce;
    std::string ask() override { return qry_signal_kline_req(5, Date::from_ymd(2024, 1, 2)); }
    void on_qry_signal_kline_rsp(const client_msg::QrySignalKlineRsp& rsp) override {
      answer(rsp.request_id());
    }
  } strategy(setting_for(manager, 0));
  strategy.run_to_answer();
  ASSERT_TRUE(manager.wait_for(FakeSocket::Client, client_msg::MsgType::qry_signal_kline_req));
}

}  // namespace
}  // namespace velmora::testing
