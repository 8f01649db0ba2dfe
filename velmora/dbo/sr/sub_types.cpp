/*
 * Builds SubTypes from one C string, refusing null before text is constructed.
 */
#include "velmora/core/errors.hpp"
#include "velmora/dbo/sr.hpp"

namespace velmora {

SubTypes::SubTypes(const char* one) {
  if (one == nullptr) throw TypeError("a futures sub type is text, not a null pointer");
  items_.emplace_back(one);
}

}  // namespace velmora
