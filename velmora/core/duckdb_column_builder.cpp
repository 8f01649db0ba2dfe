/*
 * Turns DuckDB result vectors into columns, one builder per column. Presizing comes first: it sets
 * the row count and sizes the value vector, or the row lengths for text. Chunks then arrive as
 * consecutive or as listed rows and share one copy routine, which converts fixed-width values
 * straight into place and stages text bytes in blocks. Finishing stitches staged text into one
 * buffer with offsets, part of which can be done early. Mutexes cover the lists of blocks, stages
 * and zone converters; row slots are written without a lock, so concurrent chunks must cover
 * different rows.
 */
#include "velmora/core/duckdb_column_builder.hpp"

#include <duckdb.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "velmora/core/duckdb_infinity.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/core/huge_pages.hpp"
#include "velmora/core/in_parallel.hpp"
#include "velmora/core/text.hpp"
#include "velmora/core/zone_converter.hpp"

namespace velmora::frame::detail {

// DATE vectors are read through a Date pointer and copied with memcpy, so the class may hold
// nothing but the day count.
static_assert(sizeof(Date) == sizeof(std::int32_t) && std::is_trivially_copyable_v<Date>,
              "Date must share DuckDB's DATE layout");
static_assert(sizeof(bool) == sizeof(std::uint8_t), "DuckDB's BOOLEAN is one byte");

namespace {

// Powers of ten as doubles; the literals are correctly rounded by the compiler.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                             1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
                             1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
                             1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38};

// Decimal text of an unsigned integer, for 128-bit values too, which std::to_string does not take.
template <class U>
std::string integer_text(U value) {
  // Unsigned magnitude, then the sign.
  char digits[48];
  char* end = digits + sizeof(digits);
  // The lowest digit comes out first, so the text is built backwards from the end of the buffer. A
  // 128-bit value has at most 39 digits, which 48 characters hold.
  char* p = end;
  // The body runs once before the test, so that 0 gives "0" and not an empty text.
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return std::string(p, end);
}

std::string hugeint_text(const duckdb_hugeint& v) {
  // The halves are joined as unsigned numbers, so the sign of the upper one cannot spill over the
  // lower: an upper half of -1 with all lower bits set gives -1.
  const __int128 value = static_cast<__int128>(static_cast<unsigned __int128>(v.upper) << 64 |
                                               static_cast<unsigned __int128>(v.lower));
  if (value >= 0) return integer_text(static_cast<unsigned __int128>(value));
  // The smallest 128-bit value has no positive counterpart, so one is added before negating and
  // again afterwards as unsigned. For -5 that is -(-4) + 1 = 5.
  std::string text = integer_text(static_cast<unsigned __int128>(-(value + 1)) + 1);
  text.insert(text.begin(), '-');
  return text;
}

std::string uhugeint_text(const duckdb_uhugeint& v) {
  return integer_text(static_cast<unsigned __int128>(v.upper) << 64 | v.lower);
}

double hugeint_double(const duckdb_hugeint& v) {
  const __int128 value = static_cast<__int128>(static_cast<unsigned __int128>(v.upper) << 64 |
                                               static_cast<unsigned __int128>(v.lower));
  return static_cast<double>(value);
}

// Text of up to 12 bytes lies inside the duckdb_string_t itself, longer text behind its pointer.
// The view of a short text thus points into `s`, which must be the vector's own element and not a
// temporary copy.
std::string_view string_view_of(const duckdb_string_t& s) {
  const std::uint32_t length = s.value.inlined.length;
  return {length <= 12 ? s.value.inlined.inlined : s.value.pointer.ptr, length};
}

[[noreturn]] void does_not_fit(const ColumnPlan& plan, std::string value) {
  throw ValueError("value " + value + " of column " + quote_text(plan.name) + " (" + plan.sql_type +
                   ") does not fit " + plan.type.to_string());
}

// Calls f(values) with the storage vector of a column that is not text.
template <class F>
void with_values(Column& column, F&& f) {
  switch (column.dtype()) {
    case DataType::Bool:
      return f(column.mutable_values<std::uint8_t>());
    case DataType::Int32:
      return f(column.mutable_values<std::int32_t>());
    case DataType::Int64:
    case DataType::DateTime:
      return f(column.mutable_values<std::int64_t>());
    case DataType::Float32:
      return f(column.mutable_values<float>());
    case DataType::Float64:
      return f(column.mutable_values<double>());
    case DataType::Date:
      return f(column.mutable_values<Date>());
    // Text has no value vector here, so f is not called; with_buffer deals with text before it
    // comes this far.
    case DataType::String:
      break;
  }
}

// Maps a row of the chunk to a row of the column. The type itself also matters: copy and
// stage_texts test for it at compile time to choose a block copy and running ends.
struct Contiguous {
  std::size_t offset;
  std::size_t operator()(std::size_t i) const noexcept { return offset + i; }
};

// Borrows the caller's row list, which has to live until the copy returns. Staged text is stitched
// later and therefore keeps its own copy of the list.
struct Scattered {
  const std::int64_t* rows;
  std::size_t operator()(std::size_t i) const noexcept { return static_cast<std::size_t>(rows[i]); }
};

}  // namespace

