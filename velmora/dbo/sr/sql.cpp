/*
 * Assembles the warehouse statements by appending fixed text and caller values to one string.
 * Names go through quote_identifier and literals through quote_string, while the query given to
 * export_statement is inserted as it is. Nothing is executed here; the functions only return text.
 */
#include "velmora/dbo/sr/sql.hpp"

#include "velmora/dbo/database/dialect.hpp"

namespace velmora::sr {

std::string quote_identifier(std::string_view name) {
  std::string out;
  dbo::Dialect::named("starrocks").append_quoted(out, name);
  return out;
}

// Both special characters are doubled in one pass, so no added character is escaped again: it's
// becomes 'it''s' and a\b becomes 'a\\b'.
std::string quote_string(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "''";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string export_statement(std::string_view directory, std::string_view sql) {
  // The literal is built around the fixed prefix so that a plain directory
  // yields exactly the text the warehouse documents.
  const std::string path = quote_string(std::string("file://").append(directory));
  std::string out = "INSERT INTO FILES('path' = ";
  out += path;
  out += ",'format' = 'parquet')";
  // The query is a statement in its own right, so quoting it would turn it into a literal.
  out += sql;
  return out;
}

std::string broker_load_statement(LoadFormat format, const BrokerLoad& load) {
  std::string columns;
  // Commas go between names only: fields a and b give `a`,`b`.
  for (std::size_t i = 0; i < load.fields.size(); ++i) {
    if (i > 0) columns += ',';
    columns += quote_identifier(load.fields[i]);
  }
  std::string out = "LOAD LABEL ";
  out += quote_identifier(load.database);
  out += '.';
  out += quote_identifier(load.label);
  out += "\n(\n    DATA INFILE(";
  out += quote_string(std::string("file://").append(load.file_path));
  out += ")\n    INTO TABLE ";
  out += quote_identifier(load.table);
  if (format == LoadFormat::parquet) {
    out += "\n    FORMAT AS \"parquet\"";
  } else {
    out += "\n    COLUMNS TERMINATED BY \",\"";
    out += "\n    FORMAT AS \"CSV\"";
    // Without skip_header the line of column names would be loaded as data. The escapes leave
    // enclose = "\"" in the statement.
    out += "\n    (\n        skip_header = 1\n        enclose = \"\\\"\"\n    )";
  }
  out += "\n    (";
  out += columns;
  out += ")\n)\nWITH BROKER\nPROPERTIES\n(\n    \"timeout\" = \"";
  out += std::to_string(load.timeout);
  out += "\"\n)";
  return out;
}

std::string loads_statement(std::string_view label) {
  return "SELECT * FROM information_schema.loads WHERE LABEL = " + quote_string(label);
}

std::string profile_statement(std::optional<std::string_view> query_id) {
  // A missing id becomes the bare keyword NULL; passed through quote_string it would be the text
  // 'NULL'.
  return "SELECT get_query_profile(" + (query_id ? quote_string(*query_id) : "NULL") + ") profile";
}

}  // namespace velmora::sr
