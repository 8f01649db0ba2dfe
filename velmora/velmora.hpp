// The package root: the one header a host program includes.
//
//   #include "velmora/velmora.hpp"
//   velmora::Velmora hub(setting);                                  // research data
//   class Mine : public velmora::qorin_client::BaseStrategy {...};  // strategy processes
//   class MyNode : public velmora::qorin_node::Node {...};          // trading nodes
//
// It binds the public names and defines nothing else. The local data cache is
// not included: a host that wants it includes "velmora/datacache/data_cache.hpp"
// (and variants.hpp) itself. No C client library header comes with it.
//
// What runs when the library is loaded, before `main`: the logger reads
// LOGURU_LEVEL ("INFO" when unset) and writes it back into the environment,
// and the schema of both message families registers with the protocol-buffer
// runtime. Nothing here needs to be called first.
#pragma once

#include <array>
#include <string_view>

#include "velmora/protos/client_msg.hpp"
#include "velmora/protos/node_msg.hpp"
#include "velmora/qorin/client_sdk/base_strategy.hpp"
#include "velmora/qorin/node_sdk/node_sdk.hpp"
#include "velmora/setting.hpp"
#include "velmora/utils/logger.hpp"
#include "velmora/utils/sftp.hpp"
#include "velmora/utils/timer.hpp"
#include "velmora/velmora/bar_data_matrix.hpp"
#include "velmora/velmora/cron_task.hpp"
#include "velmora/velmora/velmora.hpp"

namespace velmora {

// The schema-and-codec modules of both message families.
namespace protos {
namespace client_msg = ::velmora::client_msg;
namespace node_msg = ::velmora::node_msg;
}  // namespace protos

// The SFTP module.
namespace sftp {
using ::velmora::SFTPClient;
}  // namespace sftp

// The two trading SDKs under their second names.
namespace qorin_client = qorin::client_sdk;
namespace qorin_node = qorin::node_sdk;

// The names the root exports, in order. The logger module's names stay
// `velmora::logger` (the process-wide object), `velmora::Logger` and
// `velmora::timer_decorator`: one name cannot be both a namespace and an object.
inline constexpr std::array<std::string_view, 14> export_list = {"Velmora",
                                                                 "Setting",
                                                                 "StarRocksSetting",
                                                                 "RedisSetting",
                                                                 "PostgresSetting",
                                                                 "BarDataMatrix",
                                                                 "protos",
                                                                 "sftp",
                                                                 "logger",
                                                                 "SftpSetting",
                                                                 "CronServerSetting",
                                                                 "CronTask",
                                                                 "qorin_client",
                                                                 "qorin_node"};

}  // namespace velmora
