// StarRocks: the dividend and split factors in force per instrument on a date.
#include <string_view>
#include <unordered_set>
#include <utility>

#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora {
namespace {

// Finds, per instrument, the newest event on or before a date, and fills in factors of 1.0 for
// asked instruments that have none. Each public read describes its table and factor columns in an
// ExRightsRead and passes it to ex_rights. There the rows found are stacked above default rows and
// the first row per instrument is kept, so the stacking order is what lets a real event win over
// its default.
struct ExRightsRead {
  std::string_view table;
  std::vector<std::string> factor_columns;  // after instrument_id and ex_date
};

// One row per asked id, in order, repeats kept: the as-of date and factors 1.0.
Table default_rows(const ExRightsRead& read, const std::vector<std::string>& instruments,
                   Date as_of) {
  std::vector<Column> columns;
  columns.push_back(Column::from_texts("instrument_id", std::span<const std::string>(instruments)));
  columns.push_back(
      Column::from_values("ex_date", DataType::Date, std::vector<Date>(instruments.size(), as_of)));
  for (const std::string& name : read.factor_columns) {
    columns.push_back(
        Column::from_values(name, DataType::Float64, std::vector<double>(instruments.size(), 1.0)));
  }
  return Table(std::move(columns));
}

// The first row of each instrument_id, in order.
Table first_per_instrument(const Table& table) {
  const Column& ids = table.column("instrument_id");
  const TextView texts = ids.texts();
  std::unordered_set<std::string_view> seen;
  bool null_seen = false;
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < table.num_rows(); ++i) {
    // All null ids share one flag: exchange returns its old value, so just the first null row is
    // fresh. The set holds views into the table's texts, which outlive it.
    const bool fresh =
        ids.is_null(i) ? !std::exchange(null_seen, true) : seen.insert(texts[i]).second;
    if (fresh) rows.push_back(i);
  }
  return table.take(rows);
}

Table ex_rights(StarRocks& client, const ExRightsRead& read, const ExRightsOptions& options,
                Date as_of) {
  sr::Conditions inner;
  inner.add("ex_date <= " + sr::literal(TimeBound(as_of).strftime(sr::kDateMask)));
  inner.add(sr::in_filter("instrument_id", options.instruments));
  std::string columns = "instrument_id, ex_date";
  for (const std::string& name : read.factor_columns) columns += ", " + name;
  const std::string table(read.table);
  // The date bound sits in the inner query and so applies before the numbering. With events on 1
  // March and 1 June and an as-of date of 1 April, June is filtered out and March gets rn = 1.
  Table found = client.query_large_data(
      "SELECT " + columns +
      " FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY instrument_id ORDER BY ex_date DESC) AS rn "
      "FROM " +
      table + inner.where() + ") t WHERE rn = 1");

  Table defaults = default_rows(read, options.instruments, as_of);
  std::vector<Table> stack;
  // A read without columns offers no types to cast to. The defaults then form the whole answer in
  // their own types, or the bare result goes back if no instruments were asked for.
  if (found.num_columns() == 0) {
    if (options.instruments.empty()) return found;
  } else {
    // The defaults take the types the read gave.
    std::vector<Column> cast;
    for (const Column& c : defaults.columns())
      cast.push_back(c.cast(found.column(c.name()).type()));
    defaults = Table(std::move(cast));
    stack.push_back(std::move(found));
  }
  stack.push_back(std::move(defaults));
  // With A found at 1.2 and defaults for A and B, the result is A at 1.2 and B at 1.0. Ids asked
  // for twice collapse here too.
  return first_per_instrument(Table::concat(std::move(stack))).sort({{"instrument_id"}});
}

}  // namespace

Table StarRocks::get_ex_factor_info(const ExRightsOptions& options) {
  const Date as_of = options.trade_date.value_or(_now().date());
  return ex_rights(*this, {"ex_factor_info", {"ex_factor", "ex_cum_factor"}}, options, as_of);
}

Table StarRocks::get_ex_split_info(const ExRightsOptions& options) {
  const Date as_of = options.trade_date.value_or(_now().date());
  const std::pair<std::string, std::string> rename[] = {{"cum_factor", "ex_cum_factor"}};
  Table merged = ex_rights(*this, {"ex_split_info", {"cum_factor"}}, options, as_of);
  // The column is missing only when ex_rights handed back a read without columns.
  if (!merged.has_column("cum_factor")) return merged;
  return merged.rename(rename);
}

}  // namespace velmora