// The column is built from `plan_`, as the parameter has been moved from by then; this needs
// `plan_` to be declared before `column_`.
ColumnBuilder::ColumnBuilder(ColumnPlan plan)
    : plan_(std::move(plan)), column_(plan_.name, plan_.type) {}

ColumnBuilder::~ColumnBuilder() = default;

// Validity is made at the first null, with every row valid, so an empty vector tells finish that
// there were no nulls. Threads meeting their first nulls together wait in call_once until it has
// its size; after that they write the entries of their own rows.
void ColumnBuilder::mark_null(std::size_t row) {
  std::call_once(validity_made_, [this] { validity_.assign(rows_, 1); });
  validity_[row] = 0;
}

// Takes a chunk whose rows follow each other from `offset`. The bound is checked before the copy,
// so a chunk that is too long changes nothing.
void ColumnBuilder::write(_duckdb_vector* vector, std::size_t count, std::size_t offset) {
  if (offset + count > rows_) {
    throw RuntimeError("DuckDB returned more rows than announced for column " +
                       quote_text(plan_.name));
  }
  copy(vector, count, Contiguous{offset});
}

// Takes a chunk whose i-th value belongs to row `rows[i]`. The whole list is checked before the
// first write, so a bad row leaves the column untouched. A row must not be listed twice, since the
// text stitching keeps one length per row.
void ColumnBuilder::scatter(_duckdb_vector* vector, std::size_t count, const std::int64_t* rows) {
  for (std::size_t i = 0; i < count; ++i) {
    if (rows[i] < 0 || static_cast<std::size_t>(rows[i]) >= rows_) {
      throw RuntimeError("DuckDB returned row " + std::to_string(rows[i]) + " of column " +
                         quote_text(plan_.name) + ", which has " + std::to_string(rows_));
    }
  }
  copy(vector, count, Scattered{rows});
}

