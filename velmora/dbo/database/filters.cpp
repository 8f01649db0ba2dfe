// Filter conditions: the keyword filters of select and delete as SQL.
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/database/rows.hpp"

namespace velmora {

std::vector<SqlText> Database::_build_conditions(const TableDefinition& table,
                                                 const Filters& filters) const {
  std::vector<SqlText> out;
  for (auto& built : detail::build_filter_conditions(family(), table, filters)) {
    out.push_back(std::move(built.sql));
  }
  return out;
}

}  // namespace velmora
