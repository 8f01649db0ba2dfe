// The strategy-side codec: the `pb_client` family in the message envelope.
//
// Strategy-side code reaches the protocol through this one namespace: every
// class and top-level enum value of the `pb_client` schema (`client_msg::Ping`,
// `client_msg::MD_SNAPSHOT`), the type codes `MsgType`, the registry
// `MSG_TYPE_MAP` and the three codec operations. `deserialize` always yields a
// `pb_client` class; `serialize` frames a message of either family.
//
// All of it is constant after static initialisation and safe on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "pb_client/client.pb.h"
#include "velmora/protos/envelope.hpp"
#include "velmora/protos/message_family.hpp"
#include "velmora/protos/msg_type_name.hpp"

namespace velmora::client_msg {

using namespace ::pb_client;  // NOLINT: the module exposes the whole schema

// The type codes of the strategy side, as plain integer constants. The names are
// the wire table's own, misspellings included (`strategy_crtl_req`,
// `qry_risk_itme_rsp`); every one of them is registered.
struct MsgType {
  MsgType() = delete;
  static constexpr std::int32_t ping = 2;
  static constexpr std::int32_t pong = 3;
  static constexpr std::int32_t place_order = 2001;
  static constexpr std::int32_t cancel_order = 2002;
  static constexpr std::int32_t cancel_all_order = 2003;
  static constexpr std::int32_t place_order_confirm = 2004;
  static constexpr std::int32_t place_order_reject = 2005;
  static constexpr std::int32_t place_order_pending_confirm = 2006;
  static constexpr std::int32_t trade_confirm = 2007;
  static constexpr std::int32_t cancel_order_confirm = 2008;
  static constexpr std::int32_t cancel_order_reject = 2009;
  static constexpr std::int32_t cancel_order_pending_confirm = 2010;
  static constexpr std::int32_t order_event = 2012;
  static constexpr std::int32_t update_risk_param_req = 2021;
  static constexpr std::int32_t update_risk_param_rsp = 2022;
  static constexpr std::int32_t update_risk_market_params_req = 2025;
  static constexpr std::int32_t update_risk_market_params_rsp = 2026;
  static constexpr std::int32_t book_trade_req = 2101;
  static constexpr std::int32_t book_trade_rsp = 2102;
  static constexpr std::int32_t place_basket_order = 2901;
  static constexpr std::int32_t place_basket_order_rsp = 2902;
  static constexpr std::int32_t basket_order_event = 2903;
  static constexpr std::int32_t qry_basket_order_req = 2904;
  static constexpr std::int32_t qry_basket_order_rsp = 2905;
  static constexpr std::int32_t qry_basket_order_stat_req = 2906;
  static constexpr std::int32_t qry_basket_order_stat_rsp = 2907;
  static constexpr std::int32_t qry_basket_info_req = 2908;
  static constexpr std::int32_t qry_basket_info_rsp = 2909;
  static constexpr std::int32_t cancel_basket_order = 2910;
  static constexpr std::int32_t cancel_basket_order_rsp = 2911;
  static constexpr std::int32_t append_basket_order = 2912;
  static constexpr std::int32_t append_basket_order_rsp = 2913;
  static constexpr std::int32_t new_basket_template = 2914;
  static constexpr std::int32_t new_basket_template_rsp = 2915;
  static constexpr std::int32_t update_basket_template = 2916;
  static constexpr std::int32_t update_basket_template_rsp = 2917;
  static constexpr std::int32_t place_arbitrage_order = 2920;
  static constexpr std::int32_t place_arbitrage_order_rsp = 2921;
  static constexpr std::int32_t qry_arbitrage_order_req = 2922;
  static constexpr std::int32_t qry_arbitrage_order_rsp = 2923;
  static constexpr std::int32_t arbitrage_order_event = 2924;
  static constexpr std::int32_t cancel_arbitrage_order = 2925;
  static constexpr std::int32_t cancel_arbitrage_order_rsp = 2926;
  static constexpr std::int32_t place_batch_order = 2927;
  static constexpr std::int32_t place_batch_order_rsp = 2928;
  static constexpr std::int32_t qry_fund_req = 3001;
  static constexpr std::int32_t qry_fund_rsp = 3002;
  static constexpr std::int32_t qry_posi_req = 3003;
  static constexpr std::int32_t qry_posi_rsp = 3004;
  static constexpr std::int32_t qry_order_req = 3005;
  static constexpr std::int32_t qry_order_rsp = 3006;
  static constexpr std::int32_t qry_trade_req = 3007;
  static constexpr std::int32_t qry_trade_rsp = 3008;
  static constexpr std::int32_t qry_broker_position_req = 3019;
  static constexpr std::int32_t qry_broker_position_rsp = 3020;
  static constexpr std::int32_t qry_broker_fund_req = 3021;
  static constexpr std::int32_t qry_broker_fund_rsp = 3022;
  static constexpr std::int32_t qry_strategy_position_req = 3100;
  static constexpr std::int32_t qry_strategy_position_rsp = 3101;
  static constexpr std::int32_t qry_sbl_list_req = 3300;
  static constexpr std::int32_t qry_sbl_list_rsp = 3301;
  static constexpr std::int32_t lock_sbl_req = 3302;
  static constexpr std::int32_t lock_sbl_rsp = 3303;
  static constexpr std::int32_t qry_lock_record_req = 3304;
  static constexpr std::int32_t qry_lock_record_rsp = 3305;
  static constexpr std::int32_t qry_lock_position_req = 3306;
  static constexpr std::int32_t qry_lock_position_rsp = 3307;
  static constexpr std::int32_t posi_event = 4006;
  static constexpr std::int32_t md_snapshot = 5001;
  static constexpr std::int32_t ticker = 5004;
  static constexpr std::int32_t etf_quote_snapshot = 5006;
  static constexpr std::int32_t signal_snapshot = 5009;
  static constexpr std::int32_t bar_matrix = 5099;
  static constexpr std::int32_t strategy_crtl_req = 6000;
  static constexpr std::int32_t strategy_crtl_rsp = 6001;
  static constexpr std::int32_t update_strategy_param_req = 6002;
  static constexpr std::int32_t update_strategy_param_rsp = 6003;
  static constexpr std::int32_t qry_strategy_stat_req = 6004;
  static constexpr std::int32_t qry_strategy_stat_rsp = 6005;
  static constexpr std::int32_t strategy_stat_event = 6006;
  static constexpr std::int32_t strategy_log_event = 6007;
  static constexpr std::int32_t strategy_posi_event = 6008;
  static constexpr std::int32_t book_event = 6009;
  static constexpr std::int32_t qry_book_req = 6010;
  static constexpr std::int32_t qry_book_rsp = 6011;
  static constexpr std::int32_t update_strategy_global_param_req = 6012;
  static constexpr std::int32_t update_strategy_global_param_rsp = 6013;
  static constexpr std::int32_t update_strategy_global_param_event = 6014;
  static constexpr std::int32_t signal_control_req = 6021;
  static constexpr std::int32_t signal_control_rsp = 6022;
  static constexpr std::int32_t update_signal_params_req = 6025;
  static constexpr std::int32_t update_signal_params_rsp = 6026;
  static constexpr std::int32_t save_strategy_params_to_default_req = 6040;
  static constexpr std::int32_t save_strategy_params_to_default_rsp = 6041;
  static constexpr std::int32_t apply_default_strategy_params_req = 6042;
  static constexpr std::int32_t apply_default_strategy_params_rsp = 6043;
  static constexpr std::int32_t login_req = 6101;
  static constexpr std::int32_t login_rsp = 6102;
  static constexpr std::int32_t subscribe_req = 6103;
  static constexpr std::int32_t subscribe_rsp = 6104;
  static constexpr std::int32_t qry_quote_req = 6105;
  static constexpr std::int32_t qry_quote_rsp = 6106;
  static constexpr std::int32_t qry_strategy_log_req = 6107;
  static constexpr std::int32_t qry_strategy_log_rsp = 6108;
  static constexpr std::int32_t option_strategy_stat_event = 6850;
  static constexpr std::int32_t option_product_trading_status_event = 6863;
  static constexpr std::int32_t update_strategy_param_event = 6903;
  static constexpr std::int32_t signal_params_event = 6926;
  static constexpr std::int32_t new_signal_params_req = 6927;
  static constexpr std::int32_t new_signal_params_rsp = 6928;
  static constexpr std::int32_t update_default_strategy_params_event = 6943;
  static constexpr std::int32_t qry_instrument_req = 7001;
  static constexpr std::int32_t qry_instrument_rsp = 7002;
  static constexpr std::int32_t qry_strategy_info_req = 7003;
  static constexpr std::int32_t qry_strategy_info_rsp = 7004;
  static constexpr std::int32_t qry_signal_info_req = 7005;
  static constexpr std::int32_t qry_signal_info_rsp = 7006;
  static constexpr std::int32_t qry_node_req = 7009;
  static constexpr std::int32_t qry_node_rsp = 7010;
  static constexpr std::int32_t qry_risk_item_req = 7011;
  static constexpr std::int32_t qry_risk_itme_rsp = 7012;
  static constexpr std::int32_t qry_risk_market_params_req = 7013;
  static constexpr std::int32_t qry_risk_market_params_rsp = 7014;
  static constexpr std::int32_t qry_signal_kline_req = 7015;
  static constexpr std::int32_t qry_signal_kline_rsp = 7016;
  static constexpr std::int32_t qry_quote_instance_req = 7100;
  static constexpr std::int32_t qry_quote_instance_rsp = 7101;
  static constexpr std::int32_t manager_sync_req = 9996;
  static constexpr std::int32_t manager_sync_rsp = 9997;
  static constexpr std::int32_t not_login = 9998;
  static constexpr std::int32_t error_msg = 9999;
};

// Every constant of `MsgType` with its name, in code order.
[[nodiscard]] std::span<const protos::MsgTypeName> msg_type_names();

// Code -> `pb_client` class, one entry per `MsgType` constant.
extern const protos::TypeRegistry MSG_TYPE_MAP;

using protos::serialize;

// The decoding operations over `MSG_TYPE_MAP` (see protos::MessageFamily).
//
// A new message of the class registered for `message_type`, parsed from the bare
// body `raw_message`.
[[nodiscard]] inline std::unique_ptr<google::protobuf::Message> parse_proto_message(
    std::int64_t message_type, std::string_view raw_message) {
  return protos::MessageFamily<MSG_TYPE_MAP>::parse_proto_message(message_type, raw_message);
}

// Decodes a whole envelope by its header's code, or, given `message_type`, the
// whole of `raw_response` as a body of that type.
[[nodiscard]] inline std::unique_ptr<google::protobuf::Message> deserialize(
    std::string_view raw_response) {
  return protos::MessageFamily<MSG_TYPE_MAP>::deserialize(raw_response);
}
[[nodiscard]] inline std::unique_ptr<google::protobuf::Message> deserialize(
    std::string_view raw_response, std::optional<std::int64_t> message_type) {
  return protos::MessageFamily<MSG_TYPE_MAP>::deserialize(raw_response, message_type);
}

}  // namespace velmora::client_msg
