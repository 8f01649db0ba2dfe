// VelmoraError: the facade's own error kind.
//
// Raised with a text by the accessors of back ends that were not configured and
// by `Velmora::post_task`; the guarded operations raise it with the failure
// they caught nested inside (std::throw_with_nested), so a handler can catch
// VelmoraError alone and still reach the cause with std::rethrow_if_nested.
#pragma once

#include "velmora/core/errors.hpp"

namespace velmora {

VELMORA_ERROR_KIND(VelmoraError, Exception);

}  // namespace velmora
