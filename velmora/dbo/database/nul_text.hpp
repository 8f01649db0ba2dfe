// Internal to the Database writers: PostgreSQL text cannot hold a NUL
// character, and libpq would send such a value cut short at the NUL. The
// writers refuse it before any statement, naming the column (never the value);
// MariaDB and SQLite store such text exactly.
#pragma once

#include <span>
#include <string_view>

#include "velmora/core/value.hpp"
#include "velmora/dbo/database/dialect.hpp"
#include "velmora/dbo/database/types.hpp"

namespace velmora::detail {

// ValueError naming `column` when `text` holds a NUL character.
void refuse_nul_text(std::string_view text, std::string_view column);
// The same for a value that is text.
void refuse_nul_value(const Value& value, std::string_view column);
// Where the dialect refuses such text, the same for every entry of the rows that names a column of
// the table (the entries a statement would bind); nothing elsewhere.
void refuse_nul_rows(const dbo::Dialect& dialect, const TableDefinition& table,
                     std::span<const Row> rows);

}  // namespace velmora::detail
