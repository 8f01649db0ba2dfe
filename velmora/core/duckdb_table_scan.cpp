/*
 * Lets DuckDB queries read a Table that stays in the caller's memory. Lending a table gives it a
 * token and registers it under the connection's id; the SQL handed back carries the token, and the
 * bind callbacks use both to find the table again. One reader is a table function that delivers
 * rows in sequence, the other a family of scalar functions that fetch cells by row number. Cells
 * are converted as they are read: validity bytes become bit masks and zoned times become instants.
 * The Table and its LentTables must outlive the statements, since they work on borrowed pointers.
 */
#include "velmora/core/duckdb_table_scan.hpp"

#include <duckdb.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "velmora/core/duckdb_infinity.hpp"
#include "velmora/core/duckdb_instance.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/core/frame.hpp"
#include "velmora/core/in_parallel.hpp"
#include "velmora/core/text.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/core/zone_converter.hpp"

namespace velmora::frame::detail {

namespace {

constexpr const char* kScanFunction = "velmora_table_scan";

// Whether cells [from, to) are UTF-8 text. Their bytes are checked in one
// pass: when they are valid and no cell starts inside a character, each cell
// is valid.
bool all_utf8(const TextView& cells, std::size_t from, std::size_t to) noexcept {
  const std::uint64_t* offsets = cells.offsets();
  const std::string_view bytes(cells.bytes() + offsets[from], offsets[to] - offsets[from]);
  if (!valid_utf8(bytes)) return false;
  for (std::size_t i = from; i < to; ++i) {
    // A byte of the form 10xxxxxx continues a character, so a cell must not begin with one. If the
    // bytes C3 A9 are split over two cells, the whole is valid, but the second cell starts with
    // A9, and A9 & C0 is 80. Empty cells are skipped because their offset is the start of the next
    // cell, or the end of the bytes.
    if (offsets[i] != offsets[i + 1] &&
        (static_cast<unsigned char>(cells.bytes()[offsets[i]]) & 0xC0) == 0x80)
      return false;
  }
  return true;
}

// The same for all cells; a large column is checked by a few threads, each
// over a range of cells, before the statement that reads it can start.
bool all_utf8(const TextView& cells) {
  const std::size_t rows = cells.size();
  const std::size_t bytes = cells.offsets()[rows] + rows * sizeof(std::uint64_t);
  // The work is counted as the text bytes plus eight bytes of offset per row, so a column of many
  // tiny cells counts as large too. The second argument is 16 * 1048576 = 16777216 bytes.
  const std::size_t parts = worker_count(bytes, std::size_t{16} << 20);
  if (parts == 1) return all_utf8(cells, 0, rows);
  std::atomic<bool> valid{true};
  // Neighbouring parts share a bound, so no cell is missed or checked twice: 10 rows in 3 parts
  // give 0-3, 3-6 and 6-10. The flag is only ever set to false, so one thread cannot undo what
  // another found.
  in_parallel(parts, [&](std::size_t t) {
    if (!all_utf8(cells, rows * t / parts, rows * (t + 1) / parts)) valid = false;
  });
  return valid;
}

// The column is borrowed from the Table; the type handle is destroyed by Lent. The type is worked
// out once, when the table is lent, because for text that means reading the whole column.
struct LentColumn {
  const Column* column;
  duckdb_logical_type type;
};

}  // namespace

// What a lent table looks like to the callbacks. The registry and DuckDB's bind data point at this
// object, so its address must not change; LentTables holds it through a unique_ptr for that reason
// and to destroy the type handles once.
struct LentTables::Lent {
  const Table* table = nullptr;
  std::string label;
  std::vector<LentColumn> columns;
  ~Lent() {
    for (auto& c : columns) duckdb_destroy_logical_type(&c.type);
  }
};

namespace {

// What each connection has lent, by (connection id, token). The scan function
// finds its table here and only under its own connection's id, so a query can
// never reach a table lent to another call.
class Registry {
 public:
  static Registry& instance() {
    static Registry registry;
    return registry;
  }
  void add(std::uint64_t connection, std::int64_t token, const LentTables::Lent* lent) {
    std::lock_guard lock(mutex_);
    entries_[{connection, token}] = lent;
  }
  void remove(std::uint64_t connection, std::int64_t token) {
    std::lock_guard lock(mutex_);
    entries_.erase({connection, token});
  }
  // The pointer is used after the lock is released, so a lent table may be removed only when no
  // statement is still reading it.
  const LentTables::Lent* find(std::uint64_t connection, std::int64_t token) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({connection, token});
    return it == entries_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::uint64_t, std::int64_t>, const LentTables::Lent*> entries_;
};

// Shared by the whole process, so two tables do not get the same token even when they are lent on
// different threads.
std::atomic<std::int64_t> next_token{1};

// The progress of one scan. `zones` runs parallel to `columns`: entry j converts the j-th
// projected column, or is empty. `next_row` needs no lock because scan_init leaves DuckDB's limit
// of one thread per scan as it is, which also keeps the rows in order.
struct ScanState {
  std::size_t next_row = 0;
  std::vector<idx_t> columns;  // projected column indexes
  std::vector<std::optional<ZoneConverter>> zones;
};

void scan_bind(duckdb_bind_info info) {
  try {
    duckdb_value parameter = duckdb_bind_get_parameter(info, 0);
    const std::int64_t token = duckdb_get_int64(parameter);
    duckdb_destroy_value(&parameter);
    duckdb_client_context context = nullptr;
    duckdb_table_function_get_client_context(info, &context);
    const std::uint64_t connection = duckdb_client_context_get_connection_id(context);
    duckdb_destroy_client_context(&context);
    const LentTables::Lent* lent = Registry::instance().find(connection, token);
    if (lent == nullptr) {
      duckdb_bind_set_error(info, "velmora_table_scan: no such table lent to this connection");
      return;
    }
    // Columns are declared in table order, so the indexes DuckDB later passes to scan_init are
    // also indexes into `lent->columns`.
    for (const auto& c : lent->columns) {
      duckdb_bind_add_result_column(info, c.column->name().c_str(), c.type);
    }
    // The last argument marks the row count as exact, not an estimate.
    duckdb_bind_set_cardinality(info, lent->table->num_rows(), true);
    // No destructor is passed: LentTables owns the object.
    duckdb_bind_set_bind_data(info, const_cast<LentTables::Lent*>(lent), nullptr);
  } catch (const std::exception& e) {
    duckdb_bind_set_error(info, e.what());
  }
}

void scan_init(duckdb_init_info info) {
  try {
    const auto* lent = static_cast<const LentTables::Lent*>(duckdb_init_get_bind_data(info));
    auto state = std::make_unique<ScanState>();
    const idx_t count = duckdb_init_get_column_count(info);
    // With projection pushdown DuckDB lists just the columns the query reads, in its own order;
    // position i here is vector i of the output chunk.
    for (idx_t i = 0; i < count; ++i) {
      const idx_t index = duckdb_init_get_column_index(info, i);
      state->columns.push_back(index);
      // An index past the columns stands for the row id, which has no Column behind it.
      const Column* column = index < lent->columns.size() ? lent->columns[index].column : nullptr;
      if (column != nullptr && column->dtype() == DataType::DateTime &&
          !column->type().zone.empty())
        state->zones.emplace_back(std::in_place, column->type().zone);
      else
        state->zones.emplace_back();
    }
    // Ownership passes to DuckDB, which calls the deleter when the scan ends.
    duckdb_init_set_init_data(info, state.release(),
                              [](void* p) { delete static_cast<ScanState*>(p); });
  } catch (const std::exception& e) {
    duckdb_init_set_error(info, e.what());
  }
}

// Packs one validity byte per cell into DuckDB's mask of one bit per row, where 1 means valid. An
// empty validity array means the column has no nulls, and the vector's mask is then left alone.
void fill_validity(const Column& column, std::size_t offset, std::size_t count,
                   duckdb_vector vector) {
  const auto& validity = column.validity();
  if (validity.empty()) return;
  duckdb_vector_ensure_validity_writable(vector);
  std::uint64_t* mask = duckdb_vector_get_validity(vector);
  for (std::size_t w = 0; w * 64 < count; ++w) {
    std::uint64_t word = 0;
    const std::size_t bits = std::min<std::size_t>(64, count - w * 64);
    const std::uint8_t* v = validity.data() + offset + w * 64;
    for (std::size_t b = 0; b < bits; ++b) word |= std::uint64_t{v[b] != 0} << b;
    // The bits past the last row are set to valid. For 70 rows the second word takes 6 bits from
    // the column, and the other 58 become 1.
    if (bits < 64) word |= ~std::uint64_t{0} << bits;
    mask[w] = word;
  }
}

// Copies cells whose bytes are the same in the Table and in DuckDB's vector. T must match the
// vector's element type, since nothing here checks it.
template <class T>
void fill_same(const Column& column, std::size_t offset, std::size_t count, duckdb_vector vector) {
  if (count == 0) return;
  std::memcpy(duckdb_vector_get_data(vector), column.values<T>().data() + offset,
              count * sizeof(T));
}

// Writes `count` cells starting at row `offset` into the vector. The validity mask comes first, so
// the value loops can leave null cells unconverted or unwritten.
void fill(const Column& column, std::optional<ZoneConverter>& zone, std::size_t offset,
          std::size_t count, duckdb_vector vector) {
  fill_validity(column, offset, count, vector);
  switch (column.dtype()) {
    case DataType::Bool:
      return fill_same<std::uint8_t>(column, offset, count, vector);
    case DataType::Int32:
      return fill_same<std::int32_t>(column, offset, count, vector);
    case DataType::Int64:
      return fill_same<std::int64_t>(column, offset, count, vector);
    case DataType::Float32:
      return fill_same<float>(column, offset, count, vector);
    case DataType::Float64:
      return fill_same<double>(column, offset, count, vector);
    case DataType::Date:
      return fill_same<Date>(column, offset, count, vector);
    case DataType::DateTime: {
      // A column without a zone holds plain timestamps, which need no conversion.
      if (!zone) return fill_same<std::int64_t>(column, offset, count, vector);
      const std::int64_t* in = column.values<std::int64_t>().data() + offset;
      auto* out = static_cast<std::int64_t*>(duckdb_vector_get_data(vector));
      for (std::size_t i = 0; i < count; ++i) {
        // Null cells and the two infinity markers are copied as they are: the first are hidden by
        // the mask, and the second are not times that a zone could shift.
        if (column.is_null(offset + i) || in[i] == kInfinity || in[i] == -kInfinity) {
          out[i] = in[i];
        } else {
          out[i] = zone->to_instant(in[i]);
        }
      }
      return;
    }
    case DataType::String: {
      const TextView in = column.texts();
      for (std::size_t i = 0; i < count; ++i) {
        if (column.is_null(offset + i)) continue;
        const std::string_view text = in[offset + i];
        // DuckDB copies the bytes into the vector here, unlike string_of, which points into the
        // Table.
        duckdb_vector_assign_string_element_len(vector, i, text.data(), text.size());
      }
      return;
    }
  }
}

void scan(duckdb_function_info info, duckdb_data_chunk output) {
  try {
    const auto* lent = static_cast<const LentTables::Lent*>(duckdb_function_get_bind_data(info));
    auto* state = static_cast<ScanState*>(duckdb_function_get_init_data(info));
    const std::size_t total = lent->table->num_rows();
    // With vectors of 2048 rows, a table of 5000 is delivered as 2048, 2048 and 904 rows. The next
    // call finds 0 left, and an empty chunk tells DuckDB that the scan is over.
    const std::size_t count = std::min<std::size_t>(duckdb_vector_size(), total - state->next_row);
    for (std::size_t j = 0; j < state->columns.size(); ++j) {
      const idx_t index = state->columns[j];
      duckdb_vector vector = duckdb_data_chunk_get_vector(output, j);
      if (index >= lent->columns.size()) {
        // A row id asked for by a query that reads no column (count(*)).
        auto* out = static_cast<std::int64_t*>(duckdb_vector_get_data(vector));
        for (std::size_t i = 0; i < count; ++i)
          out[i] = static_cast<std::int64_t>(state->next_row + i);
        continue;
      }
      fill(*lent->columns[index].column, state->zones[j], state->next_row, count, vector);
    }
    duckdb_data_chunk_set_size(output, count);
    state->next_row += count;
  } catch (const std::exception& e) {
    duckdb_function_set_error(info, e.what());
  }
}

// ---- columns read by row number ----

constexpr const char* kColumnFunction = "velmora_column_";

// The DuckDB types a lent column can have; one function per type.
constexpr duckdb_type kColumnTypes[] = {
    DUCKDB_TYPE_BOOLEAN,   DUCKDB_TYPE_INTEGER,     DUCKDB_TYPE_BIGINT, DUCKDB_TYPE_FLOAT,
    DUCKDB_TYPE_DOUBLE,    DUCKDB_TYPE_VARCHAR,     DUCKDB_TYPE_BLOB,   DUCKDB_TYPE_DATE,
    DUCKDB_TYPE_TIMESTAMP, DUCKDB_TYPE_TIMESTAMP_TZ};

// The name ends in the number of the DuckDB type, for example velmora_column_5 for BIGINT.
// Registration and lend_by_row_number both build the name here, so they cannot drift apart.
std::string column_function(duckdb_type type) {
  return kColumnFunction + std::to_string(static_cast<int>(type));
}

struct ColumnBind {
  const Column* column = nullptr;
};

// Works out a constant argument while the statement is being bound. An argument that depends on a
// row cannot be folded and raises. The expression is destroyed before the error is looked at, so
// both paths release it.
std::int64_t folded_int(duckdb_client_context context, duckdb_bind_info info, idx_t index) {
  duckdb_expression expression = duckdb_scalar_function_bind_get_argument(info, index);
  duckdb_value value = nullptr;
  duckdb_error_data error = duckdb_expression_fold(context, expression, &value);
  duckdb_destroy_expression(&expression);
  if (error != nullptr) {
    duckdb_destroy_error_data(&error);
    throw RuntimeError("velmora_column: arguments must be constants");
  }
  const std::int64_t out = duckdb_get_int64(value);
  duckdb_destroy_value(&value);
  return out;
}

// Resolves the token and column index once per bind, so that read_column has nothing to look up
// for a chunk.
void column_bind(duckdb_bind_info info) {
  duckdb_client_context context = nullptr;
  duckdb_scalar_function_get_client_context(info, &context);
  try {
    const std::uint64_t connection = duckdb_client_context_get_connection_id(context);
    const std::int64_t token = folded_int(context, info, 0);
    const std::int64_t index = folded_int(context, info, 1);
    // Destroying the context also sets the pointer to null, which is how the handler below knows
    // whether it still has to do so.
    duckdb_destroy_client_context(&context);
    const LentTables::Lent* lent = Registry::instance().find(connection, token);
    // The index comes from SQL, so it is checked from both sides; the cast is made only after
    // negative values are ruled out.
    if (lent == nullptr || index < 0 || static_cast<std::size_t>(index) >= lent->columns.size()) {
      duckdb_scalar_function_bind_set_error(
          info, "velmora_column: no such column lent to this connection");
      return;
    }
    auto* bind = new ColumnBind{lent->columns[static_cast<std::size_t>(index)].column};
    duckdb_scalar_function_set_bind_data(info, bind,
                                         [](void* p) { delete static_cast<ColumnBind*>(p); });
    // DuckDB may copy a bound expression and later deletes the data of each copy, so a copy needs
    // a ColumnBind of its own. The Column behind them stays shared.
    duckdb_scalar_function_set_bind_data_copy(
        info, [](void* p) -> void* { return new ColumnBind(*static_cast<ColumnBind*>(p)); });
  } catch (const std::exception& e) {
    if (context != nullptr) duckdb_destroy_client_context(&context);
    duckdb_scalar_function_bind_set_error(info, e.what());
  }
}

// Copies the cells at the given rows, as one block when they are consecutive. It reads rows[0] and
// checks no bounds, so the caller must pass at least one row and have checked the range.
template <class T>
void gather(const T* in, const std::int64_t* rows, std::size_t count, bool contiguous, T* out) {
  if (contiguous) {
    std::memcpy(out, in + rows[0], count * sizeof(T));
  } else {
    for (std::size_t i = 0; i < count; ++i) out[i] = in[rows[i]];
  }
}

// A text cell as DuckDB's string: short ones inline, longer ones pointing
// into the Table's bytes, which outlive the statement.
duckdb_string_t string_of(std::string_view text) {
  duckdb_string_t s;
  // DuckDB's string holds its length in 32 bits; a longer cell would be cut without notice.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw ValueError("a text cell of " + std::to_string(text.size()) + " bytes is too long");
  }
  // DuckDB compares short strings over their whole inline space, so the bytes after the text must
  // be zero.
  std::memset(&s, 0, sizeof(s));
  s.value.inlined.length = static_cast<std::uint32_t>(text.size());
  // Up to 12 bytes fit inline. A text of 13 bytes is stored as its first 4 bytes, kept for quick
  // comparisons, and a pointer to the full text.
  if (text.size() <= sizeof(s.value.inlined.inlined)) {
    if (!text.empty()) std::memcpy(s.value.inlined.inlined, text.data(), text.size());
  } else {
    std::memcpy(s.value.pointer.prefix, text.data(), sizeof(s.value.pointer.prefix));
    s.value.pointer.ptr = const_cast<char*>(text.data());
  }
  return s;
}

// Like fill, but for rows in any order, repeats included. The row numbers are checked first, then
// the mask is written, then the values.
void fill_by_row(const Column& column, const std::int64_t* rows, std::size_t count,
                 duckdb_vector vector) {
  if (count == 0) return;
  const std::size_t n = column.size();
  bool contiguous = rows[0] >= 0;
  // Row numbers come from the query, so all of them are checked before a cell is read. The same
  // pass finds out whether they form a run: 7, 8, 9 do, while 7, 9 or 8, 7 do not.
  for (std::size_t i = 0; i < count; ++i) {
    if (rows[i] < 0 || static_cast<std::size_t>(rows[i]) >= n) {
      throw RuntimeError("velmora_column: row " + std::to_string(rows[i]) + " out of range");
    }
    if (i > 0 && rows[i] != rows[i - 1] + 1) contiguous = false;
  }
  // The same packing as in fill_validity, except that bit b of word w is looked up through rows[w
  // * 64 + b], as the cells need not lie side by side.
  if (const auto& validity = column.validity(); !validity.empty()) {
    duckdb_vector_ensure_validity_writable(vector);
    std::uint64_t* mask = duckdb_vector_get_validity(vector);
    for (std::size_t w = 0; w * 64 < count; ++w) {
      std::uint64_t word = 0;
      const std::size_t bits = std::min<std::size_t>(64, count - w * 64);
      for (std::size_t b = 0; b < bits; ++b) {
        word |= std::uint64_t{validity[static_cast<std::size_t>(rows[w * 64 + b])] != 0} << b;
      }
      if (bits < 64) word |= ~std::uint64_t{0} << bits;
      mask[w] = word;
    }
  }
  void* out = duckdb_vector_get_data(vector);
  switch (column.dtype()) {
    case DataType::Bool:
      return gather(column.values<std::uint8_t>().data(), rows, count, contiguous,
                    static_cast<std::uint8_t*>(out));
    case DataType::Int32:
      return gather(column.values<std::int32_t>().data(), rows, count, contiguous,
                    static_cast<std::int32_t*>(out));
    case DataType::Int64:
      return gather(column.values<std::int64_t>().data(), rows, count, contiguous,
                    static_cast<std::int64_t*>(out));
    case DataType::Float32:
      return gather(column.values<float>().data(), rows, count, contiguous,
                    static_cast<float*>(out));
    case DataType::Float64:
      return gather(column.values<double>().data(), rows, count, contiguous,
                    static_cast<double*>(out));
    case DataType::Date:
      return gather(column.values<Date>().data(), rows, count, contiguous, static_cast<Date*>(out));
    case DataType::DateTime: {
      auto* times = static_cast<std::int64_t*>(out);
      // The stored times are gathered first and converted in place afterwards, so a column without
      // a zone is done after the copy.
      gather(column.values<std::int64_t>().data(), rows, count, contiguous, times);
      if (column.type().zone.empty()) return;
      // The converter is local to the call, so calls running on several DuckDB threads do not
      // share one.
      ZoneConverter zone(column.type().zone);
      for (std::size_t i = 0; i < count; ++i) {
        if (column.is_null(static_cast<std::size_t>(rows[i])) || times[i] == kInfinity ||
            times[i] == -kInfinity)
          continue;
        times[i] = zone.to_instant(times[i]);
      }
      return;
    }
    case DataType::String: {
      const TextView cells = column.texts();
      auto* strings = static_cast<duckdb_string_t*>(out);
      for (std::size_t i = 0; i < count; ++i) {
        // Null cells get a string too; the mask written above hides it.
        strings[i] = string_of(cells[static_cast<std::size_t>(rows[i])]);
      }
      return;
    }
  }
}

// Reads the row numbers from the third argument; the first two were used up at bind time.
// Exceptions are turned into a DuckDB error because they must not leave a C callback.
void read_column(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector output) {
  try {
    const auto* bind = static_cast<const ColumnBind*>(duckdb_scalar_function_get_bind_data(info));
    const std::size_t count = duckdb_data_chunk_get_size(input);
    const auto* rows = static_cast<const std::int64_t*>(
        duckdb_vector_get_data(duckdb_data_chunk_get_vector(input, 2)));
    fill_by_row(*bind->column, rows, count, output);
  } catch (const std::exception& e) {
    duckdb_scalar_function_set_error(info, e.what());
  }
}

// A scalar function is registered with a fixed return type, hence one function for each entry of
// kColumnTypes. Whatever duckdb_type_of can return must be in that list, or the SQL of
// lend_by_row_number would name a function that does not exist.
void register_column_functions(duckdb_connection connection) {
  for (const duckdb_type type : kColumnTypes) {
    duckdb_scalar_function function = duckdb_create_scalar_function();
    const std::string name = column_function(type);
    duckdb_scalar_function_set_name(function, name.c_str());
    // The arguments are the token, the column index and the row number.
    for (const duckdb_type argument :
         {DUCKDB_TYPE_BIGINT, DUCKDB_TYPE_BIGINT, DUCKDB_TYPE_BIGINT}) {
      duckdb_logical_type t = duckdb_create_logical_type(argument);
      duckdb_scalar_function_add_parameter(function, t);
      duckdb_destroy_logical_type(&t);
    }
    duckdb_logical_type result = duckdb_create_logical_type(type);
    duckdb_scalar_function_set_return_type(function, result);
    duckdb_destroy_logical_type(&result);
    duckdb_scalar_function_set_bind(function, column_bind);
    duckdb_scalar_function_set_function(function, read_column);
    const duckdb_state state = duckdb_register_scalar_function(connection, function);
    // Destroyed before the state is checked, so a failed registration does not leak the handle.
    duckdb_destroy_scalar_function(&function);
    if (state != DuckDBSuccess) throw RuntimeError("DuckDB: cannot register the column readers");
  }
}

// Chooses the DuckDB type that a column is lent as; the caller owns the handle. The choice must
// agree with fill and fill_by_row, which write the cells by the column's own dtype.
duckdb_logical_type duckdb_type_of(const Column& column) {
  switch (column.dtype()) {
    case DataType::Bool:
      return duckdb_create_logical_type(DUCKDB_TYPE_BOOLEAN);
    case DataType::Int32:
      return duckdb_create_logical_type(DUCKDB_TYPE_INTEGER);
    case DataType::Int64:
      return duckdb_create_logical_type(DUCKDB_TYPE_BIGINT);
    case DataType::Float32:
      return duckdb_create_logical_type(DUCKDB_TYPE_FLOAT);
    case DataType::Float64:
      return duckdb_create_logical_type(DUCKDB_TYPE_DOUBLE);
    case DataType::Date:
      return duckdb_create_logical_type(DUCKDB_TYPE_DATE);
    case DataType::DateTime:
      return duckdb_create_logical_type(column.type().zone.empty() ? DUCKDB_TYPE_TIMESTAMP
                                                                   : DUCKDB_TYPE_TIMESTAMP_TZ);
    case DataType::String: {
      // A VARCHAR must be valid UTF-8, so a single bad cell makes the whole column a BLOB. The
      // bytes are delivered unchanged either way.
      return duckdb_create_logical_type(all_utf8(column.texts()) ? DUCKDB_TYPE_VARCHAR
                                                                 : DUCKDB_TYPE_BLOB);
    }
  }
  return duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
}

}  // namespace

