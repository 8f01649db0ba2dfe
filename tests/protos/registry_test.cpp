// The type-code tables and registries of both families.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/protos/bytes.hpp"
#include "velmora/protos/client_msg.hpp"
#include "velmora/protos/node_msg.hpp"

namespace {

using google::protobuf::DescriptorPool;
using velmora::testing::header_only;
namespace client_msg = velmora::client_msg;
namespace node_msg = velmora::node_msg;
namespace protos = velmora::protos;

// qry_posi_rsp -> QryPosiRsp
std::string camel_case(std::string_view name) {
  // The flag starts true so the first letter is raised. An underscore is dropped and sets the flag
  // for the next character, so qry_signal_kline_req becomes QrySignalKlineReq. An acronym cannot
  // come out of this rule: etf turns into Etf, so a class spelled with ETF has to be listed as a
  // departure.
  std::string out;
  bool upper = true;
  for (char c : name) {
    if (c == '_') {
      upper = true;
    } else {
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which a plain char can hold.
      out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
      upper = false;
    }
  }
  return out;
}

// On a repeated code emplace keeps the first name and drops the later one. The map is then smaller
// than the span, and check_family uses that difference in size to detect duplicates.
std::map<std::int32_t, std::string> names_by_code(std::span<const protos::MsgTypeName> names) {
  std::map<std::int32_t, std::string> out;
  for (const auto& n : names) out.emplace(n.code, std::string(n.name));
  return out;
}

// Checks one family: codes and names unique, and each registered code's class
// named by the rule unless the departures say otherwise.
void check_family(std::span<const protos::MsgTypeName> names, const protos::TypeRegistry& registry,
                  const std::map<std::int32_t, std::string>& departures,
                  const std::set<std::string>& packages) {
  const auto by_code = names_by_code(names);
  std::set<std::string_view> distinct_names;
  for (const auto& n : names) distinct_names.insert(n.name);
  EXPECT_EQ(by_code.size(), names.size());
  EXPECT_EQ(distinct_names.size(), names.size());

  // A message class has one descriptor in the generated pool, so comparing pointers is enough to
  // notice one class registered under two codes.
  std::set<const google::protobuf::Descriptor*> classes;
  // Requiring strictly ascending codes also rules out a code that is registered twice. Starting at
  // -1 lets the first entry pass this check, and the range check below sets the real lower bound
  // of 2.
  std::int32_t previous = -1;
  for (const auto& entry : registry) {
    SCOPED_TRACE(entry.code);
    EXPECT_GT(entry.code, previous);
    previous = entry.code;
    EXPECT_GE(entry.code, 2);
    EXPECT_LE(entry.code, 9999);
    // This must be an ASSERT because by_code.at() further down would throw for an unknown code. It
    // returns from this helper alone, so the calling test carries on with its own later checks.
    ASSERT_TRUE(by_code.count(entry.code));
    const auto* d = entry.prototype().GetDescriptor();
    EXPECT_TRUE(classes.insert(d).second) << "registered twice: " << d->full_name();
    EXPECT_TRUE(packages.count(d->file()->package())) << d->full_name();
    // The lookup goes by number rather than by name, so a message whose field 1 is something else
    // fails on the name comparison instead of passing unnoticed.
    const auto* msg_type = d->FindFieldByNumber(1);
    ASSERT_NE(msg_type, nullptr);
    EXPECT_EQ(msg_type->name(), "msg_type");
    // A listed departure replaces the class name that camel_case would give. All other codes must
    // follow the rule exactly.
    auto departure = departures.find(entry.code);
    const std::string expected =
        departure != departures.end() ? departure->second : camel_case(by_code.at(entry.code));
    EXPECT_EQ(d->name(), expected) << by_code.at(entry.code);
    // Keeps the departures list minimal: an entry whose class already follows the rule fails here,
    // so a stale exception has to be removed.
    if (departure != departures.end()) {
      EXPECT_NE(camel_case(by_code.at(entry.code)), departure->second) << "not a departure";
    }
    // Decoding a header-only envelope of the code yields an empty message of its class.
    auto decoded =
        protos::deserialize(registry, header_only(static_cast<std::uint32_t>(entry.code)));
    EXPECT_EQ(decoded->GetDescriptor(), d);
    // Codes are at least 2, so a msg_type copied from the envelope would be non-zero and take at
    // least two bytes. A size of zero therefore also shows that decoding leaves msg_type unset.
    EXPECT_EQ(decoded->ByteSizeLong(), 0u);
  }
  // The loop above looks up departures by registered code and would pass over one listed for an
  // unregistered code. This check covers that direction.
  for (const auto& [code, cls] : departures) EXPECT_TRUE(registry.contains(code)) << code;
}

TEST(ClientRegistry, EveryConstantIsRegisteredWithItsClass) {
  // Classes whose names do not follow from the constant, keyed by code. For 7012 the constant
  // qry_risk_itme_rsp would give QryRiskItmeRsp, while the class is QryRiskItemRsp.
  const std::map<std::int32_t, std::string> departures = {
      {5001, "MDSnapshot"},
      {5006, "ETFQuoteSnapshot"},
      {2021, "UpdateRiskParamsReq"},
      {2022, "UpdateRiskParamsRsp"},
      {6002, "UpdateStrategyParamsReq"},
      {6003, "UpdateStrategyParamsRsp"},
      {6903, "UpdateStrategyParamsEvent"},
      {6012, "UpdateStrategyGlobalParamsReq"},
      {6013, "UpdateStrategyGlobalParamsRsp"},
      {6014, "UpdateStrategyGlobalParamsEvent"},
      {3005, "QryOrdersReq"},
      {3006, "QryOrdersRsp"},
      {3007, "QryTradesReq"},
      {3008, "QryTradesRsp"},
      {2004, "OrderConfirm"},
      {2005, "OrderReject"},
      {2006, "OrderPendingConfirm"},
      {2008, "CancelConfirm"},
      {2009, "CancelReject"},
      {2010, "CancelPendingConfirm"},
      {3019, "QryBrokerPosiReq"},
      {3020, "QryBrokerPosiRsp"},
      {6009, "BookStatEvent"},
      {6010, "QryBookStatReq"},
      {6011, "QryBookStatRsp"},
      {6926, "UpdateSignalParamsEvent"},
      {2914, "NewBasketTemplateReq"},
      {2916, "UpdateBasketTemplateReq"},
      {9998, "ManagerNotLogin"},
      {9999, "ManagerErrorMsg"},
      {6000, "StrategyControlReq"},
      {6001, "StrategyControlRsp"},
      {7012, "QryRiskItemRsp"},
  };
  // A std::map silently drops a repeated key from its initializer, so the count reveals a code
  // listed twice.
  EXPECT_EQ(departures.size(), 33u);
  const auto names = client_msg::msg_type_names();
  EXPECT_EQ(names.size(), 131u);
  EXPECT_EQ(client_msg::MSG_TYPE_MAP.size(), 131u);
  check_family(names, client_msg::MSG_TYPE_MAP, departures, {"pb_client"});
  // Equal vectors mean that no constant lacks a class and that both tables run in the same order.
  // Since check_family has required the registry to ascend, the name table must ascend too.
  std::vector<std::int32_t> keys, constants;
  for (const auto& entry : client_msg::MSG_TYPE_MAP) keys.push_back(entry.code);
  for (const auto& n : names) constants.push_back(n.code);
  EXPECT_EQ(keys, constants);

  // Checked at build time: a changed number or a respelled constant stops compilation. The
  // spellings crtl and itme are part of the names that callers use.
  static_assert(client_msg::MsgType::strategy_crtl_req == 6000);
  static_assert(client_msg::MsgType::qry_risk_item_req == 7011);
  static_assert(client_msg::MsgType::qry_risk_itme_rsp == 7012);
  static_assert(client_msg::MsgType::bar_matrix == 5099);
  static_assert(client_msg::MsgType::ticker == 5004);
}

TEST(ClientRegistry, CodesOutsideTheTableAreUnregistered) {
  // The values 0, 1, 10000 and -2 lie outside the range of 2 to 9999 that check_family accepts.
  // The others are gaps inside it, where a lookup must not settle for a neighbouring code.
  for (std::int64_t code : {0, 1, 2011, 2918, 3009, 4008, 5002, 6015, 7007, 9995, 10000, -2}) {
    EXPECT_FALSE(client_msg::MSG_TYPE_MAP.contains(code)) << code;
  }
  // The signal K-line messages have codes of our choosing beside the wire table's.
  static_assert(client_msg::MsgType::qry_signal_kline_req == 7015);
  static_assert(client_msg::MsgType::qry_signal_kline_rsp == 7016);
  // The full name includes the package, so this confirms both the class and the family that the
  // code leads to.
  EXPECT_EQ(client_msg::MSG_TYPE_MAP.find(7015)->GetDescriptor()->full_name(),
            "pb_client.QrySignalKlineReq");
  EXPECT_EQ(client_msg::MSG_TYPE_MAP.find(7016)->GetDescriptor()->full_name(),
            "pb_client.QrySignalKlineRsp");
  EXPECT_EQ(client_msg::MSG_TYPE_MAP.find(5099)->GetDescriptor()->full_name(),
            "pb_client.BarMatrix");
}

TEST(NodeRegistry, SeventyTwoOfTheConstantsAreRegisteredWithTheirClasses) {
  const std::map<std::int32_t, std::string> departures = {
      {2004, "OrderConfirm"},
      {2005, "OrderReject"},
      {2006, "OrderPendingConfirm"},
      {2008, "CancelConfirm"},
      {2009, "CancelReject"},
      {2010, "CancelPendingConfirm"},
      {2021, "UpdateRiskParamsReq"},
      {2022, "UpdateRiskParamsRsp"},
      {3005, "QryOrdersReq"},
      {3006, "QryOrdersRsp"},
      {3007, "QryTradesReq"},
      {3008, "QryTradesRsp"},
      {3019, "QryBrokerPosiReq"},
      {3020, "QryBrokerPosiRsp"},
      {5001, "MDSnapshot"},
      {5006, "ETFQuoteSnapshot"},
      {6000, "StrategyControlReq"},
      {6001, "StrategyControlRsp"},
      {6002, "UpdateStrategyParamsReq"},
      {6003, "UpdateStrategyParamsRsp"},
      {6009, "BookStatEvent"},
      {6010, "QryBookStatReq"},
      {6011, "QryBookStatRsp"},
      {6012, "UpdateStrategyGlobalParamsReq"},
      {6013, "UpdateStrategyGlobalParamsRsp"},
      {7012, "QryRiskItemRsp"},
      {9998, "ManagerNotLogin"},
      {9999, "ManagerErrorMsg"},
  };
  // As in the client test, the count guards against a repeated key being dropped from the map.
  EXPECT_EQ(departures.size(), 28u);
  const auto names = node_msg::msg_type_names();
  EXPECT_EQ(names.size(), 123u);
  // The table has 123 names but 72 classes, so the two sequences cannot be compared as in the
  // client test. The remaining 51 codes are pinned one by one in the next test.
  EXPECT_EQ(node_msg::MSG_TYPE_MAP.size(), 72u);
  // Two packages are allowed because the management messages have a package of their own.
  check_family(names, node_msg::MSG_TYPE_MAP, departures, {"biz.msg", "biz.msg.management"});

  // Which file each class comes from.
  std::map<std::string, int> per_file;
  // A file first seen here starts at 0 and is then counted up. The totals add up to the 72
  // registered classes, and biz/msg/common.proto is absent because none of its messages is
  // registered.
  for (const auto& entry : node_msg::MSG_TYPE_MAP) {
    ++per_file[entry.prototype().GetDescriptor()->file()->name()];
  }
  EXPECT_EQ(per_file, (std::map<std::string, int>{{"biz/msg/management.proto", 10},
                                                  {"biz/msg/position.proto", 16},
                                                  {"biz/msg/query.proto", 4},
                                                  {"biz/msg/quote.proto", 3},
                                                  {"biz/msg/signal.proto", 4},
                                                  {"biz/msg/strategy.proto", 19},
                                                  {"biz/msg/trade.proto", 16}}));
  static_assert(node_msg::MsgType::strategy_param_req == 6002);
  static_assert(node_msg::MsgType::strategy_param_event == 6903);
  static_assert(node_msg::MsgType::breakpoint == 4008);
  static_assert(node_msg::MsgType::strategy_crtl_rsp == 6001);
}

TEST(NodeRegistry, FiftyOneCodesStayUnregistered) {
  // Eighteen single codes are listed here. The inclusive ranges below add 17, 9, 4 and 3, which
  // makes 51.
  std::set<std::int32_t> expected = {2101, 2102, 3100, 3101, 5009, 6014, 6103, 6104, 6107,
                                     6108, 6903, 6943, 7009, 7010, 7100, 7101, 9996, 9997};
  for (auto [first, last] :
       std::vector<std::pair<int, int>>{{2901, 2917}, {2920, 2928}, {6040, 6043}, {6926, 6928}}) {
    for (int code = first; code <= last; ++code) expected.insert(code);
  }
  // Catches an overlap between the single codes and the ranges, which the set would otherwise
  // hide.
  EXPECT_EQ(expected.size(), 51u);
  std::set<std::int32_t> unregistered;
  // Walks the name table rather than the registry, since an unregistered code can be found only
  // there. Comparing whole sets reports both a newly registered code and one that lost its class.
  for (const auto& n : node_msg::msg_type_names()) {
    if (!node_msg::MSG_TYPE_MAP.contains(n.code)) unregistered.insert(n.code);
  }
  EXPECT_EQ(unregistered, expected);
  // Classes of exactly these names exist, and stay out of the registry all the same.
  for (const char* name : {"biz.msg.SignalSnapshot", "biz.msg.PlaceBasketOrderRsp",
                           "biz.msg.BasketOrderEvent", "biz.msg.CancelBasketOrderRsp"}) {
    EXPECT_NE(DescriptorPool::generated_pool()->FindMessageTypeByName(name), nullptr) << name;
  }
}

// The node table shares the strategy side's numbers, plus the breakpoint.
TEST(NodeRegistry, EveryCodeButBreakpointStandsInTheClientTable) {
  const auto client = names_by_code(client_msg::msg_type_names());
  std::vector<std::string> renamed;
  for (const auto& n : node_msg::msg_type_names()) {
    // The breakpoint code must be missing from the client table, so it is checked and skipped
    // before the lookup by at(), which would throw for it.
    if (n.code == node_msg::MsgType::breakpoint) {
      EXPECT_FALSE(client.count(n.code));
      continue;
    }
    ASSERT_TRUE(client.count(n.code)) << n.name;
    // Collects names in table order, so the expected list depends on that order as well as on the
    // names. This is why strategy_param_event, code 6903, comes last, after the entries in the
    // 6000s that precede it.
    if (client.at(n.code) != n.name) renamed.push_back(std::string(n.name));
  }
  EXPECT_EQ(renamed,
            (std::vector<std::string>{"strategy_param_req", "strategy_param_rsp",
                                      "strategy_global_param_req", "strategy_global_param_rsp",
                                      "strategy_global_param_event", "strategy_param_event"}));
}

}  // namespace
