// Database construction, the engine, the connection scope, cutting rows to a
// table's columns, and closing.
#include "velmora/dbo/database.hpp"

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database/engine.hpp"
#include "velmora/dbo/database/url.hpp"

namespace velmora {

// ---- small value types ----

ReturnFormat parse_return_format(std::string_view text) {
  // The match is exact, so "Records" or an empty text ends in the ValueError.
  if (text == "records") return ReturnFormat::records;
  if (text == "dataframe") return ReturnFormat::dataframe;
  throw ValueError("return_format must be 'records' or 'dataframe', not " + quote_text(text));
}

namespace {
// The flag separates two mistakes: asking for the other format, and reading a result from a
// statement that gave none.
[[noreturn]] void wrong_shape(const char* wanted, bool present) {
  throw TypeError(std::string("the query result is ") +
                  (present ? "of the other format" : "absent: the statement returned no rows") +
                  ", not " + wanted);
}
}  // namespace

// The shape is tested before std::get, so a mismatch raises the library's TypeError and not
// std::bad_variant_access.
const std::vector<Row>& QueryResult::records() const& {
  if (!is_records()) wrong_shape("records", has_value());
  return std::get<std::vector<Row>>(value_);
}
std::vector<Row>& QueryResult::records() & {
  if (!is_records()) wrong_shape("records", has_value());
  return std::get<std::vector<Row>>(value_);
}
// On a temporary result the rows are moved out and returned by value, because a reference into it
// would dangle once the full expression ends.
std::vector<Row> QueryResult::records() && {
  if (!is_records()) wrong_shape("records", has_value());
  return std::move(std::get<std::vector<Row>>(value_));
}
const Table& QueryResult::table() const& {
  if (!is_table()) wrong_shape("a Table", has_value());
  return std::get<Table>(value_);
}
Table& QueryResult::table() & {
  if (!is_table()) wrong_shape("a Table", has_value());
  return std::get<Table>(value_);
}
Table QueryResult::table() && {
  if (!is_table()) wrong_shape("a Table", has_value());
  return std::move(std::get<Table>(value_));
}

// Scans in column order and compares names exactly, case included. The pointer leads into columns
// and goes stale when that list is changed.
const ColumnDefinition* TableDefinition::find(std::string_view column) const noexcept {
  for (const auto& c : columns) {
    if (c.name == column) return &c;
  }
  return nullptr;
}

const ColumnDefinition& TableDefinition::column(std::string_view column) const {
  if (const ColumnDefinition* c = find(column)) return *c;
  throw KeyError(std::string(column));
}

std::vector<std::string> TableDefinition::column_names() const {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back(c.name);
  return out;
}

// The first call takes a connection from the engine; later calls reuse it, so the session's
// statements share one connection.
dbo::Connection& Session::connection() {
  if (!conn_) conn_ = engine_->connect();
  return *conn_;
}

std::optional<std::span<const Row>> Chunked::next() {
  // The size test must come before the cast below, which would turn a negative size into a huge
  // unsigned one.
  if (size_ < 1 || at_ >= data_.size()) return std::nullopt;
  // The last slice takes what is left: 2500 rows at size 1000 give 1000, 1000 and 500, then
  // nothing.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size_), data_.size() - at_);
  const auto out = data_.subspan(at_, n);
  at_ += n;
  return out;
}

// ---- Database ----

Database::Database(std::string connection_string, DatabaseOptions options)
    : engine(_create_engine(connection_string, options.pool_size, options.max_overflow,
                            options.pool_timeout, options.pool_recycle)),
      session_factory(engine),
      chunk_size(options.chunk_size) {}

Database::~Database() {
  // An exception leaving a destructor would end the program, so a failing close is caught here.
  try {
    Database::close();
  } catch (...) {
    // A destructor cannot report the failed rollback; the pool is released regardless.
    engine->dispose();
  }
}

std::shared_ptr<dbo::Engine> Database::_create_engine(std::string_view connection_string,
                                                      int pool_size, int max_overflow,
                                                      double pool_timeout, int pool_recycle) {
  return std::make_shared<dbo::Engine>(
      dbo::parse_database_url(connection_string),
      dbo::PoolOptions{pool_size, max_overflow, pool_timeout, pool_recycle});
}

std::string Database::_get_dialect_name() const {
  return engine->dialect_name();
}

const dbo::Dialect& Database::dialect() const noexcept {
  return engine->dialect();
}

ConnectionScope Database::_get_connection() {
  if (_transaction) {
    // The scope refers to the transaction's connection while _conn goes on holding it, so
    // successive operations can share it.
    if (!_conn) throw RuntimeError("transaction without a connection");
    return ConnectionScope(**_conn);
  }
  return ConnectionScope(engine->connect());
}

// Columns the table lacks are dropped without an error and the rest keep their order. A row with
// no known column comes back empty.
Row Database::_filter_valid_columns(const TableDefinition& table, const Row& data) const {
  if (data.empty()) return data;
  Row out;
  out.reserve(data.size());
  for (const auto& entry : data) {
    if (table.has_column(entry.first)) out.push_back(entry);
  }
  return out;
}

// Rows left empty by the filter are kept, so the output matches the input in count and order.
std::vector<Row> Database::_filter_valid_columns(const TableDefinition& table,
                                                 const std::vector<Row>& data) const {
  std::vector<Row> out;
  out.reserve(data.size());
  for (const auto& row : data) out.push_back(_filter_valid_columns(table, row));
  return out;
}

std::size_t Database::chunk_rows(std::optional<int> requested) const {
  // Zero counts as not given: with chunk_size 1000, a request of 0 gives 1000, while -5 is taken
  // as it stands and throws below.
  const int size = (requested && *requested != 0) ? *requested : chunk_size;
  if (size < 1)
    throw ValueError("chunk_size must be a positive number of rows, not " + std::to_string(size));
  return static_cast<std::size_t>(size);
}

void Database::close() {
  // The rollback comes first because it needs the transaction's connection, which dispose is about
  // to give up along with the pool.
  if (in_transaction()) rollback();
  engine->dispose();
}

}  // namespace velmora
