// Internal to velmora/core's frame code: a piece of work split over a few
// threads for the length of one call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace velmora::frame::detail {

// Runs f(part) for part in [0, parts) on up to `parts` threads, this one included.
template <class F>
void in_parallel(std::size_t parts, F&& f) {
  std::vector<std::jthread> helpers;
  helpers.reserve(parts > 0 ? parts - 1 : 0);
  for (std::size_t part = 1; part < parts; ++part) helpers.emplace_back(f, part);
  if (parts > 0) f(0);
}

// How many threads `work` units deserve at `per_worker` units each: at least
// one, at most the hardware's threads and eight.
inline std::size_t worker_count(std::size_t work, std::size_t per_worker) {
  const std::size_t hardware = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  return std::clamp<std::size_t>(work / per_worker, 1, hardware);
}

}  // namespace velmora::frame::detail
