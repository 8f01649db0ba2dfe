// Internal to velmora/datacache: membership tests over a list of names, such
// as the thousands of instruments of a read, in one flat table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::detail {

// The names stay the caller's and must outlive the set. Built in one
// allocation, where a node-based set makes one per name.
class NameSet {
 public:
  explicit NameSet(std::span<const std::string> names);
  [[nodiscard]] bool contains(std::string_view name) const noexcept;

 private:
  std::span<const std::string> names_;
  std::vector<std::uint32_t> slots_;  // 1 + an index into names_; 0 for an empty slot
  std::size_t mask_ = 0;
};

}  // namespace velmora::detail
