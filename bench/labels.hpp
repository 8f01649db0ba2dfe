// Names numbered from 0 under a prefix ("I0", "I1", ...): the instruments and
// factors of the benchmarks' data.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::bench {

inline std::vector<std::string> labels(const char* prefix, std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

}  // namespace velmora::bench