// Marks the nulls first, then lets the plan's source type choose how the values travel: a plain
// copy, a conversion per cell, or staging for text.
template <class Place>
void ColumnBuilder::copy(_duckdb_vector* vector, std::size_t count, Place place) {
  const void* data = duckdb_vector_get_data(vector);
  const std::uint64_t* mask = duckdb_vector_get_validity(vector);
  bool any_null = false;
  if (mask != nullptr) {
    for (std::size_t w = 0; w * 64 < count; ++w) {
      std::uint64_t word = mask[w];
      const std::size_t bits = std::min<std::size_t>(64, count - w * 64);
      // Bits past the chunk are set to valid, so they neither count as nulls nor lead to rows
      // outside it. For 70 rows the second word has 6 bits in use and bits 6 to 63 are set. A full
      // word skips this, as shifting by 64 is undefined.
      if (bits < 64) word |= ~std::uint64_t{0} << bits;
      // A word of ones stands for 64 valid rows, passed without looking at single bits.
      if (word == ~std::uint64_t{0}) continue;
      any_null = true;
      for (std::size_t b = 0; b < bits; ++b) {
        if (((word >> b) & 1) == 0) mark_null(place(w * 64 + b));
      }
    }
  }
  // The mask may be null, so it is read only once a null has been found. Row 70 is bit 6 of word
  // 1.
  auto valid = [mask, any_null](std::size_t i) {
    return !any_null || ((mask[i >> 6] >> (i & 63)) & 1) != 0;
  };

  // Same layout: a block copy when the rows are contiguous, then nulls reset.
  auto same = [&](auto* out_values, const auto* in) {
    using T = std::remove_pointer_t<decltype(out_values)>;
    // An empty chunk leaves before memcpy, which wants valid pointers even for zero bytes.
    if (count == 0) return;
    if constexpr (std::is_same_v<Place, Contiguous>) {
      std::memcpy(out_values + place(0), in, count * sizeof(T));
      if (any_null) {
        for (std::size_t i = 0; i < count; ++i) {
          if (!valid(i)) out_values[place(i)] = T{};
        }
      }
    } else {
      for (std::size_t i = 0; i < count; ++i) out_values[place(i)] = valid(i) ? in[i] : T{};
    }
  };
  // Converting: null rows keep the value the presized column holds.
  auto convert = [&](auto* out_values, const auto* in, auto&& f) {
    // The conversion sees valid cells only: whatever DuckDB left in a null cell must not raise a
    // "does not fit" error.
    for (std::size_t i = 0; i < count; ++i) {
      if (valid(i)) out_values[place(i)] = f(in[i]);
    }
  };
  auto micros_from = [&](const std::int64_t* in, std::int64_t factor) {
    convert(column_.mutable_values<std::int64_t>().data(), in, [&](std::int64_t v) {
      std::int64_t out = 0;
      // The infinities are markers, not counts, so they pass unscaled; multiplying would turn them
      // into some other time or an overflow.
      if (v == kInfinity || v == -kInfinity) return v;
      // In microseconds 64 bits reach up to 9223372036854 whole seconds; one second more throws
      // with the original value in the message.
      if (__builtin_mul_overflow(v, factor, &out)) does_not_fit(plan_, std::to_string(v));
      return out;
    });
  };

  switch (plan_.source) {
    case Source::Bool:
      return same(column_.mutable_values<std::uint8_t>().data(),
                  static_cast<const std::uint8_t*>(data));
    case Source::Int8:
      return convert(column_.mutable_values<std::int32_t>().data(),
                     static_cast<const std::int8_t*>(data),
                     [](std::int8_t v) { return std::int32_t{v}; });
    case Source::Int16:
      return convert(column_.mutable_values<std::int32_t>().data(),
                     static_cast<const std::int16_t*>(data),
                     [](std::int16_t v) { return std::int32_t{v}; });
    case Source::Int32:
      return same(column_.mutable_values<std::int32_t>().data(),
                  static_cast<const std::int32_t*>(data));
    case Source::UInt8:
      return convert(column_.mutable_values<std::int32_t>().data(),
                     static_cast<const std::uint8_t*>(data),
                     [](std::uint8_t v) { return std::int32_t{v}; });
    case Source::UInt16:
      return convert(column_.mutable_values<std::int32_t>().data(),
                     static_cast<const std::uint16_t*>(data),
                     [](std::uint16_t v) { return std::int32_t{v}; });
    // Widened to 64 bits, because values above 2147483647 do not fit an Int32 column.
    case Source::UInt32:
      return convert(column_.mutable_values<std::int64_t>().data(),
                     static_cast<const std::uint32_t*>(data),
                     [](std::uint32_t v) { return std::int64_t{v}; });
    case Source::Int64:
      return same(column_.mutable_values<std::int64_t>().data(),
                  static_cast<const std::int64_t*>(data));
    case Source::UInt64:
      return convert(column_.mutable_values<std::int64_t>().data(),
                     static_cast<const std::uint64_t*>(data), [&](std::uint64_t v) {
                       // 9223372036854775807 is still stored; the next value up throws instead of
                       // wrapping to a negative number.
                       if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                         does_not_fit(plan_, std::to_string(v));
                       return static_cast<std::int64_t>(v);
                     });
    case Source::Float:
      return same(column_.mutable_values<float>().data(), static_cast<const float*>(data));
    case Source::Double:
      return same(column_.mutable_values<double>().data(), static_cast<const double*>(data));
    // The cell is an integer that counts units of the last decimal place: 1234 at scale 2 becomes
    // 12.34. The scale indexes the table of powers and must lie in 0 to 38. Powers up to 1e22 are
    // exact doubles, so here the division is the one step that rounds.
    case Source::Decimal16: {
      const double divisor = kPow10[plan_.scale];
      return convert(column_.mutable_values<double>().data(),
                     static_cast<const std::int16_t*>(data),
                     [divisor](std::int16_t v) { return v / divisor; });
    }
    case Source::Decimal32: {
      const double divisor = kPow10[plan_.scale];
      return convert(column_.mutable_values<double>().data(),
                     static_cast<const std::int32_t*>(data),
                     [divisor](std::int32_t v) { return v / divisor; });
    }
    // Magnitudes above 2^53 may already round on the way to double, before the division rounds
    // again.
    case Source::Decimal64: {
      const double divisor = kPow10[plan_.scale];
      return convert(column_.mutable_values<double>().data(),
                     static_cast<const std::int64_t*>(data),
                     [divisor](std::int64_t v) { return static_cast<double>(v) / divisor; });
    }
    case Source::Decimal128: {
      const double divisor = kPow10[plan_.scale];
      return convert(column_.mutable_values<double>().data(),
                     static_cast<const duckdb_hugeint*>(data),
                     [divisor](const duckdb_hugeint& v) { return hugeint_double(v) / divisor; });
    }
    case Source::HugeInt:
    case Source::UHugeInt: {
      // stage_texts asks for each valid cell twice, first for its size and then for its bytes, and
      // gets views. The strings are therefore made once and kept here until it returns.
      std::vector<std::string> texts(count);
      for (std::size_t i = 0; i < count; ++i) {
        if (!valid(i)) continue;
        texts[i] = plan_.source == Source::HugeInt
                       ? hugeint_text(static_cast<const duckdb_hugeint*>(data)[i])
                       : uhugeint_text(static_cast<const duckdb_uhugeint*>(data)[i]);
      }
      return stage_texts(count, place, valid,
                         [&](std::size_t i) -> std::string_view { return texts[i]; });
    }
    case Source::Varchar: {
      const auto* in = static_cast<const duckdb_string_t*>(data);
      return stage_texts(count, place, valid,
                         [in](std::size_t i) { return string_view_of(in[i]); });
    }
    case Source::Enum8:
    case Source::Enum16:
    case Source::Enum32: {
      const auto& dictionary = plan_.dictionary;
      return stage_texts(count, place, valid, [&](std::size_t i) -> std::string_view {
        std::uint32_t index = 0;
        if (plan_.source == Source::Enum8)
          index = static_cast<const std::uint8_t*>(data)[i];
        else if (plan_.source == Source::Enum16)
          index = static_cast<const std::uint16_t*>(data)[i];
        else
          index = static_cast<const std::uint32_t*>(data)[i];
        // The views handed out point into the plan's dictionary; an index past its end is refused
        // before it is used.
        if (index >= dictionary.size()) does_not_fit(plan_, std::to_string(index));
        return dictionary[index];
      });
    }
    case Source::Date:
      return same(column_.mutable_values<Date>().data(), static_cast<const Date*>(data));
    case Source::TimestampSeconds:
      return micros_from(static_cast<const std::int64_t*>(data), kMicrosPerSecond);
    case Source::TimestampMillis:
      return micros_from(static_cast<const std::int64_t*>(data), 1000);
    case Source::TimestampMicros:
      return same(column_.mutable_values<std::int64_t>().data(),
                  static_cast<const std::int64_t*>(data));
    case Source::TimestampNanos:
      return convert(column_.mutable_values<std::int64_t>().data(),
                     static_cast<const std::int64_t*>(data), [](std::int64_t v) {
                       if (v == kInfinity || v == -kInfinity) return v;
                       // Flooring keeps times in order across 1970: -1 ns becomes -1 µs, where
                       // plain division would give 0.
                       return floor_div(v, 1000);
                     });
    case Source::TimestampTz: {
      std::int64_t* out = column_.mutable_values<std::int64_t>().data();
      const auto* in = static_cast<const std::int64_t*>(data);
      // In UTC the wall clock and the instant are the same number, so the cells are copied as they
      // are.
      if (plan_.type.zone == "UTC") return same(out, in);
      // A converter per worker, kept between chunks with what it has learnt of the zone.
      std::unique_ptr<ZoneConverter> zone;
      {
        // The lock covers taking a converter from the list, not using it: meanwhile it belongs to
        // this call alone. If a cell throws, the converter is dropped and not put back.
        std::lock_guard lock(zones_mutex_);
        if (!zones_.empty()) {
          zone = std::move(zones_.back());
          zones_.pop_back();
        }
      }
      if (!zone) zone = std::make_unique<ZoneConverter>(plan_.type.zone);
      // A chunk nearly always lies within one period of the zone: one offset for all.
      std::optional<std::int64_t> offset;
      // One null rules the shortcut out, as the leftover value in its cell could stretch the range
      // from lowest to highest.
      if (!any_null && count > 0) {
        std::int64_t lo = in[0], hi = in[0];
        for (std::size_t i = 1; i < count; ++i) {
          lo = std::min(lo, in[i]);
          hi = std::max(hi, in[i]);
        }
        try {
          // An infinite cell must keep its marker and not be shifted, so a chunk with one goes
          // cell by cell. The same happens when the zone gives no single offset for the range.
          if (lo != -kInfinity && hi != kInfinity) offset = zone->offset_over(lo, hi);
        } catch (const ValueError&) {
          // a time out of range: the cell by cell path names the first
        }
      }
      if (offset) {
        // With an offset of one hour, instant 0 is stored as 3600000000, which reads as 01:00 on
        // that day.
        for (std::size_t i = 0; i < count; ++i) out[place(i)] = in[i] + *offset;
      } else {
        convert(out, in, [&zone](std::int64_t v) {
          if (v == kInfinity || v == -kInfinity) return v;
          return zone->to_wall(v);
        });
      }
      std::lock_guard lock(zones_mutex_);
      zones_.push_back(std::move(zone));
      return;
    }
    case Source::Text:
      throw TypeError("column " + quote_text(plan_.name) + " of type " + plan_.sql_type +
                      " must be cast to text before it is read");
  }
}

