/*
 * Joins two tables on equal values in key columns of the same name, keeping only rows that match
 * on both sides. find_pairs checks the keys and collects pairs of row numbers: a single non-text
 * key goes through join_numbers, text or several keys through join_general. Both index the right
 * table and then walk the left one, so pairs are ordered by left row and then by right row.
 * inner_join_rows returns these pairs, while inner_join builds a table from them. A null in a key
 * matches nothing, not even another null.
 */
#include "velmora/core/table_join.hpp"

#include <bit>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string_view>
#include <type_traits>
#include <variant>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"

namespace velmora {
namespace {

// Columns may be joined only within one kind. Int32 and Int64 share one and can be mixed; Date and
// DateTime are apart because one counts days and the other microseconds, so equal numbers would
// not mean equal times.
enum class KeyKind { Integer, Date, DateTime, Bool, Text };

KeyKind key_kind(const Column& column) {
  switch (column.dtype()) {
    case DataType::Int32:
    case DataType::Int64:
      return KeyKind::Integer;
    case DataType::Date:
      return KeyKind::Date;
    case DataType::DateTime:
      return KeyKind::DateTime;
    case DataType::Bool:
      return KeyKind::Bool;
    case DataType::String:
      return KeyKind::Text;
    // Floating-point columns end up here and cannot serve as keys.
    default:
      throw TypeError("cannot join on column " + quote_text(column.name()) + " of type " +
                      column.type().to_string());
  }
}

// Folds the high bits into the low ones, because HashIndex picks its bucket from the low bits
// alone; keys with a large common power of two would otherwise crowd into few buckets. Different
// keys can still meet, so users compare the keys as well.
constexpr std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb33fe1c85ecaULL;
  x ^= x >> 33;
  return x;
}

// One key column read as integers or as texts.
class KeyReader {
 public:
  // Keeps a pointer to the column and views of its storage, so the column must outlive the reader
  // and stay unchanged. Floating-point columns have been refused by key_kind before this point.
  explicit KeyReader(const Column& column) : column_(&column) {
    switch (column.dtype()) {
      case DataType::Int32:
        numbers_ = column.values<std::int32_t>();
        break;
      case DataType::Int64:
      case DataType::DateTime:
        numbers_ = column.values<std::int64_t>();
        break;
      case DataType::Date:
        numbers_ = column.values<Date>();
        break;
      case DataType::Bool:
        numbers_ = column.values<std::uint8_t>();
        break;
      default:
        texts_ = column.texts();
        text_ = true;
        break;
    }
  }

  [[nodiscard]] bool is_null(std::size_t i) const noexcept { return column_->is_null(i); }
  [[nodiscard]] bool is_text() const noexcept { return text_; }
  [[nodiscard]] std::string_view text(std::size_t i) const { return texts_[i]; }
  // Widens each type to 64 bits, so an Int32 7 equals an Int64 7 and both get the same hash. For a
  // text column there are no numbers and the result is 0, so callers test is_text() first.
  [[nodiscard]] std::int64_t number(std::size_t i) const noexcept {
    return std::visit(
        [i](const auto& span) -> std::int64_t {
          using T = typename std::decay_t<decltype(span)>::value_type;
          if constexpr (std::is_same_v<T, Date>) {
            return span[i].days();
          } else if constexpr (std::is_same_v<T, std::monostate>) {
            return 0;
          } else {
            return static_cast<std::int64_t>(span[i]);
          }
        },
        numbers_);
  }
  [[nodiscard]] std::uint64_t hash(std::size_t i) const {
    if (text_) return std::hash<std::string_view>{}(texts_[i]);
    return mix(static_cast<std::uint64_t>(number(i)));
  }

 private:
  const Column* column_;
  std::variant<std::span<const std::monostate>, std::span<const std::int32_t>,
               std::span<const std::int64_t>, std::span<const Date>, std::span<const std::uint8_t>>
      numbers_;
  TextView texts_;
  bool text_ = false;
};

// Readers follow the order of `names`. Both sides must be built from the same list, because
// keys_equal pairs readers by position and the combined hash depends on their order.
struct Keys {
  std::vector<KeyReader> readers;

  Keys(const Table& table, std::span<const std::string> names) {
    readers.reserve(names.size());
    for (const auto& name : names) readers.emplace_back(table.column(name));
  }

