// The statements an operation runs itself on a ConnectionScope.
#include "velmora/dbo/database/drivers/driver.hpp"
#include "velmora/dbo/database/types.hpp"

namespace velmora {

std::vector<Row> ConnectionScope::records(std::string_view sql,
                                          std::span<const Value> params) const {
  return conn_->run(sql, params).records;
}

// Runs the statement for its effect and drops the result. The values are passed as pointers, so
// what they point to must stay alive until the call returns.
void ConnectionScope::run(std::string_view sql, std::span<const Value* const> params) const {
  (void)conn_->run(sql, params, dbo::ResultShape::Records);
}

std::size_t ConnectionScope::max_parameters() const noexcept {
  return conn_->max_parameters();
}

}  // namespace velmora