// Hands out a block with room for `bytes` and its index. The index leaves the spare list, so no
// other thread writes to the block until stage_texts offers it again. The reference survives
// growth of `blocks_`, which holds pointers to the blocks.
ByteBuffer& ColumnBuilder::take_block(std::size_t bytes, std::size_t& index) {
  // Large enough that a read keeps few of them, small enough that a short
  // text column wastes little.
  constexpr std::size_t kBlockBytes = std::size_t{4} << 20;
  std::lock_guard lock(stages_mutex_);
  // Searched from the back, so the block offered last is tried first.
  for (std::size_t k = spare_.size(); k-- > 0;) {
    const ByteBuffer& block = *blocks_[spare_[k]];
    if (block.capacity() - block.size() >= bytes) {
      index = spare_[k];
      spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(k));
      return *blocks_[index];
    }
  }
  auto block = std::make_unique<ByteBuffer>();
  // The room is reserved at once, because the caller writes through a raw pointer. A chunk with
  // more than 4 MiB of text gets a block of its own size.
  block->reserve(std::max(bytes, kBlockBytes));
  blocks_.push_back(std::move(block));
  index = blocks_.size() - 1;
  return *blocks_.back();
}

// Copies the texts of one chunk into a block and records where they went; their place in the
// column is settled later by the stitching. The first pass adds up the sizes so that one block can
// take the whole chunk, hence `cell` must give the same text in both passes.
template <class Place, class Valid, class Cell>
void ColumnBuilder::stage_texts(std::size_t count, Place place, Valid valid, Cell cell) {
  if (count == 0) return;
  Stage stage;
  stage.count = count;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (valid(i)) bytes += cell(i).size();
  }
  ByteBuffer& block = take_block(bytes, stage.block);
  stage.offset = block.size();
  stage.size = bytes;
  // The bytes go past the block's current size but within its reserved capacity. The resize below
  // makes them part of the block and has to leave them as written.
  char* out = block.data() + stage.offset;
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t length = 0;
    if (valid(i)) {
      const std::string_view text = cell(i);
      length = text.size();
      // An empty text may come with a null pointer, which memcpy must not be given.
      if (length != 0) std::memcpy(out + end, text.data(), length);
    }
    end += length;
    // Consecutive rows keep where each ends within the chunk, scattered ones
    // their length.
    if constexpr (std::is_same_v<Place, Contiguous>) {
      // Slot r + 1 belongs to row r. Cells "ab", null and "cde" at rows 10 to 12 put 2, 2 and 5
      // into slots 11 to 13; the scattered branch would store 2, 0 and 3.
      lengths_[place(i) + 1] = end;
    } else {
      lengths_[place(i) + 1] = length;
    }
  }
  block.resize(stage.offset + bytes);  // within its capacity: the block stays put
  if constexpr (std::is_same_v<Place, Contiguous>) {
    stage.first = place(0);
  } else {
    // The caller's list may be gone when the texts are stitched, so the stage keeps a copy.
    stage.rows.assign(place.rows, place.rows + count);
  }
  // The block is offered again only now that its size is final. Under the lock the last stage is
  // still this one, so its block index can be read back after the move.
  std::lock_guard lock(stages_mutex_);
  stages_.push_back(std::move(stage));
  // A block with little room left is not offered again.
  if (block.capacity() - block.size() >= 4096) spare_.push_back(stages_.back().block);
}