  // One null among the keys is enough to leave the row out of the join.
  [[nodiscard]] bool has_null(std::size_t i) const noexcept {
    for (const auto& r : readers) {
      if (r.is_null(i)) return true;
    }
    return false;
  }
  [[nodiscard]] std::uint64_t hash(std::size_t i) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL;
    // Each step mixes the hash so far with the next key, so the position of a key counts and (1,
    // 2) is not simply treated as (2, 1).
    for (const auto& r : readers) h = mix(h ^ r.hash(i)) + 0x9E3779B97F4A7C15ULL;
    return h;
  }
};

bool keys_equal(const Keys& a, std::size_t i, const Keys& b, std::size_t j) {
  for (std::size_t k = 0; k < a.readers.size(); ++k) {
    const KeyReader& x = a.readers[k];
    const KeyReader& y = b.readers[k];
    // Asking only the left reader is enough, since find_pairs has made sure that both columns are
    // of the same kind.
    if (x.is_text() ? x.text(i) != y.text(j) : x.number(i) != y.number(j)) return false;
  }
  return true;
}

// Ends a chain and marks an empty bucket; no row number reaches this value.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The pairs found so far. While every left row has matched once, in order, the
// left rows are not written out: that is the common case and saves a pass.
struct Pairs {
  std::vector<std::size_t> left;
  std::vector<std::size_t> right;
  bool identity = true;

  void add(std::size_t i, std::size_t j) {
    if (identity) {
      // Holds only when i is the next left row in line. After (0,5) and (1,2), a second match
      // (1,7) fails the test: `left` is filled with 0,1 and then gets 1, giving left 0,1,1 and
      // right 5,2,7. A left row without a match that is followed by one with a match ends the
      // short form in the same way.
      if (i == right.size()) {
        right.push_back(j);
        return;
      }
      identity = false;
      left.resize(right.size());
      std::iota(left.begin(), left.end(), std::size_t{0});
    }
    left.push_back(i);
    right.push_back(j);
  }
};

// Buckets of right rows, each chain in ascending row order, with the full hash kept.
struct HashIndex {
  std::vector<std::size_t> head;
  std::vector<std::size_t> next;
  std::vector<std::uint64_t> hashes;
  std::size_t mask = 0;

  template <class HashOf, class IsNull>
  HashIndex(std::size_t rows, HashOf hash_of, IsNull is_null) {
    // At least two buckets per row, rounded up to a power of two so that `h & mask` works as a
    // remainder. 100 rows give 200, then 256 buckets and a mask of 255.
    const std::size_t buckets = std::bit_ceil(std::max<std::size_t>(2 * rows, 16));
    mask = buckets - 1;
    head.assign(buckets, kNone);
    next.assign(rows, kNone);
    hashes.resize(rows);
    // Each row is put at the front of its chain, so going backwards leaves the chains ascending;
    // the order of the joined rows depends on this. Null rows are never linked, so no lookup
    // reaches them.
    for (std::size_t j = rows; j-- > 0;) {
      if (is_null(j)) continue;
      const std::uint64_t h = hash_of(j);
      hashes[j] = h;
      std::size_t& slot = head[h & mask];
      next[j] = slot;
      slot = j;
    }
  }
};

template <class T>
std::int64_t as_number(const T& v) noexcept {
  if constexpr (std::is_same_v<T, Date>) {
    return v.days();
  } else {
    return static_cast<std::int64_t>(v);
  }
}

bool null_at(const std::vector<std::uint8_t>& validity, std::size_t i) noexcept {
  return !validity.empty() && validity[i] == 0;
}