void register_table_scan(duckdb_connection connection) {
  duckdb_table_function function = duckdb_create_table_function();
  duckdb_table_function_set_name(function, kScanFunction);
  duckdb_logical_type token = duckdb_create_logical_type(DUCKDB_TYPE_BIGINT);
  duckdb_table_function_add_parameter(function, token);
  duckdb_destroy_logical_type(&token);
  duckdb_table_function_set_bind(function, scan_bind);
  duckdb_table_function_set_init(function, scan_init);
  duckdb_table_function_set_function(function, scan);
  // Without this DuckDB would ask for all columns, and a query on one column would pay for copying
  // the rest.
  duckdb_table_function_supports_projection_pushdown(function, true);
  const duckdb_state state = duckdb_register_table_function(connection, function);
  duckdb_destroy_table_function(&function);
  if (state != DuckDBSuccess) throw RuntimeError("DuckDB: cannot register the table scan");
  register_column_functions(connection);
}

LentTables::LentTables(const Connection& connection) : connection_(connection) {}

// The entries are removed before the members are destroyed, so the registry does not keep pointers
// to freed Lent objects.
LentTables::~LentTables() {
  for (const std::int64_t token : tokens_) Registry::instance().remove(connection_.id(), token);
}

// Checks that DuckDB can represent the table, registers it and returns the SELECT that reads it.
// The table is not copied and must stay unchanged in place while this object lives. The checks
// come before the registration, so a refused table leaves no entry behind.
std::string LentTables::lend(std::string_view label, const Table& table) {
  if (table.num_columns() == 0) {
    throw ValueError("table " + quote_text(label) + " has no columns");
  }
  std::vector<std::string> folded;
  for (const auto& column : table.columns()) {
    // The name reaches DuckDB as a C string and would end at the NUL.
    if (column.name().find('\0') != std::string::npos) {
      throw ValueError("column name " + quote_text(column.name()) + " of table " +
                       quote_text(label) + " holds a NUL character");
    }
    folded.push_back(to_lower(column.name()));
  }
  // Compares the lower-case names pairwise, so "Id" and "ID" clash as "id". The message quotes the
  // names as the table spells them.
  for (std::size_t i = 0; i < folded.size(); ++i) {
    for (std::size_t j = i + 1; j < folded.size(); ++j) {
      if (folded[i] == folded[j]) {
        throw ValueError("table " + quote_text(label) + " has columns " +
                         quote_text(table.column(i).name()) + " and " +
                         quote_text(table.column(j).name()) +
                         ", which DuckDB does not tell apart (names ignore letter case)");
      }
    }
  }
  auto lent = std::make_unique<Lent>();
  lent->table = &table;
  lent->label = std::string(label);
  for (const auto& column : table.columns()) {
    lent->columns.push_back({&column, duckdb_type_of(column)});
    const std::string& zone = column.type().zone;
    // `zones_` remembers what was checked, so a zone shared by several columns or tables is
    // checked once.
    if (column.dtype() == DataType::DateTime && !zone.empty() &&
        std::find(zones_.begin(), zones_.end(), zone) == zones_.end()) {
      check_zone(zone);
      zones_.push_back(zone);
    }
  }
  const std::int64_t token = next_token.fetch_add(1);
  Registry::instance().add(connection_.id(), token, lent.get());
  tokens_.push_back(token);
  lent_.push_back(std::move(lent));
  // For token 7 the text is SELECT * FROM velmora_table_scan(7). It works just on the connection
  // it was lent to, because the token is looked up together with the connection's id.
  return std::string("SELECT * FROM ") + kScanFunction + "(" + std::to_string(token) + ")";
}