namespace {

// Fresh buffers from this size on are written on several threads at once
// and ask for huge pages: a fresh page costs far more on its first touch than
// the write into it, and one thread touching hundreds of megabytes would be
// most of a read. The pass that writes them makes their pages: touching them
// in a pass of its own first costs more than it saves.
constexpr std::size_t kLargeBuffers = std::size_t{64} << 20;

// The memory of one reserved vector, noted while its element type is known, so that the page
// advice can wait until the total size is.
struct Region {
  char* begin;
  std::size_t bytes;
};

}  // namespace

// Moves the text of rows below `end` into the final buffer while later rows may still be coming
// in. Those rows must have been written by then: a gap becomes empty text and counts as placed.
// `end` may not exceed the row count. `placed_` and `placed_rows_` are used without the lock, so
// calls must not overlap each other.
void ColumnBuilder::place_rows_before(std::size_t end) {
  if (plan_.type.id != DataType::String || end <= placed_rows_ || lengths_.size() != rows_ + 1) {
    return;
  }
  // The chunks of the rows asked for, and where their bytes are: a block's
  // bytes do not move, but the list of blocks grows as other rows come in.
  std::vector<Stage> run;
  std::vector<const char*> sources;
  {
    std::lock_guard lock(stages_mutex_);
    const auto in_range = [&](const Stage& s) { return s.first < end; };
    for (const Stage& s : stages_) {
      // A stage is placed whole or not at all. With `end` at 3000, a chunk of rows 2048 to 4095
      // crosses it, and the call returns with nothing changed. Scattered chunks and chunks below
      // the rows already placed stop it too.
      if (in_range(s) && (!s.rows.empty() || s.first < placed_rows_ || s.first + s.count > end)) {
        return;
      }
    }
    // Stages still waiting move to the front and the ones to place to the back, from where they
    // leave the list. The final stitching will not find them and so cannot shift their ends a
    // second time.
    const auto split = std::stable_partition(stages_.begin(), stages_.end(),
                                             [&](const Stage& s) { return !in_range(s); });
    run.assign(std::make_move_iterator(split), std::make_move_iterator(stages_.end()));
    stages_.erase(split, stages_.end());
    std::sort(run.begin(), run.end(),
              [](const Stage& a, const Stage& b) { return a.first < b.first; });
    sources.reserve(run.size());
    for (const Stage& s : run) sources.push_back(blocks_[s.block]->data() + s.offset);
  }
  std::uint64_t bytes = 0;
  for (const Stage& s : run) bytes += s.size;
  std::uint64_t total = placed_.size();
  // Only the first range makes an estimate. If its 1000 rows out of 100000 hold 20000 bytes,
  // 2100000 bytes are reserved.
  if (placed_rows_ == 0 && end < rows_) {
    // Room for all rows at the rate of these ones, so that later ranges
    // rarely move the buffer; capped (512 GiB) so that a wild estimate from a
    // short first range stays a size, which the reserve may then refuse.
    const double estimate = std::min(
        static_cast<double>(bytes) * static_cast<double>(rows_) / static_cast<double>(end) * 1.05,
        0x1p39);
    try {
      placed_.reserve(static_cast<std::size_t>(estimate));
      if (placed_.capacity() >= kLargeBuffers)
        advise_huge_pages(placed_.data(), placed_.capacity());
    } catch (const std::bad_alloc&) {
      // Only an estimate: the buffer grows as the rows come instead.
    }
  }
  placed_.resize(total + bytes);
  std::uint64_t* offsets = lengths_.data();
  std::size_t next_row = placed_rows_;
  for (std::size_t k = 0; k < run.size(); ++k) {
    const Stage& stage = run[k];
    // Rows that no chunk covers end where the text before them ends, which makes them empty.
    for (; next_row < stage.first; ++next_row) offsets[next_row + 1] = total;
    if (stage.size != 0) std::memcpy(placed_.data() + total, sources[k], stage.size);
    std::uint64_t* ends = offsets + stage.first + 1;
    // Ends within the chunk become offsets into the whole buffer: with 100 bytes before it, 2, 2
    // and 5 turn into 102, 102 and 105.
    for (std::size_t i = 0; i < stage.count; ++i) ends[i] += total;
    total += stage.size;
    next_row = stage.first + stage.count;
  }
  for (; next_row < end; ++next_row) offsets[next_row + 1] = total;
  placed_rows_ = end;
}

