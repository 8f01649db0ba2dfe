// Sorting a Table by several keys.
#include "velmora/core/table.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"

namespace velmora {
namespace {

// -1, 0, 1 comparing two rows of one column; nulls first, NaN last among numbers.
int compare_cells(const Column& c, std::size_t a, std::size_t b) {
  // A null equals another null and comes before a value, so two null rows leave the choice to the
  // next key.
  const bool na = c.is_null(a), nb = c.is_null(b);
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  return std::visit(
      [&](const auto& v) -> int {
        using T = typename std::decay_t<decltype(v)>::value_type;
        const T& x = v[a];
        const T& y = v[b];
        if constexpr (std::is_floating_point_v<T>) {
          // NaN is neither less nor greater than a number, so without this step it would tie with
          // every number and break the strict weak ordering that stable_sort requires.
          const bool xn = std::isnan(x), yn = std::isnan(y);
          if (xn || yn) return xn == yn ? 0 : (xn ? 1 : -1);
        }
        if (x < y) return -1;
        if (y < x) return 1;
        return 0;
      },
      c.storage());
}

}  // namespace

// Sorts row numbers, not cells, then builds the result from them; ties on every key, or an empty
// key list, keep the original order. A column 2, null, NaN, 1 gives null, 1, 2, NaN ascending and
// null, NaN, 2, 1 descending.
Table Table::sort(std::span<const SortKey> keys) const {
  std::vector<const Column*> key_columns;
  for (const auto& k : keys) key_columns.push_back(&column(k.column));
  std::vector<std::size_t> order(num_rows());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const Column& c = *key_columns[k];
      // Nulls stay first in both directions.
      const bool na = c.is_null(a), nb = c.is_null(b);
      // Decided before the sign flip below, which would otherwise move nulls to the end of a
      // descending key.
      if (na != nb) return na;
      int r = compare_cells(c, a, b);
      if (keys[k].descending) r = -r;
      if (r != 0) return r < 0;
    }
    return false;
  });
  return take(order);
}

}  // namespace velmora
