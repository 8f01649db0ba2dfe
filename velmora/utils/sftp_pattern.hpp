// Shell-style wildcard matching of SFTP file names.
//
// The pattern is matched against the whole name, letter case counting:
//   *        any run of characters, the empty run and a leading "." included
//   ?        exactly one character
//   [set]    one character of the set, which may hold ranges such as a-z; a
//            leading "!" (only "!") matches one character outside the set; "]"
//            right after "[" or "[!" belongs to the set; a reversed range
//            matches nothing
// A "[" without a closing "]", a backslash and every other character match
// themselves. Characters are UTF-8 code points (a stray byte counts as one).
#pragma once

#include <string_view>

namespace velmora::sftp {

[[nodiscard]] bool match_pattern(std::string_view name, std::string_view pattern);

}  // namespace velmora::sftp
