/*
 * Copies the rows of a running query into column builders through a DuckDB scalar function. A
 * target enters a registry under its connection's id when it is constructed; the function's bind
 * step finds it there, lets it check or make its builders, and keeps its address for the calls
 * that follow. The first argument of a call holds row numbers, which decide where the cells go, so
 * chunks can arrive in any order. An exception met on the way is kept in the target for the caller
 * to rethrow. The target must outlive the statement, because the registry and the bind data hold
 * plain pointers.
 */
#include "velmora/core/duckdb_sink.hpp"

#include <duckdb.h>

#include <map>
#include <vector>

#include "velmora/core/duckdb_instance.hpp"
#include "velmora/core/errors.hpp"

namespace velmora::frame::detail {

namespace {

constexpr const char* kSinkFunction = "velmora_sink";

// The open targets by connection id; see duckdb_table_scan.cpp for why.
class Targets {
 public:
  static Targets& instance() {
    static Targets targets;
    return targets;
  }
  // A second target on one connection raises instead of replacing the first. The throw leaves the
  // SinkTarget constructor, whose destructor then does not run, so the first target's entry stays
  // in place.
  void add(std::uint64_t connection, SinkTarget* target) {
    std::lock_guard lock(mutex_);
    if (!entries_.emplace(connection, target).second) {
      throw RuntimeError("velmora_sink: the connection already has a target");
    }
  }
  void remove(std::uint64_t connection) {
    std::lock_guard lock(mutex_);
    entries_.erase(connection);
  }
  // The lock covers the lookup alone; the pointer is used after it is released.
  SinkTarget* find(std::uint64_t connection) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(connection);
    return it == entries_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, SinkTarget*> entries_;
};

void sink_bind(duckdb_bind_info info) {
  duckdb_client_context context = nullptr;
  duckdb_scalar_function_get_client_context(info, &context);
  const std::uint64_t connection = duckdb_client_context_get_connection_id(context);
  duckdb_destroy_client_context(&context);
  SinkTarget* target = Targets::instance().find(connection);
  if (target == nullptr) {
    duckdb_scalar_function_bind_set_error(info, "velmora_sink: nothing to write into");
    return;
  }
  const idx_t arguments = duckdb_scalar_function_bind_get_argument_count(info);
  std::vector<duckdb_logical_type> types;
  types.reserve(arguments);
  // Starts at 1 because argument 0 is the row number, which has no builder.
  for (idx_t i = 1; i < arguments; ++i) {
    duckdb_expression expression = duckdb_scalar_function_bind_get_argument(info, i);
    types.push_back(duckdb_expression_return_type(expression));
    duckdb_destroy_expression(&expression);
  }
  bool suits = false;
  // An exception must not pass through DuckDB's C callback. The target keeps it with its type, and
  // the bind then fails with a general message.
  try {
    suits = target->bind(types);
  } catch (...) {
    target->fail(std::current_exception());
  }
  for (auto& type : types) duckdb_destroy_logical_type(&type);
  if (!suits) {
    duckdb_scalar_function_bind_set_error(info, "velmora_sink: the columns do not suit the target");
    return;
  }
  // No destructor is given, as the caller owns the target. A copy of the bind data is the same
  // pointer, so copied expressions still write into one target.
  duckdb_scalar_function_set_bind_data(info, target, nullptr);
  duckdb_scalar_function_set_bind_data_copy(info, [](void* data) { return data; });
}

void sink(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector output) {
  auto* target = static_cast<SinkTarget*>(duckdb_scalar_function_get_bind_data(info));
  try {
    target->write(input);
  } catch (const std::exception& e) {
    // DuckDB gets just the message text; the target keeps the exception itself, so the caller can
    // raise the original kind.
    target->fail(std::current_exception());
    duckdb_scalar_function_set_error(info, e.what());
    return;
  }
  // One constant TRUE for the whole chunk; the query only counts the rows.
  duckdb_value done = duckdb_create_bool(true);
  duckdb_vector_reference_value(output, done);
  duckdb_destroy_value(&done);
}

}  // namespace

void register_parquet_sink(duckdb_connection connection) {
  duckdb_scalar_function function = duckdb_create_scalar_function();
  duckdb_scalar_function_set_name(function, kSinkFunction);
  duckdb_logical_type any = duckdb_create_logical_type(DUCKDB_TYPE_ANY);
  // Variable arguments of type ANY let one function take any number of columns, of whatever types
  // the query has.
  duckdb_scalar_function_set_varargs(function, any);
  duckdb_destroy_logical_type(&any);
  duckdb_logical_type boolean = duckdb_create_logical_type(DUCKDB_TYPE_BOOLEAN);
  duckdb_scalar_function_set_return_type(function, boolean);
  duckdb_destroy_logical_type(&boolean);
  // Called for every row, NULLs included, and never folded away.
  duckdb_scalar_function_set_volatile(function);
  duckdb_scalar_function_set_special_handling(function);
  duckdb_scalar_function_set_bind(function, sink_bind);
  duckdb_scalar_function_set_function(function, sink);
  const duckdb_state state = duckdb_register_scalar_function(connection, function);
  duckdb_destroy_scalar_function(&function);
  if (state != DuckDBSuccess) throw RuntimeError("DuckDB: cannot register the sink function");
}

// The span is kept, not the builders, so the caller's container must stay in place while the query
// runs.
SinkTarget::SinkTarget(const Connection& connection,
                       std::span<const std::unique_ptr<ColumnBuilder>> builders)
    : connection_(connection), builders_(builders) {
  Targets::instance().add(connection_.id(), this);
}

SinkTarget::SinkTarget(const Connection& connection, Plan plan)
    : connection_(connection), plan_(std::move(plan)) {
  Targets::instance().add(connection_.id(), this);
}

// Without a plan just the number of columns is compared. With one, the first bind makes the
// builders and points `builders_` at them; an empty plan refuses the bind.
bool SinkTarget::bind(std::span<duckdb_logical_type const> types) {
  if (!plan_) return types.size() == builders_.size();
  // A statement may be bound again before it runs; the types are the same.
  if (planned_.empty()) {
    planned_ = plan_(types);
    builders_ = planned_;
  }
  return !planned_.empty() && planned_.size() == types.size();
}

SinkTarget::~SinkTarget() {
  Targets::instance().remove(connection_.id());
}

// For row number "i" and columns "a" and "b" this gives velmora_sink(i, a, b).
std::string SinkTarget::call(const std::string& row_number, std::span<const std::string> columns) {
  std::string out = std::string(kSinkFunction) + "(" + row_number;
  for (const auto& c : columns) out += ", " + c;
  out += ")";
  return out;
}

void SinkTarget::write(duckdb_data_chunk chunk) {
  const std::size_t count = duckdb_data_chunk_get_size(chunk);
  if (count == 0) return;
  const auto* rows = static_cast<const std::int64_t*>(
      duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 0)));
  // A scan without filters hands over runs of consecutive rows.
  bool contiguous = rows[0] >= 0;
  // Rows 5, 6, 7 are written as one block at offset 5; rows 5, 6, 9 go through scatter. A negative
  // first number also rules out the block, as it cannot be an offset.
  for (std::size_t i = 1; i < count && contiguous; ++i) contiguous = rows[i] == rows[i - 1] + 1;
  for (std::size_t c = 0; c < builders_.size(); ++c) {
    // Vector 0 holds the row numbers, so builder c reads vector c + 1.
    duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, c + 1);
    if (contiguous) {
      builders_[c]->write(vector, count, static_cast<std::size_t>(rows[0]));
    } else {
      builders_[c]->scatter(vector, count, rows);
    }
  }
}

void SinkTarget::fail(std::exception_ptr error) noexcept {
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = std::move(error);
}

// The failure is not cleared, so a further call raises it again.
void SinkTarget::rethrow_if_failed() {
  std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace velmora::frame::detail
