#include "velmora/core/uuid.hpp"

#include <uuid/uuid.h>

namespace velmora {

std::string uuid1() {
  uuid_t id;
  // The safe variant may fall back to a random clock sequence; the text is a version-1 UUID either
  // way.
  (void)uuid_generate_time_safe(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

}  // namespace velmora
