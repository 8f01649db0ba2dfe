// A failed system call as a velmora error.
//
// Each caller words its own message; the kind follows the errno value, so that
// a missing file is catchable as FileNotFoundError wherever it comes from.
#pragma once

#include <string>

namespace velmora {

// Throws `text` as FileNotFoundError for ENOENT and as OSError for any other `code`.
[[noreturn]] void raise_os_error(int code, const std::string& text);

// "[Errno 2] No such file or directory": the system's own wording of `code`.
[[nodiscard]] std::string errno_text(int code);

}  // namespace velmora
