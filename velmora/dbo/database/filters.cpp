// Filter conditions: the keyword filters of select and delete as SQL.
#include <variant>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/database/nul_text.hpp"
#include "velmora/dbo/database/rows.hpp"

namespace velmora {

namespace detail {

namespace {

// Walks the filters in order, looks up each column in the table and picks one of three paths: a
// plain value, a plain list, or a set of named operators. Operator keys are lowercased, mapped to
// an enumerator and dispatched in a switch, where a small per-column writer produces the SQL and
// binds operands rather than pasting them into the text. Positive IN conditions also keep their
// column and converted items, so that a condition over part of the list can be written later from
// the same data. Nothing here holds state between calls; bad operands end the build with an
// exception.
enum class Op : std::uint8_t {
  Gt,
  Lt,
  Gte,
  Lte,
  Ne,
  Eq,
  In,
  NotIn,
  Like,
  ILike,
  NotLike,
  Between,
  StartsWith,
  EndsWith
};

// Matches the key exactly, so the caller lowercases it first: "GTE" arrives as "gte" and gives
// Op::Gte. On a miss op is left untouched, so it may be read only after a true result.
bool find_op(std::string_view key, Op& op) {
  static const std::pair<std::string_view, Op> table[] = {{"gt", Op::Gt},
                                                          {">", Op::Gt},
                                                          {"lt", Op::Lt},
                                                          {"<", Op::Lt},
                                                          {"gte", Op::Gte},
                                                          {">=", Op::Gte},
                                                          {"lte", Op::Lte},
                                                          {"<=", Op::Lte},
                                                          {"!=", Op::Ne},
                                                          {"<>", Op::Ne},
                                                          {"not", Op::Ne},
                                                          {"=", Op::Eq},
                                                          {"in", Op::In},
                                                          {"notin", Op::NotIn},
                                                          {"like", Op::Like},
                                                          {"ilike", Op::ILike},
                                                          {"notlike", Op::NotLike},
                                                          {"between", Op::Between},
                                                          {"..", Op::Between},
                                                          {"startswith", Op::StartsWith},
                                                          {"endswith", Op::EndsWith}};
  for (const auto& [name, o] : table) {
    if (name == key) {
      op = o;
      return true;
    }
  }
  return false;
}

// The operator's rule for its operand: null, false, zero and empty text test
// false, as an empty list does; every other value tests true.
bool truthy(std::monostate) {
  return false;
}
bool truthy(bool b) {
  return b;
}
bool truthy(std::int64_t number) {
  return number != 0;
}
// NaN tests true, since it compares unequal to zero; negative zero tests false.
bool truthy(double number) {
  return number != 0.0;
}
bool truthy(const std::string& text) {
  return !text.empty();
}
bool truthy(const Date&) {
  return true;
}
bool truthy(const DateTime&) {
  return true;
}
// The visitor passes the stored alternative with its exact type, so a bool reaches the bool
// overload and not the integer one.
bool truthy(const Value& v) {
  return std::visit([](const auto& x) { return truthy(x); }, v.variant());
}

// The operand as a pattern's text.
std::string text_of(std::monostate, std::string_view key) {
  // Null has no pattern text, so it is refused here. This is the one overload that uses the key,
  // to name the operator in the error.
  throw ValueError("the '" + std::string(key) + "' operator needs a value, not None");
}
std::string text_of(bool b, std::string_view) {
  return b ? "True" : "False";
}
std::string text_of(std::int64_t number, std::string_view) {
  return std::to_string(number);
}
std::string text_of(double number, std::string_view) {
  return format_float(number);
}
std::string text_of(const std::string& text, std::string_view) {
  return text;
}
std::string text_of(const Date& day, std::string_view) {
  return day.iso();
}
std::string text_of(const DateTime& time, std::string_view) {
  return time.iso();
}
std::string text_form(const Value& v, std::string_view key) {
  return std::visit([&](const auto& x) { return text_of(x, key); }, v.variant());
}

// Writes conditions for one column. It holds a reference and a view, so the dialect and the
// table's column definition must outlive it; the builder makes a new one for each filter.
struct ConditionWriter {
  const dbo::Dialect& dialect;
  SqliteKind kind;
  std::string column;     // quoted
  std::string_view name;  // as in the table