// One integer-like key: the common case (factor numbers), kept free of per-row dispatch.
template <class L, class R>
void join_numbers(std::span<const L> lv, const std::vector<std::uint8_t>& lnull,
                  std::span<const R> rv, const std::vector<std::uint8_t>& rnull, Pairs& rows) {
  // Keys in a narrow range (factor numbers, dates) index an array directly.
  std::int64_t lo = 0, hi = -1;
  for (std::size_t j = 0; j < rv.size(); ++j) {
    if (null_at(rnull, j)) continue;
    const std::int64_t k = as_number(rv[j]);
    if (hi < lo) {
      lo = hi = k;
    } else {
      lo = std::min(lo, k);
      hi = std::max(hi, k);
    }
  }
  if (hi < lo) return;
  // Subtracted as unsigned, because the distance between a very low and a very high key can
  // overflow a signed 64-bit integer.
  const auto span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  // The limit keeps the array in proportion to the right table. With 1000 right rows and keys from
  // 5000 to 8999 the span is 3999, below 4096, so an array of 4000 heads is used; wider ranges go
  // on to the hash index.
  if (span < std::max<std::uint64_t>(4 * rv.size(), 4096)) {
    std::vector<std::size_t> head(span + 1, kNone);
    std::vector<std::size_t> next(rv.size(), kNone);
    for (std::size_t j = rv.size(); j-- > 0;) {
      if (null_at(rnull, j)) continue;
      std::size_t& slot =
          head[static_cast<std::uint64_t>(as_number(rv[j])) - static_cast<std::uint64_t>(lo)];
      next[j] = slot;
      slot = j;
    }
    for (std::size_t i = 0; i < lv.size(); ++i) {
      if (null_at(lnull, i)) continue;
      const auto offset =
          static_cast<std::uint64_t>(as_number(lv[i])) - static_cast<std::uint64_t>(lo);
      // One test covers both ends: with lo = 100, a left key of 99 wraps round to a huge unsigned
      // offset and is skipped just like one above hi.
      if (offset > span) continue;
      for (std::size_t j = head[offset]; j != kNone; j = next[j]) rows.add(i, j);
    }
    return;
  }
  const HashIndex index(
      rv.size(), [&](std::size_t j) { return mix(static_cast<std::uint64_t>(as_number(rv[j]))); },
      [&](std::size_t j) { return null_at(rnull, j); });
  for (std::size_t i = 0; i < lv.size(); ++i) {
    if (null_at(lnull, i)) continue;
    const std::int64_t key = as_number(lv[i]);
    const std::uint64_t h = mix(static_cast<std::uint64_t>(key));
    for (std::size_t j = index.head[h & index.mask]; j != kNone; j = index.next[j]) {
      // A bucket may hold several different keys, so the key itself decides; comparing stored
      // hashes first would save nothing for plain integers.
      if (as_number(rv[j]) == key) rows.add(i, j);
    }
  }
}

// Fixes the right column's element type once, outside the row loops. The default branch takes
// Int64 and DateTime, which are both stored as 64-bit integers.
template <class L>
void join_numbers_left(std::span<const L> lv, const Column& l, const Column& r, Pairs& rows) {
  switch (r.dtype()) {
    case DataType::Int32:
      return join_numbers(lv, l.validity(), r.values<std::int32_t>(), r.validity(), rows);
    case DataType::Date:
      return join_numbers(lv, l.validity(), r.values<Date>(), r.validity(), rows);
    case DataType::Bool:
      return join_numbers(lv, l.validity(), r.values<std::uint8_t>(), r.validity(), rows);
    default:
      return join_numbers(lv, l.validity(), r.values<std::int64_t>(), r.validity(), rows);
  }
}

void join_one_number(const Column& l, const Column& r, Pairs& rows) {
  switch (l.dtype()) {
    case DataType::Int32:
      return join_numbers_left(l.values<std::int32_t>(), l, r, rows);
    case DataType::Date:
      return join_numbers_left(l.values<Date>(), l, r, rows);
    case DataType::Bool:
      return join_numbers_left(l.values<std::uint8_t>(), l, r, rows);
    default:
      return join_numbers_left(l.values<std::int64_t>(), l, r, rows);
  }
}

void join_general(const Table& left, const Table& right, std::span<const std::string> keys,
                  Pairs& rows) {
  const Keys lk(left, keys);
  const Keys rk(right, keys);
  const HashIndex index(
      right.num_rows(), [&](std::size_t j) { return rk.hash(j); },
      [&](std::size_t j) { return rk.has_null(j); });
  const std::size_t n_left = left.num_rows();
  for (std::size_t i = 0; i < n_left; ++i) {
    if (lk.has_null(i)) continue;
    const std::uint64_t h = lk.hash(i);
    for (std::size_t j = index.head[h & index.mask]; j != kNone; j = index.next[j]) {
      // The stored hash rules out most strangers in the bucket cheaply; equal hashes can still
      // come from different keys, so the keys are compared too.
      if (index.hashes[j] == h && keys_equal(lk, i, rk, j)) {
        rows.add(i, j);
      }
    }
  }
}

