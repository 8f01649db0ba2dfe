#include "velmora/protos/node_msg.hpp"

#include <array>

namespace velmora::node_msg {
namespace {

constexpr auto kNames = std::to_array<protos::MsgTypeName>({
#define VELMORA_MSG_TYPE(code, name, Class) {#name, code},
#define VELMORA_UNREGISTERED_MSG_TYPE(code, name) {#name, code},
#include "velmora/protos/node_msg_table.hpp"
});

// Only the rows with a class; a class missing from the schema fails the build
// here.
constexpr auto kRegistered = std::to_array<protos::RegisteredType>({
#define VELMORA_MSG_TYPE(code, name, Class) protos::registered<::biz::msg::Class>(code),
#define VELMORA_UNREGISTERED_MSG_TYPE(code, name)
#include "velmora/protos/node_msg_table.hpp"
});

static_assert(protos::ascending_codes(kNames));
static_assert(kNames.size() == 123 && kRegistered.size() == 72);

}  // namespace

constexpr protos::TypeRegistry MSG_TYPE_MAP{kRegistered};

std::span<const protos::MsgTypeName> msg_type_names() {
  return kNames;
}

}  // namespace velmora::node_msg