// The three lists go together: stages and spare entries are indexes into the blocks and mean
// nothing without them.
void ColumnBuilder::release_staging() noexcept {
  stages_.clear();
  blocks_.clear();
  spare_.clear();
}

// Builds the final bytes and offsets. It reads the stages without the lock, so the writers must
// have finished. Text placed early is reused where possible; listed rows take the scattered path.
TextStorage ColumnBuilder::stitch_texts() {
  const std::size_t rows = rows_;
  std::vector<std::uint64_t>& offsets = lengths_;
  if (offsets.size() != rows + 1) offsets.assign(rows + 1, 0);
  // Row r lies between slots r and r + 1. Chunks fill the slots from 1 on, so the start of row 0
  // is set here.
  offsets[0] = 0;
  const bool scattered =
      std::any_of(stages_.begin(), stages_.end(), [](const Stage& s) { return !s.rows.empty(); });
  if (placed_rows_ > 0) {
    if (!scattered) {
      place_rows_before(rows);
      // True as well when the rows had all been placed before. Then the buffer is handed over
      // without another copy; otherwise the general path below takes over.
      if (placed_rows_ == rows) {
        release_staging();
        return TextStorage(std::move(placed_), std::move(offsets));
      }
    }
    // The rows placed are one run of their own for the stitching below.
    Stage placed;
    // The run starts at row 0 and its ends already count from byte 0, which is the form of any
    // other run.
    placed.first = 0;
    placed.count = placed_rows_;
    // Read before the push_back, when the size is still the index the new block will get.
    placed.block = blocks_.size();
    placed.size = placed_.size();
    blocks_.push_back(std::make_unique<ByteBuffer>(std::move(placed_)));
    stages_.push_back(std::move(placed));
    placed_rows_ = 0;
  }
  if (scattered) return stitch_scattered();
  // Runs of rows in row order: each run's bytes start where the one before
  // ends. Rows no run covers are empty.
  std::sort(stages_.begin(), stages_.end(),
            [](const Stage& a, const Stage& b) { return a.first < b.first; });
  // Where each run's bytes begin: runs of 5, 7 and 4 bytes start at 0, 5 and 12, with 16 in total.
  std::vector<std::uint64_t> starts(stages_.size());
  std::uint64_t total = 0;
  std::size_t next_row = 0;
  for (std::size_t k = 0; k < stages_.size(); ++k) {
    const Stage& stage = stages_[k];
    for (; next_row < stage.first; ++next_row) offsets[next_row + 1] = total;
    starts[k] = total;
    total += stage.size;
    next_row = stage.first + stage.count;
  }
  for (; next_row < rows; ++next_row) offsets[next_row + 1] = total;
  // The bytes, allocated once at their final size; each run lands in its
  // place and its rows' ends within it become offsets, in one pass.
  ByteBuffer bytes(total);
  if (total >= kLargeBuffers) {
    advise_huge_pages(bytes.data(), total);
  }
  // Threads draw run numbers from this counter, so each run is handled once and a long one does
  // not hold up the rest. Runs cover separate rows and bytes, so the writes need no lock.
  std::atomic<std::size_t> next{0};
  in_parallel(worker_count(total + rows * sizeof(std::uint64_t), 16 << 20), [&](std::size_t) {
    for (std::size_t k = next.fetch_add(1); k < stages_.size(); k = next.fetch_add(1)) {
      const Stage& stage = stages_[k];
      const std::uint64_t start = starts[k];
      if (stage.size != 0) {
        std::memcpy(bytes.data() + start, blocks_[stage.block]->data() + stage.offset, stage.size);
      }
      std::uint64_t* ends = offsets.data() + stage.first + 1;
      for (std::size_t i = 0; i < stage.count; ++i) ends[i] += start;
    }
  });
  release_staging();
  return TextStorage(std::move(bytes), std::move(offsets));
}

