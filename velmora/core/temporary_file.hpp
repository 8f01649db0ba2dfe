// A fresh file beside another, for writes that are renamed into place.
//
// The name is short (so it fits wherever the final name fits), random, and the
// file is created with O_EXCL, so no two writers — threads of one process or
// processes — ever share one. It ends in ".tmp": never in a suffix that a
// folder listing takes for a finished file.
#pragma once

#include <sys/types.h>

#include <string>

namespace velmora {

// Creates the file in the folder of `path` with `mode` (less the umask), opened
// for writing, and stores its name in `temporary`. Returns the descriptor, or
// -1 with errno set as open(2) sets it.
[[nodiscard]] int open_temporary_beside(const std::string& path, mode_t mode,
                                        std::string& temporary);

}  // namespace velmora
