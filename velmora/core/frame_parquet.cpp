// frame's Parquet reading and writing.
#include <duckdb.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

#include "velmora/core/duckdb_column_builder.hpp"
#include "velmora/core/duckdb_instance.hpp"
#include "velmora/core/duckdb_result.hpp"
#include "velmora/core/duckdb_sink.hpp"
#include "velmora/core/duckdb_table_scan.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/core/file_descriptor.hpp"
#include "velmora/core/frame.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/parquet_footer.hpp"
#include "velmora/core/parquet_projection.hpp"
#include "velmora/core/temporary_file.hpp"
#include "velmora/core/text.hpp"

namespace velmora::frame {

namespace {

// The key-value metadata entry holding {"column": "zone", …}.
constexpr const char* kZonesKey = "velmora.time_zones";

// Tables from this many rows are written on all of DuckDB's threads.
constexpr std::size_t kParallelWriteRows = 2 * 122'880;

// An open file descriptor, closed with its scope. DuckDB reads the file
// through /proc/self/fd/N: the file we opened, whatever its name holds later,
// and without DuckDB's glob patterns applying to the caller's path.
using velmora::FileDescriptor;

[[noreturn]] void raise_os_error(int error, const std::string& what, std::string_view path) {
  velmora::raise_os_error(error, what + std::strerror(error) + ": " + quote_text(path));
}

struct ParquetSource {
  std::string path;   // what DuckDB opens
  std::string label;  // what error texts name
  int fd = -1;        // the open file behind `path`, when there is one
};

// DuckDB's text for a failure on our own statement, with the file under its
// caller's name and without the statement it quotes.
std::string relabel(const ParquetSource& source, std::string text) {
  if (const auto cut = text.find("\n\nLINE "); cut != std::string::npos) text.resize(cut);
  if (source.path != source.label) {
    for (auto at = text.find(source.path); at != std::string::npos;
         at = text.find(source.path, at + source.label.size())) {
      text.replace(at, source.path.size(), source.label);
    }
  }
  return text;
}

// Rethrows the current failure as the same kind, naming the file.
[[noreturn]] void rethrow_for(const ParquetSource& source, std::string_view doing) {
  try {
    throw;
  } catch (const KeyError&) {
    throw;
  } catch (const Exception& e) {
    const std::string text = std::string(doing) + " Parquet file " + quote_text(source.label) +
                             ": " + relabel(source, e.what());
    if (dynamic_cast<const FileNotFoundError*>(&e)) throw FileNotFoundError(text);
    if (dynamic_cast<const OSError*>(&e)) throw OSError(text);
    if (dynamic_cast<const NotImplementedError*>(&e)) throw NotImplementedError(text);
    if (dynamic_cast<const RuntimeError*>(&e)) throw RuntimeError(text);
    if (dynamic_cast<const TypeError*>(&e)) throw TypeError(text);
    throw ValueError(text);
  }
}

std::string read_parquet_call(const ParquetSource& source, const char* function) {
  return std::string(function) + "(" + quote_literal(source.path) + ")";
}

// What the footer tells: the columns (the file's own names, DuckDB's types),
// the row count and the zones kept in the metadata.
struct FileInfo {
  std::vector<std::string> names;         // as the file spells them
  std::vector<std::string> duckdb_names;  // as DuckDB's binder knows them (deduplicated)
  std::vector<detail::ColumnPlan> plans;
  std::size_t rows = 0;
};

// The zones a file's metadata keeps, by column; what is not such an object is none.
std::map<std::string, std::string> parse_zones(std::string_view stored) {
  std::map<std::string, std::string> zones;
  const auto json = nlohmann::json::parse(stored, nullptr, false);
  if (json.is_object()) {
    for (const auto& [name, zone] : json.items()) {
      if (zone.is_string()) zones[name] = zone.get<std::string>();
    }
  }
  return zones;
}

// The footer's row count and the zones kept in its metadata, in one statement.
std::pair<std::size_t, std::map<std::string, std::string>> rows_and_zones(
    const detail::Connection& connection, const ParquetSource& source) {
  const Table meta = detail::execute_to_table(
      detail::Prepared(connection, "SELECT (SELECT CAST(sum(num_rows) AS BIGINT) FROM " +
                                       read_parquet_call(source, "parquet_file_metadata") +
                                       ") AS n, (SELECT value FROM " +
                                       read_parquet_call(source, "parquet_kv_metadata") +
                                       " WHERE key = CAST(" + quote_literal(kZonesKey) +
                                       " AS BLOB) LIMIT 1) AS zones"),
      "UTC");
  const Column& n = meta.column("n");
  const Column& stored = meta.column("zones");
  const std::size_t rows = n.is_null(0) ? 0 : static_cast<std::size_t>(n.values<std::int64_t>()[0]);
  if (stored.is_null(0)) return {rows, {}};
  return {rows, parse_zones(stored.text_at(0))};
}

// DuckDB gives a repeated name (one that differs from another only in case)
// a suffix such as "_1"; only then are the file's own names looked up.
bool maybe_renamed(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    const auto underscore = name.find_last_of('_');
    if (underscore == std::string::npos || underscore + 1 == name.size()) continue;
    if (name.find_first_not_of("0123456789", underscore + 1) == std::string::npos) return true;
  }
  return false;
}

// The top-level field names, in order; nested fields are skipped.
std::vector<std::string> top_level_names(const detail::Connection& connection,
                                         const ParquetSource& source) {
  const Table schema = detail::execute_to_table(
      detail::Prepared(connection, "SELECT name, num_children FROM " +
                                       read_parquet_call(source, "parquet_schema")),
      "UTC");
  const TextView names = schema.column(0).texts();
  const Column& children = schema.column(1);
  auto child_count = [&](std::size_t i) -> std::int64_t {
    return children.is_null(i) ? 0 : children.at(i).to_int();
  };
  std::vector<std::string> out;
  if (names.empty()) return out;
  std::size_t i = 1;
  // Skips the element at i and its subtree.
  auto skip = [&](auto&& self) -> void {
    const std::int64_t n = i < names.size() ? child_count(i) : 0;
    ++i;
    for (std::int64_t k = 0; k < n && i < names.size(); ++k) self(self);
  };
  const std::int64_t top = child_count(0);
  for (std::int64_t k = 0; k < top && i < names.size(); ++k) {
    out.emplace_back(names[i]);
    skip(skip);
  }
  return out;
}

FileInfo inspect(const detail::Connection& connection, const ParquetSource& source) {
  FileInfo info;
  const detail::Prepared select(connection,
                                "SELECT * FROM " + read_parquet_call(source, "read_parquet"));
  const std::size_t n = select.column_count();
  for (std::size_t c = 0; c < n; ++c) info.duckdb_names.push_back(select.column_name(c));
  info.names = info.duckdb_names;
  if (maybe_renamed(info.duckdb_names)) {
    std::vector<std::string> own = top_level_names(connection, source);
    if (own.size() == n) info.names = std::move(own);
  }
  const auto [rows, zones] = rows_and_zones(connection, source);
  info.rows = rows;
  for (std::size_t c = 0; c < n; ++c) {
    const auto zone = zones.find(info.names[c]);
    detail::LogicalType type(select.column_type(c));
    info.plans.push_back(
        detail::plan_column(info.names[c], type.get(), zone == zones.end() ? "UTC" : zone->second));
  }
  return info;
}

// The select-list expression and the builder of the file's column c.
void add_column(const FileInfo& info, std::size_t c, std::vector<std::string>& arguments,
                std::vector<std::unique_ptr<detail::ColumnBuilder>>& builders) {
  detail::ColumnPlan plan = info.plans[c];
  std::string argument = quote_identifier(info.duckdb_names[c]);
  if (plan.source == detail::Source::Text) {
    // DuckDB renders what a Table cannot hold (lists, structs, times …) as text.
    argument = "CAST(" + argument + " AS VARCHAR)";
    plan.source = detail::Source::Varchar;
  }
  arguments.push_back(std::move(argument));
  builders.push_back(std::make_unique<detail::ColumnBuilder>(std::move(plan)));
}

bool has_own_row_numbers(const FileInfo& info) {
  return std::any_of(info.duckdb_names.begin(), info.duckdb_names.end(),
                     [](const std::string& n) { return to_lower(n) == "file_row_number"; });
}

// A file whose data holds another number of rows than its footer says is damaged.
void check_delivered(std::size_t announced, std::int64_t delivered) {
  if (static_cast<std::size_t>(delivered) != announced) {
    throw ValueError("the footer announces " + std::to_string(announced) + " rows, the data " +
                     std::to_string(delivered));
  }
}

// The file's `rows` rows into rows [first, first + rows) of presized builders,
// on DuckDB's threads.
void sink_rows(const detail::Connection& connection, const ParquetSource& source,
               std::span<const std::string> arguments,
               std::span<const std::unique_ptr<detail::ColumnBuilder>> builders, std::size_t rows,
               std::size_t first) {
  detail::SinkTarget target(connection, builders);
  const std::string row =
      first == 0 ? std::string("file_row_number") : "file_row_number + " + std::to_string(first);
  const std::string query = "SELECT count(" + detail::SinkTarget::call(row, arguments) +
                            ") FROM read_parquet(" + quote_literal(source.path) +
                            ", file_row_number = true)";
  Table counted;
  try {
    counted = detail::execute_to_table(detail::Prepared(connection, query), "UTC");
  } catch (const Exception&) {
    target.rethrow_if_failed();
    throw;
  }
  check_delivered(rows, counted.column(0).values<std::int64_t>()[0]);
}

// The positions of `columns` among the file's names; all of them when none is asked for.
std::vector<std::size_t> choose(const ParquetSource& source, const std::vector<std::string>& names,
                                std::span<const std::string> columns) {
  std::vector<std::size_t> chosen;
  if (columns.empty()) {
    for (std::size_t c = 0; c < names.size(); ++c) chosen.push_back(c);
    return chosen;
  }
  for (const auto& name : columns) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) {
      throw KeyError("column " + quote_text(name) + " is not in Parquet file " +
                     quote_text(source.label) + "; it has " + format_list(names));
    }
    chosen.push_back(static_cast<std::size_t>(it - names.begin()));
  }
  return chosen;
}