// Handles columns where some chunk listed its rows. Neighbouring rows may come from different
// chunks, so no block of bytes can be moved as a whole: everything is brought to lengths, summed
// into offsets, and copied cell by cell.
TextStorage ColumnBuilder::stitch_scattered() {
  const std::size_t rows = rows_;
  std::vector<std::uint64_t>& offsets = lengths_;
  // Runs of consecutive rows hold their ends within the run: back to lengths.
  for (const Stage& stage : stages_) {
    if (!stage.rows.empty()) continue;
    std::uint64_t* ends = offsets.data() + stage.first + 1;
    // Backwards, so that the end subtracted is still the original one: 2, 2, 5 becomes 2, 0, 3.
    // Going forwards, the last step would subtract the new 0 and leave 5. The first end is already
    // a length.
    for (std::size_t i = stage.count; i-- > 1;) ends[i] -= ends[i - 1];
  }
  // Lengths into offsets: a sum per range of rows, then each range from its start.
  const std::size_t parts = worker_count(rows, 1 << 20);
  std::vector<std::uint64_t> sums(parts + 1, 0);
  in_parallel(parts, [&](std::size_t part) {
    std::uint64_t sum = 0;
    // These bounds leave no gap or overlap: 10 rows in 3 parts give 0 to 2, 3 to 5 and 6 to 9.
    for (std::size_t r = rows * part / parts; r < rows * (part + 1) / parts; ++r) {
      sum += offsets[r + 1];
    }
    sums[part + 1] = sum;
  });
  // Part sums of 30, 50 and 20 become starts 0, 30 and 80, and the last entry, 100, is the size of
  // the whole text.
  for (std::size_t p = 0; p < parts; ++p) sums[p + 1] += sums[p];
  in_parallel(parts, [&](std::size_t part) {
    std::uint64_t at = sums[part];
    for (std::size_t r = rows * part / parts; r < rows * (part + 1) / parts; ++r) {
      at += offsets[r + 1];
      offsets[r + 1] = at;
    }
  });
  ByteBuffer bytes(sums[parts]);
  for (const Stage& stage : stages_) {
    const char* in = blocks_[stage.block]->data() + stage.offset;
    for (std::size_t i = 0; i < stage.count; ++i) {
      // A stage's cells lie back to back in chunk order, so `in` advances by the length of each
      // row just handled. Null and empty cells have length 0 and do not move it.
      const auto r = stage.rows.empty() ? stage.first + i : static_cast<std::size_t>(stage.rows[i]);
      const std::size_t length = offsets[r + 1] - offsets[r];
      if (length != 0) std::memcpy(bytes.data() + offsets[r], in, length);
      in += length;
    }
  }
  release_staging();
  return TextStorage(std::move(bytes), std::move(offsets));
}

