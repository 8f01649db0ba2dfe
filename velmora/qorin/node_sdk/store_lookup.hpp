// Look-ups of the node's cycle that bind a list of ids, cut below the
// engine's limit on bound values per statement.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/value.hpp"
#include "velmora/dbo/database.hpp"

namespace velmora::qorin::node_sdk::detail {

// Runs `head` + "(?, ?, …)" + `tail` for consecutive slices of `ids`, with
// `fixed` bound before each slice's ids, and hands each result row to `each`.
void query_in_slices(Database& db, std::string_view head, std::string_view tail,
                     const std::vector<Value>& fixed, const std::vector<std::string>& ids,
                     const std::function<void(const Row&)>& each);

// The columns of the store's `account_position`, typed as declared, holding `rows`.
[[nodiscard]] Table account_position_table(const std::vector<Row>& rows);

}  // namespace velmora::qorin::node_sdk::detail
