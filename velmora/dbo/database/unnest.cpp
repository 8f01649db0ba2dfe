#include "velmora/dbo/database/unnest.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <variant>

#include "velmora/core/date_time_text.hpp"
#include "velmora/dbo/database/nul_text.hpp"

namespace velmora::detail {

namespace {

// The declared type without its modifiers: "numeric(12,2)" -> "numeric",
// "timestamp(3) without time zone" -> "timestamp without time zone".
std::string without_modifiers(std::string_view type) {
  std::string out;
  int depth = 0;
  for (const char c : type) {
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && !(c == ' ' && (out.empty() || out.back() == ' '))) {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct ElementType {
  std::string array;  // the parameter's element type
  std::string cast;   // the select list's cast, or empty
};

// Element types are taken without modifiers, since an explicit cast to
// varchar(n) or char(n) would cut text short instead of refusing it: text
// types travel as text and the column's own assignment rule checks them.
ElementType element_type(const TableDefinition& table, std::string_view column) {
  const ColumnDefinition* definition = table.find(column);
  if (definition == nullptr) return {"text", {}};
  const std::string type = without_modifiers(definition->type);
  if (type.ends_with("[]")) return {"text", type};  // unnest would flatten an array of arrays
  if (type.starts_with("character") || type.starts_with("char") || type == "text" ||
      type == "bpchar" || type.starts_with("varchar")) {
    return {"text", {}};
  }
  if (type.starts_with("bit")) return {"bit varying", {}};
  return {type, {}};
}

// One pass: escapes quotes and backslashes and finds a NUL on the way.
void append_quoted(std::string& out, std::string_view text, std::string_view column) {
  out += '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;
  for (; p != end; ++p) {
    const char c = *p;
    if (c == '"' || c == '\\' || c == '\0') [[unlikely]] {
      if (c == '\0') refuse_nul_text(text, column);
      out.append(run, static_cast<std::size_t>(p - run));
      out += '\\';
      out += c;
      run = p + 1;
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

template <class Number>
void append_number(std::string& out, Number number) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, number);
  out.append(buf, r.ptr);
}

void append_element(std::string& out, std::monostate, std::string_view) {
  out += "NULL";
}
void append_element(std::string& out, bool b, std::string_view) {
  out += b ? "t" : "f";
}
void append_element(std::string& out, std::int64_t number, std::string_view) {
  append_number(out, number);
}
void append_element(std::string& out, double d, std::string_view) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d > 0 ? "Infinity" : "-Infinity";
  } else {
    append_number(out, d);
  }
}
void append_element(std::string& out, const std::string& text, std::string_view column) {
  append_quoted(out, text, column);
}
void append_element(std::string& out, const Date& day, std::string_view) {
  append_date_text(out, day);
}
void append_element(std::string& out, const DateTime& t, std::string_view) {
  out += '"';
  append_datetime_text(out, t.wall_micros());
  if (t.is_aware()) append_utc_offset_text(out, t);
  out += '"';
}

}  // namespace

void append_array_element(std::string& out, const Value& value, std::string_view column) {
  std::visit([&](const auto& v) { append_element(out, v, column); }, value.variant());
}

void append_unnest(SqlText& sql, const TableDefinition& table, const RowReader& reader,
                   std::span<const Row> rows) {
  const std::size_t n = reader.size();
  std::vector<ElementType> types;
  types.reserve(n);
  bool casts = false;
  for (std::size_t c = 0; c < n; ++c) {
    types.push_back(element_type(table, reader.name(c)));
    casts = casts || !types.back().cast.empty();
  }
  if (casts) {
    sql += " SELECT ";
    for (std::size_t c = 0; c < n; ++c) {
      if (c > 0) sql += ", ";
      sql += "u.c" + std::to_string(c);
      if (!types[c].cast.empty()) sql += "::" + types[c].cast;
    }
    sql += " FROM unnest(";
  } else {
    sql += " SELECT * FROM unnest(";
  }
  // Row by row, so that each row is read once while its arrays grow.
  std::vector<std::string> arrays(n);
  for (std::size_t c = 0; c < n; ++c) {
    const Value& sample = reader.value(rows.front(), c);
    const std::size_t width = sample.is<std::string>() ? sample.as<std::string>().size() + 3 : 12;
    arrays[c].reserve(rows.size() * width + 2);
    arrays[c] += '{';
  }
  std::vector<std::string_view> names;
  names.reserve(n);
  for (std::size_t c = 0; c < n; ++c) names.push_back(reader.name(c));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    for (std::size_t c = 0; c < n; ++c) {
      std::string& out = arrays[c];
      if (r > 0) out += ',';
      append_array_element(out, reader.value(row, c), names[c]);
    }
  }
  for (std::size_t c = 0; c < n; ++c) {
    arrays[c] += '}';
    if (c > 0) sql += ", ";
    sql.bind(Value(std::move(arrays[c])));
    sql += "::" + types[c].array + "[]";
  }
  sql += ")";
  if (casts) {
    sql += " AS u(";
    for (std::size_t c = 0; c < n; ++c) sql += (c > 0 ? ", c" : "c") + std::to_string(c);
    sql += ")";
  }
}

}  // namespace velmora::detail