// Hands over the finished column and leaves the builder moved from, so it is called once, after
// the last chunk.
Column ColumnBuilder::finish() {
  if (plan_.type.id == DataType::String) {
    TextStorage cells = stitch_texts();
    return Column::from_texts(plan_.name, std::move(cells), std::move(validity_));
  }
  // No null was marked, so the column can go out as it stands. Otherwise a new one is made from
  // the moved values and the validity.
  if (validity_.empty()) return std::move(column_);
  Column out;
  with_values(column_, [&](auto& values) {
    using T = typename std::decay_t<decltype(values)>::value_type;
    out = Column::from_values<T>(plan_.name, plan_.type, std::move(values), std::move(validity_));
  });
  return out;
}

namespace {

// Calls f(values) with the vector a builder fills: its column's values, or
// its row lengths for text.
template <class F>
void with_buffer(Column& column, std::vector<std::uint64_t>& lengths, F&& f) {
  if (column.dtype() == DataType::String) return f(lengths);
  with_values(column, f);
}

}  // namespace

// Gives the builders their row count and storage; it has to run before the first chunk, since the
// row checks and raw writes rely on both. Memory is reserved for the whole set first, because the
// total decides whether huge pages and threads are used.
void presize(std::span<const std::unique_ptr<ColumnBuilder>> builders, std::size_t rows) {
  std::vector<Region> regions;
  std::size_t total = 0;
  for (const auto& builder : builders) {
    builder->rows_ = rows;
    // Text needs one slot more than there are rows, for the start of the first row.
    const std::size_t n = builder->column_.dtype() == DataType::String ? rows + 1 : rows;
    with_buffer(builder->column_, builder->lengths_, [&](auto& values) {
      using T = typename std::decay_t<decltype(values)>::value_type;
      values.clear();
      values.reserve(n);
      regions.push_back({reinterpret_cast<char*>(values.data()), values.capacity() * sizeof(T)});
      total += values.capacity() * sizeof(T);
    });
  }
  auto construct = [rows](ColumnBuilder& builder) {
    const std::size_t n = builder.column_.dtype() == DataType::String ? rows + 1 : rows;
    // The elements made here are what a null cell keeps when its column is converted cell by cell.
    with_buffer(builder.column_, builder.lengths_, [n](auto& values) { values.resize(n); });
  };
  if (total >= kLargeBuffers) {
    // The advice goes out before the first touch, while the pages are still to be made.
    for (const Region& r : regions) advise_huge_pages(r.begin, r.bytes);
    // Constructing the elements is the first touch of that memory: one
    // column per thread. Within the reserved capacity nothing allocates or
    // throws.
    in_parallel(builders.size(), [&](std::size_t b) { construct(*builders[b]); });
    return;
  }
  // Below the threshold the columns are built one after another on this thread.
  for (const auto& builder : builders) construct(*builder);
}

}  // namespace velmora::frame::detail