// The footer as we read it, when DuckDB knows the columns by the names it
// gives them and can number the rows; otherwise DuckDB inspects the file.
std::optional<detail::ParquetFooter> usable_footer(const ParquetSource& source) {
  if (source.fd < 0) return std::nullopt;
  std::optional<detail::ParquetFooter> footer = detail::read_parquet_footer(source.fd, kZonesKey);
  if (!footer) return std::nullopt;
  std::vector<std::string> folded;
  folded.reserve(footer->names.size());
  for (const auto& name : footer->names) {
    // DuckDB tells names apart without letter case and renames repeats.
    if (name.empty()) return std::nullopt;
    folded.push_back(to_lower(name));
  }
  std::sort(folded.begin(), folded.end());
  if (std::adjacent_find(folded.begin(), folded.end()) != folded.end()) return std::nullopt;
  if (std::binary_search(folded.begin(), folded.end(), "file_row_number")) return std::nullopt;
  return footer;
}

// Runs a query whose result is one BIGINT and returns it.
std::int64_t query_count(const detail::Connection& connection, const std::string& query) {
  duckdb_result result;
  if (duckdb_query(connection.handle(), query.c_str(), &result) != DuckDBSuccess) {
    const int type = duckdb_result_error_type(&result);
    const char* message = duckdb_result_error(&result);
    const std::string text = message != nullptr ? message : "unknown error";
    duckdb_destroy_result(&result);
    detail::raise_error(type, text);
  }
  std::int64_t count = 0;
  if (duckdb_data_chunk chunk = duckdb_fetch_chunk(result); chunk != nullptr) {
    if (duckdb_data_chunk_get_size(chunk) > 0) {
      count = *static_cast<const std::int64_t*>(
          duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 0)));
    }
    duckdb_destroy_data_chunk(&chunk);
  }
  duckdb_destroy_result(&result);
  return count;
}

