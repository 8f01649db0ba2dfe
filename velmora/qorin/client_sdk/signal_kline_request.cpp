#include <string>

#include "velmora/qorin/client_sdk/base_strategy.hpp"
#include "velmora/qorin/client_sdk/int32_field.hpp"
#include "velmora/qorin/client_sdk/queue_request.hpp"

namespace velmora::qorin::client_sdk {

std::string BaseStrategy::qry_signal_kline_req(std::int64_t signal_id,
                                               std::optional<Date> start_date) {
  client_msg::QrySignalKlineReq req;
  req.set_msg_type(client_msg::MsgType::qry_signal_kline_req);
  req.set_signal_id(int32_field("signal_id", signal_id));
  // Without a date the field stays absent, not empty: the manager then starts today.
  if (start_date) req.set_start_date(start_date->strftime("%Y%m%d"));
  return queue_request(ChannelType::Query, req);
}

}  // namespace velmora::qorin::client_sdk
