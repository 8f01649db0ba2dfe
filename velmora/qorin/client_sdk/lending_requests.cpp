// Securities-lending requests: only once the worker has made its client socket.
#include <string>

#include "velmora/qorin/client_sdk/base_strategy.hpp"
#include "velmora/qorin/client_sdk/queue_request.hpp"

namespace velmora::qorin::client_sdk {

std::string BaseStrategy::qry_sbl_list_req(const std::vector<std::string>& sbl_ids) {
  // Comes first, so a call made too early throws before anything is built or queued.
  assert_client_socket();
  client_msg::QrySblListReq req;
  req.set_msg_type(client_msg::MsgType::qry_sbl_list_req);
  req.set_strategy_id(own_strategy_id());
  // Order and duplicates are kept; an empty list sends the request with no ids.
  for (const std::string& id : sbl_ids) req.add_sbl_ids(id);
  // Microseconds from the strategy's wall clock: 1.5 s gives 1500000.
  req.set_last_timestamp(wall_micros());
  return queue_request(ChannelType::Query, req);
}

// Skips `queue_request`, since the caller follows the lock by the client order id made here and
// not by a request id.
std::string BaseStrategy::lock_sbl_req(const std::string& instrument_id, const std::string& sbl_id,
                                       std::int64_t lock_qty, double intrate) {
  assert_client_socket();
  client_msg::LockSblReq req;
  req.set_msg_type(client_msg::MsgType::lock_sbl_req);
  req.set_strategy_id(own_strategy_id());
  req.set_instrument_id(instrument_id);
  req.set_lock_qty(lock_qty);
  req.set_cl_order_id(uuid1());
  req.set_last_timestamp(wall_micros());
  req.set_sbl_id(sbl_id);
  req.set_intrate(intrate);
  // If the text check or the full queue throws, the caller gets no id and nothing was queued.
  hand_over(ChannelType::Query, encode(req));
  return req.cl_order_id();
}

// The request id made by `queue_request` is dropped, so the caller cannot match the reply to this
// call by id.
void BaseStrategy::qry_lock_position_req() {
  assert_client_socket();
  client_msg::QryLockPositionReq req;
  req.set_msg_type(client_msg::MsgType::qry_lock_position_req);
  req.set_strategy_id(own_strategy_id());
  req.set_last_timestamp(wall_micros());
  queue_request(ChannelType::Query, req);
}

// Takes the same path as `qry_lock_position_req`, and its request id is dropped too.
void BaseStrategy::qry_lock_record_req() {
  assert_client_socket();
  client_msg::QryLockRecordReq req;
  req.set_msg_type(client_msg::MsgType::qry_lock_record_req);
  req.set_strategy_id(own_strategy_id());
  req.set_last_timestamp(wall_micros());
  queue_request(ChannelType::Query, req);
}

}  // namespace velmora::qorin::client_sdk