// Reads the file in one statement, its columns' names, rows and zones taken
// from the footer and their types from the statement's own bind.
Table read_with_footer(const detail::Connection& connection, const ParquetSource& source,
                       const detail::ParquetFooter& footer, std::span<const std::string> columns) {
  const std::vector<std::size_t> chosen = choose(source, footer.names, columns);
  const auto zones =
      footer.value ? parse_zones(*footer.value) : std::map<std::string, std::string>{};
  // Types a Table holds only as DuckDB's text are read again, cast to VARCHAR.
  std::vector<detail::ColumnPlan> plans;
  std::vector<bool> cast(chosen.size(), false);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::string> arguments;
    arguments.reserve(chosen.size());
    for (std::size_t k = 0; k < chosen.size(); ++k) {
      std::string argument = quote_identifier(footer.names[chosen[k]]);
      if (cast[k]) argument = "CAST(" + argument + " AS VARCHAR)";
      arguments.push_back(std::move(argument));
    }
    bool recast = false;
    detail::SinkTarget target(connection, [&](std::span<duckdb_logical_type const> types) {
      std::vector<std::unique_ptr<detail::ColumnBuilder>> builders;
      if (types.size() != chosen.size()) return builders;
      const bool first = plans.empty();
      for (std::size_t k = 0; k < chosen.size(); ++k) {
        if (!first && cast[k]) continue;  // the plan of the first bind, reading text
        const std::string& name = footer.names[chosen[k]];
        const auto zone = zones.find(name);
        detail::ColumnPlan plan =
            detail::plan_column(name, types[k], zone == zones.end() ? "UTC" : zone->second);
        if (plan.source == detail::Source::Text) {
          plan.source = detail::Source::Varchar;
          cast[k] = recast = true;
        }
        if (first) {
          plans.push_back(std::move(plan));
        } else {
          plans[k] = std::move(plan);
        }
      }
      if (recast) return builders;
      for (const auto& plan : plans)
        builders.push_back(std::make_unique<detail::ColumnBuilder>(plan));
      detail::presize(builders, footer.rows);
      return builders;
    });
    const std::string query =
        "SELECT count(" + detail::SinkTarget::call("file_row_number", arguments) +
        ") FROM read_parquet(" + quote_literal(source.path) + ", file_row_number = true)";
    std::int64_t delivered = 0;
    try {
      delivered = query_count(connection, query);
    } catch (const Exception&) {
      target.rethrow_if_failed();
      if (recast && attempt == 0) continue;
      throw;
    }
    check_delivered(footer.rows, delivered);
    std::vector<std::unique_ptr<detail::ColumnBuilder>> builders = target.take_builders();
    std::vector<Column> out;
    out.reserve(builders.size());
    for (auto& builder : builders) out.push_back(builder->finish());
    return Table(std::move(out));
  }
  throw RuntimeError("DuckDB cannot read the columns as text");
}