  // The operand as bound: on SQLite a date column gets the stored text form.
  Value bound(const Value& v) const {
    // The NUL check comes before the early return, so it also covers dialects that need no value
    // conversion.
    if (dialect.refuses_nul_text()) refuse_nul_value(v, name);
    if (!dialect.converts_typed_values()) return v;
    return sqlite_store_value(kind, v, name);
  }
  // The operator text brings its own spaces. A null operand is bound like any other, so callers
  // that want IS NULL must choose it before calling.
  SqlText compare(const char* op, const Value& v) const {
    SqlText sql(column);
    sql += op;
    sql.bind(bound(v));
    return sql;
  }
  // Expects at least one item: an empty list would leave "IN ()". Callers deal with empty lists
  // first.
  SqlText list(const char* op, const ValueList& items) const {
    SqlText sql(column);
    sql += op;
    sql += "(";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) sql += ", ";
      sql.bind(bound(items[i]));
    }
    sql += ")";
    return sql;
  }
  // The operand is pattern text, not a column value, so it skips bound() and its conversion to the
  // stored form; only the NUL check is repeated here.
  SqlText pattern(const char* op, std::string text) const {
    if (dialect.refuses_nul_text()) refuse_nul_text(text, name);
    SqlText sql(column);
    sql += op;
    sql.bind(Value(std::move(text)));
    return sql;
  }
};

}  // namespace

// Writes the condition for the half-open range of items from begin to end: with 2 and 4 it binds
// items 2 and 3. The items were converted when the condition was built, so they are bound as they
// are. The range must not be empty and must lie within the items.
SqlText in_condition(const BuiltCondition& condition, std::size_t begin, std::size_t end) {
  SqlText sql(condition.column);
  sql += " IN (";
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) sql += ", ";
    sql.bind_ref(condition.items[i]);
  }
  sql += ")";
  return sql;
}

