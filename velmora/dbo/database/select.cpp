// Filtered select and delete.
#include <algorithm>
#include <chrono>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/database/rows.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {

namespace {

// The WHERE clauses of one logical statement: one clause, or several when the
// values would pass the server's limit, cut along the longest IN list (whose
// items are then de-duplicated, so that no row matches two pieces).
class WherePlan {
 public:
  WherePlan(std::vector<detail::BuiltCondition> conditions, std::size_t limit)
      : conditions_(std::move(conditions)) {
    std::size_t total = 0;
    for (const auto& c : conditions_) total += c.sql.param_count();
    // Within the limit `split_` stays -1, which means one statement with the conditions exactly as
    // built.
    if (total <= limit) return;
    for (std::size_t i = 0; i < conditions_.size(); ++i) {
      // Only an IN list can be cut, because its parts joined together match the same rows as the
      // whole. The strict comparison keeps the first of equally long lists.
      if (conditions_[i].in_list &&
          (split_ < 0 || conditions_[i].items.size() >
                             conditions_[static_cast<std::size_t>(split_)].items.size())) {
        split_ = static_cast<int>(i);
      }
    }
    const std::size_t others =
        split_ < 0 ? total : total - conditions_[static_cast<std::size_t>(split_)].items.size();
    // The other conditions are repeated in every piece, so they must leave room for at least one
    // list item.
    if (split_ < 0 || others >= limit) {
      throw ValueError("the filters bind " + std::to_string(total) +
                       " values; the server takes at most " + std::to_string(limit) +
                       " in one statement");
    }
    auto& items = conditions_[static_cast<std::size_t>(split_)].items;
    // `unique` drops only neighbouring duplicates, so equal items have to be brought together
    // first.
    std::sort(items.begin(), items.end(),
              [](const Value& a, const Value& b) { return a.variant() < b.variant(); });
    items.erase(
        std::unique(items.begin(), items.end(),
                    [](const Value& a, const Value& b) { return a.variant() == b.variant(); }),
        items.end());
    // Each piece fills what the other conditions leave: with a limit of 100 and 20 other values,
    // it takes up to 80 list items.
    piece_ = limit - others;
  }

  [[nodiscard]] std::size_t pieces() const {
    if (split_ < 0) return 1;
    const std::size_t n = conditions_[static_cast<std::size_t>(split_)].items.size();
    // Rounds up: 200 distinct items in pieces of 80 give 3 statements. De-duplication can shrink
    // the list until a single piece is enough.
    return (n + piece_ - 1) / piece_;
  }

  // " WHERE a AND b ..." of piece `k` (empty without conditions).
  [[nodiscard]] SqlText clause(std::size_t k) const {
    SqlText sql;
    for (std::size_t i = 0; i < conditions_.size(); ++i) {
      sql += i == 0 ? " WHERE " : " AND ";
      if (static_cast<int>(i) == split_) {
        const auto& c = conditions_[i];
        // Piece `k` covers a half-open range of items, and the minimum ends the last one at the
        // list's end: for 200 items in pieces of 80, piece 2 takes items 160 to 199.
        sql += detail::in_condition(c, k * piece_, std::min(c.items.size(), (k + 1) * piece_));
      } else {
        sql += conditions_[i].sql;
      }
    }
    return sql;
  }

