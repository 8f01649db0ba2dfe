// Internal to the Database writers: many rows in one PostgreSQL statement
// whose parameters are one array per column,
//
//   INSERT INTO t ("a", "b") SELECT * FROM unnest($1::bigint[], $2::text[])
//
// so the statement binds as many values as it has columns whatever the row
// count: it never has to be cut at the server's bound-value limit, and a
// conflict between two rows of one call stays inside one statement.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "velmora/core/value.hpp"
#include "velmora/dbo/database/rows.hpp"
#include "velmora/dbo/database/sql.hpp"
#include "velmora/dbo/database/types.hpp"

namespace velmora::detail {

// Appends one array element as PostgreSQL reads "{...}" input: NULL for
// null, text quoted. ValueError naming the column for text holding a NUL.
void append_array_element(std::string& out, const Value& value, std::string_view column);

// Appends " SELECT ... FROM unnest(...)" for `rows` under `reader`'s columns
// to `sql`, which ends with the column list of its INSERT. A column the table
// lacks travels as text, and the server refuses it by name.
void append_unnest(SqlText& sql, const TableDefinition& table, const RowReader& reader,
                   std::span<const Row> rows);

}  // namespace velmora::detail
