// frame::sql and the quoting helpers.

#include "velmora/core/duckdb_column_builder.hpp"
#include "velmora/core/duckdb_instance.hpp"
#include "velmora/core/duckdb_result.hpp"
#include "velmora/core/duckdb_table_scan.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/core/frame.hpp"
#include "velmora/core/text.hpp"

namespace velmora::frame {

namespace {

std::string quoted(std::string_view text, char quote, const char* what) {
  if (text.find('\0') != std::string_view::npos) {
    throw ValueError(std::string(what) + " holds a NUL character: " + quote_text(text));
  }
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

// The columns of the statement's result that a Table holds only as text, by position.
std::vector<std::size_t> text_columns(const detail::Prepared& statement) {
  std::vector<std::size_t> out;
  const std::size_t n = statement.column_count();
  for (std::size_t c = 0; c < n; ++c) {
    detail::LogicalType type(statement.column_type(c));
    if (detail::plan_column("", type.get(), "").source == detail::Source::Text) out.push_back(c);
  }
  return out;
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  return quoted(name, '"', "identifier");
}

std::string quote_literal(std::string_view text) {
  return quoted(text, '\'', "literal");
}

Table sql(std::string_view query, std::span<const NamedTable> tables) {
  const std::string text(query);
  if (text.find('\0') != std::string::npos) throw ValueError("query holds a NUL character");
  detail::Connection connection;
  detail::LentTables lent(connection);
  for (const auto& t : tables) lent.lend_as_view(t.name, t.table);
  // Times with a zone are instants to DuckDB; when the tables agree on one zone
  // the session uses it, so date parts and casts follow the tables' clock.
  const std::string zone = lent.zones().size() == 1 ? lent.zones().front() : "UTC";
  try {
    connection.execute("SET SESSION TimeZone = " + quote_literal(zone));
  } catch (const Exception&) {
    // A zone the date library knows and DuckDB does not: keep DuckDB's default.
  }

  const detail::Statements statements(connection, text);
  if (statements.size() == 0) return Table{};
  for (std::size_t i = 0; i + 1 < statements.size(); ++i) statements.prepare(i).execute();
  detail::Prepared last = statements.prepare(statements.size() - 1);
  const std::vector<std::size_t> as_text = text_columns(last);
  if (as_text.empty()) return detail::execute_to_table(last, zone);

  // Nested and other DuckDB-only types come back as DuckDB's text for them.
  if (statements.size() != 1) {
    detail::LogicalType type(last.column_type(as_text.front()));
    throw detail::unheld_column(
        detail::plan_column(last.column_name(as_text.front()), type.get(), ""));
  }
  std::string select = "SELECT ";
  const std::size_t n = last.column_count();
  for (std::size_t c = 0, t = 0; c < n; ++c) {
    if (c > 0) select += ", ";
    std::string position(1, '#');
    position += std::to_string(c + 1);
    if (t < as_text.size() && as_text[t] == c) {
      select += "CAST(" + position + " AS VARCHAR)";
      ++t;
    } else {
      select += position;
    }
    select += " AS " + quote_identifier(last.column_name(c));
  }
  select += " FROM query(" + quote_literal(text) + ")";
  return detail::execute_to_table(detail::Prepared(connection, select), zone);
}

}  // namespace velmora::frame