// One filter can add several entries, or none: operators gte 1 and lt 5 on a column give two
// separate conditions.
std::vector<BuiltCondition> build_filter_conditions(const dbo::Dialect& dialect,
                                                    const TableDefinition& table,
                                                    const Filters& filters) {
  std::vector<BuiltCondition> out;
  for (const auto& [name, filter] : filters) {
    // The column comes first: an unknown one fails whatever its value.
    const ColumnDefinition& column = table.column(name);
    const ConditionWriter w{
        dialect, dialect.converts_typed_values() ? sqlite_kind(column.type) : SqliteKind::Plain,
        dialect.quote_identifier(column.name), column.name};
    if (filter.is_value()) {
      const Value& v = filter.value();
      // In SQL "= NULL" is never true, even for null rows, so a null value needs IS NULL.
      if (v.is_null()) {
        out.emplace_back(SqlText(w.column + " IS NULL"));
      } else {
        out.emplace_back(w.compare(" = ", v));
      }
      continue;
    }
    if (filter.is_list()) {
      const ValueList& items = filter.items();
      // A plain empty list adds no condition and so restricts nothing, unlike the "in" operator
      // below, which turns an empty list into a condition no row meets.
      if (items.empty()) continue;
      BuiltCondition c(w.list(" IN ", items), w.column);
      c.items.reserve(items.size());
      // Goes through bound() as the SQL's own operands did, in the same order, so a part written
      // by in_condition compares against the same values.
      for (const Value& item : items) c.items.push_back(w.bound(item));
      out.push_back(std::move(c));
      continue;
    }
    for (const auto& [key, operand] : filter.operators()) {
      Op op{};
      // Only the lookup uses the lowercased key; errors show it as the caller spelled it.
      if (!find_op(to_lower(key), op)) throw ValueError("Unsupported: " + key);
      // Bindings are captured by name: clang 14 cannot capture them implicitly.
      const auto single = [&key = key, &operand = operand]() -> const Value& {
        // Checked when a case asks for the operand, not before the switch, because "in", "notin"
        // and "between" do take lists.
        if (operand.is_list()) {
          throw TypeError("the '" + key + "' operator takes one value, not a list");
        }
        return operand.value();
      };
      switch (op) {
        case Op::Gt:
          out.emplace_back(w.compare(" > ", single()));
          break;
        case Op::Lt:
          out.emplace_back(w.compare(" < ", single()));
          break;
        case Op::Gte:
          out.emplace_back(w.compare(" >= ", single()));
          break;
        case Op::Lte:
          out.emplace_back(w.compare(" <= ", single()));
          break;
        case Op::Ne:
          // "!= NULL" would match no row, so null becomes IS NOT NULL. The ordering operators
          // above have no such null form.
          if (single().is_null()) {
            out.emplace_back(SqlText(w.column + " IS NOT NULL"));
          } else {
            out.emplace_back(w.compare(" != ", single()));
          }
          break;
        case Op::Eq:
          if (single().is_null()) {
            out.emplace_back(SqlText(w.column + " IS NULL"));
          } else {
            out.emplace_back(w.compare(" = ", single()));
          }
          break;
        case Op::In:
        case Op::NotIn: {
          const bool positive = op == Op::In;
          // Emptiness is judged before the list check, so a falsy single value counts as an empty
          // list: "in" with 0 gives 1 = 0, while "in" with 7 goes on to the TypeError.
          const bool present =
              operand.is_list() ? !operand.items().empty() : truthy(operand.value());
          if (!present) {
            // "in" nothing matches no row; "notin" nothing excludes none.
            out.emplace_back(SqlText(positive ? "1 = 0" : "1 = 1"));
            break;
          }
          if (!operand.is_list()) {
            throw TypeError("the '" + key + "' operator takes a list of values");
          }
          // Only IN keeps its column and items for in_condition; NOT IN is stored as finished SQL
          // alone.
          if (positive) {
            BuiltCondition c(w.list(" IN ", operand.items()), w.column);
            for (const Value& item : operand.items()) c.items.push_back(w.bound(item));
            out.push_back(std::move(c));
          } else {
            out.emplace_back(w.list(" NOT IN ", operand.items()));
          }
          break;
        }
        case Op::Like:
          out.emplace_back(w.pattern(" LIKE ", text_form(single(), key)));
          break;
        case Op::NotLike:
          out.emplace_back(w.pattern(" NOT LIKE ", text_form(single(), key)));
          break;
        case Op::ILike:
          if (dialect.has_ilike()) {
            out.emplace_back(w.pattern(" ILIKE ", text_form(single(), key)));
          } else {
            // Lowering both sides stands in for ILIKE: pattern "Ab%" against "ABC" becomes "ab%"
            // against "abc" and matches.
            SqlText sql("lower(" + w.column + ") LIKE lower(");
            sql.bind(Value(text_form(single(), key)));
            sql += ")";
            out.emplace_back(std::move(sql));
          }
          break;
        case Op::Between: {
          if (!operand.is_list()) {
            throw TypeError("the '" + key + "' operator takes a pair of values");
          }
          const ValueList& items = operand.items();
          // Must precede the indexing of items 0 and 1 below. BETWEEN includes both ends and
          // expects the lower one first: 1 and 5 match 5, while 5 and 1 match nothing.
          if (items.size() < 2) {
            throw IndexError("the '" + key + "' operand has " + std::to_string(items.size()) +
                             " item(s); it needs two");
          }
          SqlText sql(w.column + " BETWEEN ");
          sql.bind(w.bound(items[0]));
          sql += " AND ";
          sql.bind(w.bound(items[1]));
          out.emplace_back(std::move(sql));
          break;
        }
        case Op::StartsWith:
          // The wildcard joins the bound text, not the SQL: "ab" is bound as "ab%".
          out.emplace_back(w.pattern(" LIKE ", text_form(single(), key) + "%"));
          break;
        case Op::EndsWith:
          out.emplace_back(w.pattern(" LIKE ", "%" + text_form(single(), key)));
          break;
      }
    }
  }
  return out;
}
}  // namespace detail

// Keeps only the finished SQL and drops the column and items, so these conditions cannot be
// rewritten in parts by in_condition.
std::vector<SqlText> Database::_build_conditions(const TableDefinition& table,
                                                 const Filters& filters) const {
  std::vector<SqlText> out;
  for (auto& built : detail::build_filter_conditions(dialect(), table, filters)) {
    out.push_back(std::move(built.sql));
  }
  return out;
}

}  // namespace velmora
