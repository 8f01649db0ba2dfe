// OrderedMap: a map that iterates in first-insertion order.
//
// Assigning to a key already present replaces its value in place, so the key
// keeps its position. Look-ups are hashed. Entries are never removed (the
// users keep reference data for a process's life), which keeps positions
// stable. Not synchronised.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmora/core/errors.hpp"

namespace velmora {

template <class K, class V, class Hash = std::hash<K>>
class OrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  // Sets `key` to `value`: appended when new, replaced in place otherwise.
  V& insert_or_assign(const K& key, V value) {
    const auto [it, added] = index_.try_emplace(key, entries_.size());
    if (added) {
      entries_.emplace_back(key, std::move(value));
      return entries_.back().second;
    }
    V& slot = entries_[it->second].second;
    slot = std::move(value);
    return slot;
  }

  // The value under `key`, a default one appended when absent.
  V& operator[](const K& key) {
    const auto [it, added] = index_.try_emplace(key, entries_.size());
    if (added) entries_.emplace_back(key, V{});
    return entries_[it->second].second;
  }

  // nullptr when absent.
  [[nodiscard]] const V* find(const K& key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  [[nodiscard]] V* find(const K& key) {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  [[nodiscard]] bool contains(const K& key) const { return index_.count(key) != 0; }

  // KeyError naming the key when absent.
  [[nodiscard]] const V& at(const K& key) const {
    if (const V* v = find(key)) return *v;
    throw KeyError(key_text(key));
  }
  [[nodiscard]] V& at(const K& key) {
    if (V* v = find(key)) return *v;
    throw KeyError(key_text(key));
  }

  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
  [[nodiscard]] const_iterator begin() const noexcept { return entries_.begin(); }
  [[nodiscard]] const_iterator end() const noexcept { return entries_.end(); }
  [[nodiscard]] iterator begin() noexcept { return entries_.begin(); }
  [[nodiscard]] iterator end() noexcept { return entries_.end(); }

 private:
  static std::string key_text(const K& key) {
    if constexpr (std::is_convertible_v<const K&, std::string>) {
      return std::string(key);
    } else {
      return std::to_string(key);
    }
  }

  std::vector<value_type> entries_;
  std::unordered_map<K, std::size_t, Hash> index_;
};

}  // namespace velmora