// Every key is checked before any row is read, so a mismatch in the last key fails as early as one
// in the first. The left table's size is only a first guess for the number of pairs; rows with
// several matches make the list grow.
Pairs find_pairs(const Table& left, const Table& right, std::span<const std::string> keys) {
  if (keys.empty()) throw ValueError("a join needs at least one key column");
  for (const auto& name : keys) {
    const Column& l = left.column(name);
    const Column& r = right.column(name);
    if (key_kind(l) != key_kind(r)) {
      throw TypeError("cannot join on column " + quote_text(name) + ": " + l.type().to_string() +
                      " on the left, " + r.type().to_string() + " on the right");
    }
  }
  Pairs rows;
  rows.right.reserve(left.num_rows());
  const Column& first = left.column(keys[0]);
  if (keys.size() == 1 && key_kind(first) != KeyKind::Text) {
    join_one_number(first, right.column(keys[0]), rows);
  } else {
    join_general(left, right, keys, rows);
  }
  return rows;
}

}  // namespace

JoinRows inner_join_rows(const Table& left, const Table& right, std::span<const std::string> keys) {
  Pairs pairs = find_pairs(left, right, keys);
  // Callers get both lists written out, so the left rows that Pairs left implicit are filled in as
  // 0, 1, 2 and so on.
  if (pairs.identity) {
    pairs.left.resize(pairs.right.size());
    std::iota(pairs.left.begin(), pairs.left.end(), std::size_t{0});
  }
  return JoinRows{std::move(pairs.left), std::move(pairs.right)};
}

namespace {

template <class Left>
Table join_into(Left&& left, const Table& right, std::span<const std::string> keys) {
  const Pairs rows = find_pairs(left, right, keys);
  // The short form alone is not enough: left rows at the end may have found no match. Only with as
  // many pairs as left rows is the left side taken over whole.
  const bool all = rows.identity && rows.right.size() == left.num_rows();
  // Copied before the columns may be moved out of `left`, since a moved-from column can no longer
  // be relied on for its name.
  std::vector<std::string> left_names = left.column_names();

  std::vector<Column> columns;
  columns.reserve(left.num_columns() + right.num_columns());
  for (std::size_t c = 0; c < left.num_columns(); ++c) {
    if (all) {
      // Left is const for a borrowed table, whose columns are copied, and non-const for one that
      // was given up, whose columns can be moved. Moving is possible here because `rows` holds row
      // numbers only, not views of the columns.
      if constexpr (std::is_const_v<std::remove_reference_t<Left>>) {
        columns.push_back(left.column(c));
      } else {
        columns.push_back(std::move(left.column(c)));
      }
    } else if (rows.identity) {
      // The matched left rows are exactly the first ones, so a contiguous copy does the work of
      // take() without a list of rows.
      columns.push_back(left.column(c).slice(0, rows.right.size()));
    } else {
      columns.push_back(left.column(c).take(rows.left));
    }
  }
  for (const Column& c : right.columns()) {
    bool is_key = false;
    // Key columns of the right table are dropped: in each joined row they equal the left one's.
    for (const auto& k : keys) is_key = is_key || k == c.name();
    if (is_key) continue;
    // Renaming is done on the taken copy, which leaves the right table as it was.
    Column taken = c.take(rows.right);
    for (const auto& name : left_names) {
      if (name == c.name()) {
        taken.set_name(c.name() + kJoinSuffix);
        break;
      }
    }
    columns.push_back(std::move(taken));
  }
  return Table(std::move(columns));
}

}  // namespace

Table inner_join(const Table& left, const Table& right, std::span<const std::string> keys) {
  return join_into(left, right, keys);
}

Table inner_join(Table&& left, const Table& right, std::span<const std::string> keys) {
  Table taken = std::move(left);
  // `taken` is a named, non-const table, so join_into may move its columns out. The caller's table
  // is given up in any case, even when the rows have to be copied or the keys are refused.
  return join_into(taken, right, keys);
}

}  // namespace velmora
