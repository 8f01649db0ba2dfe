// Internal to velmora/core's frame code (and the benchmark that measures its
// floor): huge pages asked for over fresh memory.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace velmora::frame::detail {

// Huge pages over the 2 MiB-aligned interior of a fresh region, where the
// system grants them on request: a fraction of the faults, and the kernel
// clears each in one go. Elsewhere the advice changes nothing.
inline void advise_huge_pages(void* begin, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(begin);
  const auto from = (at + kHuge - 1) & ~(kHuge - 1);
  const auto to = (at + bytes) & ~(kHuge - 1);
  if (from < to) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace velmora::frame::detail
