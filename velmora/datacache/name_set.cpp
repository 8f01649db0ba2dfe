/*
 * Answers whether a name is in a list through an open-addressing hash table of indices, built once
 * and probed linearly.
 */
#include "velmora/datacache/name_set.hpp"

#include <functional>

namespace velmora::detail {

namespace {

std::size_t hash_of(std::string_view name) noexcept {
  return std::hash<std::string_view>{}(name);
}

}  // namespace

template <class Name>
BasicNameSet<Name>::BasicNameSet(std::span<const Name> names) : names_(names) {
  // At most half full, so that a probe ends after a slot or two.
  std::size_t capacity = 16;
  while (capacity < 2 * names.size()) capacity *= 2;
  slots_.assign(capacity, 0);
  // The capacity is a power of two, so masking a hash gives a valid slot: 9 names need 18 slots,
  // which makes 32 and a mask of 31.
  mask_ = capacity - 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::size_t s = hash_of(names[i]) & mask_;
    while (slots_[s] != 0 && names_[slots_[s] - 1] != names[i]) s = (s + 1) & mask_;
    // A duplicate name stops at its first entry and takes no slot.
    if (slots_[s] == 0) slots_[s] = static_cast<std::uint32_t>(i + 1);
  }
}

template <class Name>
bool BasicNameSet<Name>::contains(std::string_view name) const noexcept {
  for (std::size_t s = hash_of(name) & mask_; slots_[s] != 0; s = (s + 1) & mask_) {
    if (names_[slots_[s] - 1] == name) return true;
  }
  return false;
}

template class BasicNameSet<std::string>;
template class BasicNameSet<std::string_view>;

}  // namespace velmora::detail