// Whether `names` holds each of `columns`.
bool holds_all(const std::vector<std::string>& names, std::span<const std::string> columns) {
  if (columns.empty()) return true;
  const std::unordered_set<std::string_view> have(names.begin(), names.end());
  return std::all_of(columns.begin(), columns.end(),
                     [&](const std::string& c) { return have.contains(c); });
}

// With `whole`, columns the file lacks make it read every column, and *whole
// says whether it did.
Table read_source(const ParquetSource& source, std::span<const std::string> columns,
                  bool* whole = nullptr) {
  // The columns to read, once the file's names are known.
  const auto chosen_columns = [&](const std::vector<std::string>& names) {
    if (whole == nullptr) return columns;
    *whole = !holds_all(names, columns);
    return *whole ? std::span<const std::string>() : columns;
  };
  try {
    detail::Connection connection(detail::Connection::Session::Reused);
    if (const auto footer = usable_footer(source); footer && footer->rows > 0) {
      return read_with_footer(connection, source, *footer, chosen_columns(footer->names));
    }
    const FileInfo info = inspect(connection, source);
    columns = chosen_columns(info.names);
    const std::vector<std::size_t> chosen = choose(source, info.names, columns);
    std::vector<std::unique_ptr<detail::ColumnBuilder>> builders;
    std::vector<std::string> arguments;
    for (std::size_t c : chosen) add_column(info, c, arguments, builders);
    // DuckDB cannot number the rows of a file that has a column of that name:
    // such a file is read the ordinary way, on this thread.
    if (has_own_row_numbers(info) && !builders.empty()) {
      std::string select = "SELECT ";
      for (std::size_t i = 0; i < arguments.size(); ++i) {
        select += (i > 0 ? ", " : "") + arguments[i];
      }
      select += " FROM " + read_parquet_call(source, "read_parquet");
      detail::execute_into(detail::Prepared(connection, select), builders);
    } else if (info.rows > 0 && !builders.empty()) {
      detail::presize(builders, info.rows);
      sink_rows(connection, source, arguments, builders, info.rows, 0);
    } else {
      detail::presize(builders, 0);
    }
    std::vector<Column> out;
    out.reserve(builders.size());
    for (auto& builder : builders) out.push_back(builder->finish());
    return Table(std::move(out));
  } catch (...) {
    rethrow_for(source, "Cannot read");
  }
}