 private:
  std::vector<detail::BuiltCondition> conditions_;
  int split_ = -1;
  std::size_t piece_ = 0;
};

struct OrderTerm {
  std::size_t column;
  bool descending;
};

// Orders the rows of several pieces as one statement would have (texts by
// their bytes). Nulls sort as the database puts them by default: above every
// value on PostgreSQL (last when ascending), below every value elsewhere.
int compare_values(const Value& a, const Value& b, bool nulls_high) {
  if (a.is_null() || b.is_null()) {
    if (a.is_null() == b.is_null()) return 0;
    // The answer is for ascending order. The caller reverses it for a descending term, which moves
    // the nulls to the opposite end as well.
    return a.is_null() == nulls_high ? 1 : -1;
  }
  const bool an = a.is<std::int64_t>() || a.is<double>() || a.is<bool>();
  const bool bn = b.is<std::int64_t>() || b.is<double>() || b.is<bool>();
  // Numbers of different types are compared by value. The variant's own ordering looks at the held
  // type first, so an integer 3 and a double 2.5 would be ordered by type rather than by size.
  if (an && bn) {
    const double x = a.to_double(), y = b.to_double();
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  if (a.variant() < b.variant()) return -1;
  if (b.variant() < a.variant()) return 1;
  return 0;
}

}  // namespace

void Database::_read_typed(const TableDefinition& table, std::vector<Row>& rows) const {
  if (!dialect().converts_typed_values()) return;
  for (Row& row : rows) detail::sqlite_read_row(table, row);
}

std::vector<Row> Database::select(std::string_view table_name, const OrderBy& order_by,
                                  const Filters& filters) {
  const TableDefinition table = _get_table(table_name);
  const dbo::Dialect& dia = dialect();
  std::vector<detail::BuiltCondition> conditions;
  if (!filters.empty()) {
    conditions = detail::build_filter_conditions(dia, table, filters);
    // Filters that were given but produced no conditions mean that no row can match. Going on
    // would build a statement without WHERE and return the whole table.
    if (conditions.empty()) return {};
  }
  std::string order;
  std::vector<OrderTerm> terms;
  for (const std::string& raw : order_by.names()) {
    std::string_view name = strip(raw);
    // A leading minus asks for descending order, so "-age" becomes ORDER BY on the column `age`
    // with DESC. An unknown name throws at the lookup below, before any SQL runs.
    const bool descending = !name.empty() && name.front() == '-';
    if (descending) name.remove_prefix(1);
    const ColumnDefinition& column = table.column(name);
    order += order.empty() ? " ORDER BY " : ", ";
    order += dia.quote_identifier(column.name) + (descending ? " DESC" : " ASC");
    // `column` refers to an element of `table.columns`, so the pointer difference is its index.
    // The merge sort below uses that index on the result rows, which therefore have to keep the
    // table's column order.
    terms.push_back({static_cast<std::size_t>(&column - table.columns.data()), descending});
  }
  const WherePlan where(std::move(conditions), dia.max_parameters());
  const std::string head = detail::select_all(dia, table);
  const auto statement = [&](std::size_t k) {
    SqlText sql(head);
    sql += where.clause(k);
    sql += order;
    return sql;
  };

  const SqlText first = statement(0);
  logger.trace(first.render(dia));
  const auto start = std::chrono::steady_clock::now();
  std::vector<Row> rows;
  {
    // The inner block ends the scope before the sort, so a pooled connection is not held while
    // rows are ordered in memory.
    ConnectionScope scope = _get_connection();
    rows = detail::run(*scope, first).records;
    for (std::size_t k = 1; k < where.pieces(); ++k) {
      auto more = detail::run(*scope, statement(k)).records;
      rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
    }
    // Conversion comes before the sort, so that the comparison sees the same typed values the
    // caller will receive.
    _read_typed(table, rows);
  }
  // The server ordered each piece only within itself, so the joined rows need one more sort. A
  // single piece is already in order, and without order terms the rows stay in piece order.
  if (where.pieces() > 1 && !terms.empty()) {
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      for (const OrderTerm& t : terms) {
        const int c = compare_values(a[t.column].second, b[t.column].second, dia.nulls_sort_high());
        // The first term that differs decides; later terms only break ties. Rows equal in all
        // terms keep their order, because the sort is stable.
        if (c != 0) return t.descending ? c > 0 : c < 0;
      }
      return false;
    });
  }
  logger.trace("Elapsed time: {} seconds", format_elapsed(detail::seconds_since(start)));
  return rows;
}

std::int64_t Database::delete_(std::string_view table_name, const Filters& filters) {
  const TableDefinition table = _get_table(table_name);
  const dbo::Dialect& dia = dialect();
  std::vector<detail::BuiltCondition> conditions;
  if (!filters.empty()) {
    conditions = detail::build_filter_conditions(dia, table, filters);
    // Returning here matters more than in a select: with no conditions the statement would have no
    // WHERE and delete every row. Only an empty `filters` argument reaches that form.
    if (conditions.empty()) return 0;
  }
  const WherePlan where(std::move(conditions), dia.max_parameters());
  const std::string head = "DELETE FROM " + detail::qualified_name(dia, table);
  const auto statement = [&](std::size_t k) {
    SqlText sql(head);
    sql += where.clause(k);
    return sql;
  };

  const SqlText first = statement(0);
  logger.trace(first.render(dia));
  const auto start = std::chrono::steady_clock::now();
  std::int64_t count = 0;
  {
    ConnectionScope scope = _get_connection();
    if (where.pieces() == 1) {
      // A single statement needs no transaction around it.
      count = detail::run(*scope, first).affected_rows;
    } else {
      // One DELETE is all or nothing; so are its pieces.
      detail::all_or_nothing(*scope, [&] {
        for (std::size_t k = 0; k < where.pieces(); ++k) {
          // The counts add up without overlap, because the cut list holds each item once.
          count += detail::run(*scope, k == 0 ? first : statement(k)).affected_rows;
        }
      });
    }
  }
  logger.trace("Elapsed time: {} seconds", format_elapsed(detail::seconds_since(start)));
  return std::max<std::int64_t>(0, count);
}

}  // namespace velmora
