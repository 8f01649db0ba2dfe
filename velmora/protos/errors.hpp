// Errors raised by the message codecs.
//
// A body that the protocol-buffer runtime refuses to parse raises DecodeError.
// It is kept apart from the unregistered-type failure, which is the general
// `velmora::Exception`: the strategy client tells the two apart by the words
// "not registered", which a DecodeError's text never contains.
#pragma once

#include "velmora/core/errors.hpp"

namespace velmora::protos {

VELMORA_ERROR_KIND(DecodeError, Exception);

}  // namespace velmora::protos