FileDescriptor open_for_reading(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) raise_os_error(errno, "Cannot read Parquet file: ", path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) raise_os_error(errno, "Cannot read Parquet file: ", path);
  if (S_ISDIR(st.st_mode)) raise_os_error(EISDIR, "Cannot read Parquet file: ", path);
  return fd;
}

std::string zones_metadata(const Table& table) {
  nlohmann::ordered_json zones = nlohmann::ordered_json::object();
  for (const auto& column : table.columns()) {
    if (column.dtype() == DataType::DateTime && !column.type().zone.empty()) {
      zones[column.name()] = column.type().zone;
    }
  }
  if (zones.empty()) return {};
  try {
    return zones.dump();
  } catch (const nlohmann::json::exception&) {
    throw ValueError("a column name with a zone is not UTF-8 text");
  }
}

}  // namespace

Table read_parquet(const std::string& path, std::span<const std::string> columns) {
  const FileDescriptor fd = open_for_reading(path);
  return read_source({fd.proc_path(), path, fd.get()}, columns);
}

detail::ProjectedRead detail::read_parquet_or_whole(const std::string& path,
                                                    std::span<const std::string> columns) {
  const FileDescriptor fd = open_for_reading(path);
  ProjectedRead out;
  out.table = read_source({fd.proc_path(), path, fd.get()}, columns, &out.whole);
  return out;
}

std::vector<std::string> read_parquet_columns(const std::string& path) {
  const FileDescriptor fd = open_for_reading(path);
  const ParquetSource source{fd.proc_path(), path, fd.get()};
  try {
    if (auto footer = usable_footer(source)) return std::move(footer->names);
    detail::Connection connection(detail::Connection::Session::Reused);
    return inspect(connection, source).names;
  } catch (...) {
    rethrow_for(source, "Cannot read");
  }
}

std::vector<std::pair<std::string, ColumnType>> read_parquet_schema(const std::string& path) {
  const FileDescriptor fd = open_for_reading(path);
  const ParquetSource source{fd.proc_path(), path};
  try {
    detail::Connection connection(detail::Connection::Session::Reused);
    const FileInfo info = inspect(connection, source);
    std::vector<std::pair<std::string, ColumnType>> out;
    for (std::size_t c = 0; c < info.names.size(); ++c) {
      out.emplace_back(info.names[c], info.plans[c].type);
    }
    return out;
  } catch (...) {
    rethrow_for(source, "Cannot read");
  }
}

namespace {
[[noreturn]] void refuse_memory(int error) {
  throw OSError("Cannot hold Parquet bytes in memory: " + std::string(std::strerror(error)));
}
}  // namespace

ParquetBuffer::ParquetBuffer(std::size_t size) {
  fd_ = ::memfd_create("velmora-parquet", MFD_CLOEXEC);
  if (fd_ < 0) refuse_memory(errno);
  try {
    resize(size);
  } catch (...) {
    reset();
    throw;
  }
}

ParquetBuffer::~ParquetBuffer() {
  reset();
}

