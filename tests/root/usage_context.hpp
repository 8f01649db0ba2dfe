// The names the usage comments of the public headers take as given. Each
// comment is compiled (never run) in a function of namespace usage::at_<its
// path>, where that namespace's names come before the shared ones.
#pragma once

#include <string>

#include "velmora/dbo/database.hpp"
#include "velmora/dbo/redis_stream.hpp"
#include "velmora/protos/client_msg.hpp"
#include "velmora/qorin/client_sdk/setting.hpp"
#include "velmora/setting.hpp"
#include "velmora/utils/monitor/base.hpp"
#include "velmora/velmora/velmora.hpp"

namespace usage {

using namespace velmora;  // NOLINT: the comments name the library's types unqualified
namespace client_sdk = velmora::qorin::client_sdk;
namespace client_msg = velmora::client_msg;

template <class T>
void use(const T& value);

extern const Setting setting;
extern const RedisSetting redis;
extern const StarRocksSetting warehouse;
extern Velmora hub;
extern Database db;
extern Monitor& channel;
extern const std::string secret;
extern const double secs;
extern const google::protobuf::Message& matrix_message;

namespace at_qorin_client_sdk_base_strategy {
extern const client_sdk::Setting setting;
extern const client_msg::PlaceOrder order;
}  // namespace at_qorin_client_sdk_base_strategy

}  // namespace usage
