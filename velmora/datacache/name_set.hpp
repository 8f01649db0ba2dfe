// Internal to velmora/datacache: membership tests over a list of names, such
// as the thousands of instruments of a read, in one flat table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::detail {

// The names (std::string or std::string_view) stay the caller's and must
// outlive the set. Built in one allocation, where a node-based set makes one
// per name.
template <class Name>
class BasicNameSet {
 public:
  explicit BasicNameSet(std::span<const Name> names);
  [[nodiscard]] bool contains(std::string_view name) const noexcept;

 private:
  std::span<const Name> names_;
  std::vector<std::uint32_t> slots_;  // 1 + an index into names_; 0 for an empty slot
  std::size_t mask_ = 0;
};

extern template class BasicNameSet<std::string>;
extern template class BasicNameSet<std::string_view>;

using NameSet = BasicNameSet<std::string>;

}  // namespace velmora::detail