ParquetBuffer::ParquetBuffer(ParquetBuffer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

ParquetBuffer& ParquetBuffer::operator=(ParquetBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void ParquetBuffer::reset() noexcept {
  if (data_ != nullptr) ::munmap(data_, size_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  data_ = nullptr;
  size_ = 0;
}

void ParquetBuffer::resize(std::size_t size) {
  if (fd_ < 0) *this = ParquetBuffer(0);
  if (size == size_) return;
  // The file is the size DuckDB sees: exactly the bytes held.
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) refuse_memory(errno);
  if (size == 0) {
    ::munmap(data_, size_);
    data_ = nullptr;
  } else if (data_ == nullptr) {
    // Pages are made as they are written: a size taken from a listing may be
    // far more than the bytes that come.
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) {
      const int error = errno;
      (void)::ftruncate(fd_, static_cast<off_t>(size_));
      refuse_memory(error);
    }
    data_ = static_cast<char*>(mapped);
  } else {
    void* moved = ::mremap(data_, size_, size, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) {
      const int error = errno;
      (void)::ftruncate(fd_, static_cast<off_t>(size_));
      refuse_memory(error);
    }
    data_ = static_cast<char*>(moved);
  }
  size_ = size;
}

void ParquetBuffer::prepare(std::size_t offset, std::size_t length) noexcept {
  if (data_ == nullptr || offset >= size_) return;
  length = std::min(length, size_ - offset);
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(data_ + offset) & ~(page - 1);
  const auto to = reinterpret_cast<std::uintptr_t>(data_ + offset + length);
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

Table read_parquet_buffer(const ParquetBuffer& bytes, std::string_view label,
                          std::span<const std::string> columns) {
  if (bytes.fd() < 0) return read_parquet_buffer(std::string_view(), label, columns);
  return read_source(
      {"/proc/self/fd/" + std::to_string(bytes.fd()), std::string(label), bytes.fd()}, columns);
}

Table read_parquet_buffer(std::string_view bytes, std::string_view label,
                          std::span<const std::string> columns) {
  ParquetBuffer buffer;
  try {
    buffer = ParquetBuffer(bytes.size());
  } catch (const OSError& e) {
    throw OSError(std::string(e.what()) + ": " + quote_text(label));
  }
  buffer.prepare(0, bytes.size());
  if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
  return read_parquet_buffer(buffer, label, columns);
}

void write_parquet(const Table& table, const std::string& path) {
  const ParquetSource target{path, path};
  if (table.num_columns() == 0) {
    throw ValueError("Cannot write Parquet file " + quote_text(path) +
                     ": the table has no columns");
  }
  std::string temporary;
  if (const int fd = open_temporary_beside(path, 0666, temporary); fd < 0) {
    raise_os_error(errno, "Cannot write Parquet file: ", path);
  } else {
    ::close(fd);  // the name is ours; the writer below fills the file
  }
  try {
    detail::Connection connection;
    detail::LentTables lent(connection);
    // Past a few of DuckDB's row groups the rows are read on all its threads.
    std::optional<detail::RowNumbers> numbers;
    std::string select;
    if (table.num_rows() >= kParallelWriteRows) {
      numbers.emplace(connection, table.num_rows());
      select = lent.lend_by_row_number(path, table);
    } else {
      select = lent.lend(path, table);
    }
    std::string options = "FORMAT parquet";
    if (const std::string zones = zones_metadata(table); !zones.empty()) {
      options += ", KV_METADATA {" + quote_literal(kZonesKey) + ": " + quote_literal(zones) + "}";
    }
    connection.execute("COPY (" + select + ") TO " + quote_literal(temporary) + " (" + options +
                       ")");
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    rethrow_for(target, "Cannot write");
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    raise_os_error(error, "Cannot write Parquet file: ", path);
  }
}

namespace {

bool same_plan(const detail::ColumnPlan& a, const detail::ColumnPlan& b) {
  return a.name == b.name && a.type == b.type && a.source == b.source && a.scale == b.scale &&
         a.dictionary == b.dictionary && a.sql_type == b.sql_type;
}

bool same_layout(const FileInfo& a, const FileInfo& b) {
  return a.names == b.names && a.duckdb_names == b.duckdb_names &&
         std::equal(a.plans.begin(), a.plans.end(), b.plans.begin(), b.plans.end(), same_plan);
}

// The footer and the 8 bytes after it, as far as the buffer holds them.
std::string_view footer_of(std::string_view bytes) {
  constexpr std::size_t kTrailer = 8;  // footer length, then "PAR1"
  if (bytes.size() < kTrailer) return bytes;
  std::uint32_t length = 0;
  std::memcpy(&length, bytes.data() + bytes.size() - kTrailer, sizeof length);  // little-endian
  const std::size_t kept = std::min<std::size_t>(bytes.size(), std::size_t{length} + kTrailer);
  return bytes.substr(bytes.size() - kept);
}

std::string fd_path(const ParquetBuffer& bytes) {
  return "/proc/self/fd/" + std::to_string(bytes.fd());
}

}  // namespace

struct ParquetStack::Impl {
  std::vector<std::string> labels;
  std::vector<std::string> footers;  // the bytes each file must end in
  std::vector<std::size_t> first;    // each file's first row in the stack
  std::vector<std::size_t> rows;
  std::vector<std::string> arguments;
  std::vector<std::unique_ptr<detail::ColumnBuilder>> builders;
  // Files decoded so far, and how many of the first ones have their text in
  // its final place: placing each one as soon as those before it are in
  // leaves finish() only the last one's, where it would be all of them.
  std::mutex placing;
  std::vector<bool> decoded;
  std::size_t placed = 0;
};

ParquetStack::ParquetStack(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ParquetStack::~ParquetStack() = default;

std::unique_ptr<ParquetStack> ParquetStack::open(std::span<const ParquetBuffer> footers,
                                                 std::span<const std::string> labels) {
  if (footers.empty() || footers.size() != labels.size()) return nullptr;
  for (const ParquetBuffer& footer : footers) {
    if (footer.fd() < 0) return nullptr;
  }
  // One footer after the other would be most of the time before the first
  // file can be decoded.
  std::vector<std::future<FileInfo>> inspecting;
  inspecting.reserve(footers.size());
  for (std::size_t k = 0; k < footers.size(); ++k) {
    inspecting.push_back(std::async(std::launch::async, [&footers, &labels, k] {
      const detail::Connection connection(detail::Connection::Session::Reused);
      return inspect(connection, {fd_path(footers[k]), labels[k]});
    }));
  }
  std::vector<FileInfo> infos;
  bool readable = true;
  for (auto& info : inspecting) {
    try {
      infos.push_back(info.get());
    } catch (const Exception&) {
      readable = false;  // read one by one, the file gives its own error
    }
  }
  if (!readable || infos[0].names.empty() || has_own_row_numbers(infos[0])) return nullptr;
  auto impl = std::make_unique<Impl>();
  const FileInfo& layout = infos[0];
  std::size_t total = 0;
  for (std::size_t k = 0; k < infos.size(); ++k) {
    if (!same_layout(layout, infos[k])) return nullptr;
    impl->footers.emplace_back(footer_of(footers[k].view()));
    impl->first.push_back(total);
    impl->rows.push_back(infos[k].rows);
    total += infos[k].rows;
  }
  for (std::size_t c = 0; c < layout.names.size(); ++c) {
    add_column(layout, c, impl->arguments, impl->builders);
  }
  detail::presize(impl->builders, total);
  impl->labels.assign(labels.begin(), labels.end());
  impl->decoded.assign(footers.size(), false);
  return std::unique_ptr<ParquetStack>(new ParquetStack(std::move(impl)));
}

void ParquetStack::read(std::size_t file, const ParquetBuffer& bytes) {
  Impl& self = *impl_;
  const ParquetSource source{fd_path(bytes), self.labels.at(file)};
  try {
    // The columns were planned from that footer: other bytes could hold other types.
    if (!bytes.view().ends_with(self.footers[file])) {
      throw ValueError("its footer is not the one its rows were planned from");
    }
    if (self.rows[file] != 0) {
      const detail::Connection connection(detail::Connection::Session::Reused);
      sink_rows(connection, source, self.arguments, self.builders, self.rows[file],
                self.first[file]);
    }
  } catch (...) {
    rethrow_for(source, "Cannot read");
  }
  const std::lock_guard lock(self.placing);
  self.decoded.at(file) = true;
  for (; self.placed < self.decoded.size() && self.decoded[self.placed]; ++self.placed) {
    const std::size_t end = self.first[self.placed] + self.rows[self.placed];
    for (auto& builder : self.builders) builder->place_rows_before(end);
  }
}

Table ParquetStack::finish() {
  std::vector<Column> out;
  out.reserve(impl_->builders.size());
  for (auto& builder : impl_->builders) out.push_back(builder->finish());
  return Table(std::move(out));
}

}  // namespace velmora::frame