// Lends the table as above but drops the scan's SELECT and builds one that calls a column function
// per column. The caller must hold a RowNumbers with at least as many rows as the table while the
// statement runs, or the missing numbers would mean missing rows.
std::string LentTables::lend_by_row_number(std::string_view label, const Table& table) {
  (void)lend(label, table);
  // lend has just appended its token and its Lent, so the last entries belong to this table.
  const std::string token = std::to_string(tokens_.back());
  const Lent& lent = *lent_.back();
  std::string select = "SELECT ";
  for (std::size_t c = 0; c < lent.columns.size(); ++c) {
    if (c > 0) select += ", ";
    // For token 7, a BIGINT column at index 0 becomes velmora_column_5(7, 0, i), named after the
    // column. The type id comes from the stored handle, so text that is not UTF-8 calls the BLOB
    // reader.
    select += column_function(duckdb_get_type_id(lent.columns[c].type)) + "(" + token + ", " +
              std::to_string(c) + ", i) AS " + quote_identifier(lent.columns[c].column->name());
  }
  // The table of numbers may be longer than this one. Without the bound, the extra numbers would
  // reach fill_by_row and raise as out of range.
  select +=
      std::string(" FROM ") + RowNumbers::kTable + " WHERE i < " + std::to_string(table.num_rows());
  return select;
}

// Lending comes first because creating the view binds its SELECT, and scan_bind must already find
// the token. The view stays in the session and holds the token in its text, so it can be read only
// while this object lives.
void LentTables::lend_as_view(std::string_view name, const Table& table) {
  const std::string select = lend(name, table);
  connection_.execute("CREATE TEMP VIEW " + quote_identifier(name) + " AS " + select);
}

}  // namespace velmora::frame::detail
