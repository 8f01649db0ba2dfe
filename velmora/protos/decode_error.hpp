// The failure of a message body that the protocol-buffer runtime refuses to parse.
//
// Kept apart from the unregistered-type failure, which is the general
// `velmora::Exception`: the strategy client tells the two apart by the words
// "not registered", which this text never contains.
#pragma once

#include <string>

#include "velmora/core/errors.hpp"

namespace velmora::protos {

class DecodeError : public Exception {
 public:
  using Exception::Exception;
  [[nodiscard]] const char* type_name() const noexcept override { return "DecodeError"; }
};

}  // namespace velmora::protos
