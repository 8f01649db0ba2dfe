// Runs the calling test program again in a child process under another TZ.
//
// The C library reads TZ once, so a test of the local clock under a given
// form of TZ runs in a fresh process: the program checks `flag` in a static
// initialiser, does its work, prints one line and leaves with std::_Exit
// before any test runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::testing {

// What the child printed, trailing newlines cut; it runs with `flag`=1 in its
// environment and TZ set to `tz`, or unset when `tz` is absent.
std::string run_self_under_tz(const std::optional<std::string>& tz, std::string_view flag);

}  // namespace velmora::testing
