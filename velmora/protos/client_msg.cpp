/*
 * Expands one table of rows twice, into the names and the registered classes, then builds the
 * code-indexed registry from the latter at compile time.
 */
#include "velmora/protos/client_msg.hpp"

#include <array>

namespace velmora::client_msg {
namespace {

constexpr auto kNames = std::to_array<protos::MsgTypeName>({
#define VELMORA_MSG_TYPE(code, name, Class) {#name, code},
#include "velmora/protos/client_msg_table.hpp"
});

// A class missing from the schema fails the build here.
constexpr auto kRegistered = std::to_array<protos::RegisteredType>({
#define VELMORA_MSG_TYPE(code, name, Class) protos::registered<::pb_client::Class>(code),
#include "velmora/protos/client_msg_table.hpp"
});

static_assert(protos::ascending_codes(kNames));
// Adding or removing a table row means changing this count too.
static_assert(kNames.size() == 131 && kRegistered.size() == kNames.size());

}  // namespace

// Holds only a span over `kRegistered`, so that array needs static storage.
constexpr protos::TypeRegistry MSG_TYPE_MAP{kRegistered};

std::span<const protos::MsgTypeName> msg_type_names() {
  return kNames;
}

}  // namespace velmora::client_msg
