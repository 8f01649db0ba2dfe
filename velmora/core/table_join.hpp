// Inner join of two Tables on key columns that both carry.
//
// Each left row, in the left's order, comes once per matching right row, in
// the right's order: repeated keys on either side multiply rows. The result
// holds the left's columns, then the right's non-key columns in their order; a
// right column whose name the left already has takes the suffix "_right".
//
// Keys are integer (int32 and int64 match each other), date, datetime, bool or
// text columns of the same kind on both sides; a row with a null key matches
// nothing. A missing key column raises KeyError, keys of another kind (float)
// or of different kinds on the two sides raise TypeError.
//
// A hash join built on the right side, so the right is best the smaller one.
// Pure functions: thread-safe on tables nobody changes meanwhile.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/table.hpp"

namespace velmora {

inline constexpr const char* kJoinSuffix = "_right";

// The row pairs of a join: result row i is left row `left[i]` beside right row `right[i]`.
struct JoinRows {
  std::vector<std::size_t> left;
  std::vector<std::size_t> right;
};

[[nodiscard]] JoinRows inner_join_rows(const Table& left, const Table& right,
                                       std::span<const std::string> keys);

[[nodiscard]] Table inner_join(const Table& left, const Table& right,
                               std::span<const std::string> keys);
[[nodiscard]] inline Table inner_join(const Table& left, const Table& right,
                                      std::initializer_list<std::string> keys) {
  return inner_join(left, right, std::span<const std::string>(keys.begin(), keys.size()));
}
// The same for a left side the caller gives up: when every left row matches
// once, its columns are moved rather than copied.
[[nodiscard]] Table inner_join(Table&& left, const Table& right, std::span<const std::string> keys);
[[nodiscard]] inline Table inner_join(Table&& left, const Table& right,
                                      std::initializer_list<std::string> keys) {
  return inner_join(std::move(left), right,
                    std::span<const std::string>(keys.begin(), keys.size()));
}

}  // namespace velmora
