/*
 * Copies the counter's positions, funds, parent orders and sub-orders into the node's store. Each
 * update method starts from a read method of the node and returns at once when that yields
 * nothing, leaving stored data as it was. Orders without a stored parent row, and positions or
 * orders with values that messages cannot carry, are logged and skipped. Order events go out after
 * the writes, and a sub-order update also sums trades into the parent orders.
 */
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "velmora/core/text.hpp"
#include "velmora/qorin/node_sdk/int32_field.hpp"
#include "velmora/qorin/node_sdk/node.hpp"
#include "velmora/qorin/node_sdk/record_tables.hpp"
#include "velmora/qorin/node_sdk/store_lookup.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora::qorin::node_sdk {

namespace {

// The counter's order with the node's trade date and the cycle's update time.
template <const auto& Names>
Row counter_order_row(const IntraOrder& order, Date trade_date, const DateTime& update_time) {
  // Names must include trade_date and update_time, because both slots are found by position and
  // overwritten. The node's trade date replaces the order's own, which keeps the row visible to
  // lookups by that date.
  Row row = detail::fields_row<detail::kIntraOrderTable, Names>(order);
  row[detail::position_in(Names, "trade_date")].second = trade_date;
  row[detail::position_in(Names, "update_time")].second = update_time;
  return row;
}

// The ids of a list in first-seen order, each once.
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& id : ids) {
    // insert reports true just for the first sighting, so b, a, b becomes b, a.
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// The trade date's parent order ids among `ids`.
std::unordered_set<std::string> stored_parent_ids(Database& db, Date trade_date,
                                                  const std::vector<std::string>& ids) {
  std::unordered_set<std::string> stored;
  // A parent stored under another trade date counts as absent, so its sub-orders are treated as
  // orphans.
  detail::query_in_slices(
      db, "SELECT DISTINCT order_id FROM intra_order WHERE trade_date = ? AND order_id IN ", "",
      {Value(trade_date.iso())}, distinct(ids),
      [&](const Row& row) { stored.insert(row_get(row, "order_id").as<std::string>()); });
  return stored;
}

}  // namespace

void Node::update_account_position() {
  const auto positions = read_account_position();
  // An empty read does not mean that the account is flat: the old positions stay.
  if (positions.empty()) return;
  std::vector<Row> rows;
  rows.reserve(positions.size());
  for (const auto& p : positions) {
    // A side that the position answer cannot carry would fail every query.
    if (const std::string fault = detail::int32_fault({{"posi_side", p.posi_side}});
        !fault.empty()) {
      logger.error("skipped counter position {}/{}: {}", p.account_id.get(), p.instrument_id.get(),
                   fault);
      continue;
    }
    rows.push_back(p.to_row());
  }
  // Returning before the delete keeps the old positions when each one read was skipped.
  if (rows.empty()) return;
  // One transaction, so that a refused insert keeps the old positions.
  auto stored = db.transaction([&] {
    // The table is replaced as a whole, so a position that the counter no longer reports
    // disappears.
    db.delete_("account_position");
    db.insert_many("account_position", rows);
    return db.select("account_position");
  });
  // Set from the rows read back, and after the transaction, so a failed write leaves the table in
  // memory unchanged as well.
  account_position = detail::account_position_table(stored);
}

void Node::update_account_asset() {
  const auto assets = read_account_asset();
  if (assets.empty()) return;
  std::vector<Row> rows;
  rows.reserve(assets.size());
  for (const auto& a : assets) rows.push_back(a.to_row());
  // Unlike positions, funds are merged by key: an account missing from this read keeps its earlier
  // row.
  db.upsert_many("account_asset", rows, AccountAsset::keys());
}

void Node::update_order() {
  const auto orders = read_orders();
  if (orders.empty()) return;
  // Taken once, so the whole batch shares one update time.
  const DateTime update_time = now();

  // A counter order without a stored parent row would make a row that the
  // store refuses (its NOT NULL columns), in this and every later cycle.
  std::set<std::pair<std::string, std::string>> stored;
  {
    std::vector<std::string> ids;
    ids.reserve(orders.size());
    for (const auto& o : orders) ids.push_back(o.order_id.get());
    detail::query_in_slices(
        db, "SELECT account_id, order_id FROM intra_order WHERE trade_date = ? AND order_id IN ",
        "", {Value(trade_date.iso())}, distinct(ids), [&](const Row& row) {
          // Pairs are stored because the account must match too: an order id known under another
          // account is still an orphan.
          stored.emplace(row_get(row, "account_id").as<std::string>(),
                         row_get(row, "order_id").as<std::string>());
        });
  }

  std::vector<Row> records;
  std::vector<std::string> order_ids;
  std::vector<std::string> orphans;
  records.reserve(orders.size());
  for (const auto& o : orders) {
    if (stored.count({o.account_id.get(), o.order_id.get()}) == 0) {
      orphans.push_back(o.account_id.get() + "/" + o.order_id.get());
      continue;
    }
    // A status the order messages cannot carry would fail every later read.
    if (const std::string fault = detail::int32_fault({{"order_status", o.order_status}});
        !fault.empty()) {
      logger.error("skipped counter order {}/{}: {}", o.account_id.get(), o.order_id.get(), fault);
      continue;
    }
    records.push_back(counter_order_row<detail::kParentOrderStatus>(o, trade_date, update_time));
    order_ids.push_back(o.order_id.get());
  }
  if (!orphans.empty()) {
    logger.error("skipped counter orders without a stored parent order: {}", format_list(orphans));
  }
  if (records.empty()) return;
  logger.info("批量更新母单状态  count={}", records.size());
  db.batch_replace_update("intra_order", records, IntraOrder::keys());
  // Covers just the orders written above; skipped ones cause no event.
  send_order_event(order_ids);
}

std::set<std::string> Node::update_sub_order() {
  const auto subs = read_sub_orders();
  if (subs.empty()) return {};
  const DateTime update_time = now();

  std::vector<std::string> parent_ids;
  for (const auto& s : subs) {
    // A sub-order without a parent id adds nothing to the lookup and ends up among the orphans
    // below.
    if (s.parent_order_id) parent_ids.push_back(*s.parent_order_id);
  }
  const auto stored = stored_parent_ids(db, trade_date, parent_ids);

  std::vector<Row> records;
  std::set<std::string> parents;
  std::vector<std::string> orphans;
  records.reserve(subs.size());
  for (const auto& s : subs) {
    if (!s.parent_order_id || stored.count(*s.parent_order_id) == 0) {
      orphans.push_back(s.order_id.get());
      continue;
    }
    records.push_back(counter_order_row<detail::kSubOrderState>(s, trade_date, update_time));
    // A set, so several sub-orders of one parent lead to a single id in the event and in the
    // result.
    parents.insert(*s.parent_order_id);
  }
  if (!orphans.empty()) {
    logger.error("skipped counter sub-orders without a stored parent order: {}",
                 format_list(orphans));
  }
  // Nothing was written, so the totals, the events and the hook are skipped.
  if (records.empty()) return {};
  db.batch_replace_update("intra_sub_order", records, {"order_id"});

  // Sums over the whole sub-order table, not just this batch, so the totals replace the old ones
  // instead of adding to them. Sub-orders with 300 and 200 traded give their parent 500. The alias
  // order_id lets the rows match intra_order by key.
  auto rollup =
      db.query(
            "SELECT parent_order_id order_id, SUM(trade_qty) AS trade_qty, SUM(trade_amt) "
            "AS trade_amt\n"
            "FROM intra_sub_order\n"
            "GROUP BY parent_order_id;")
          .records();
  // Totals for parents the store does not hold would be refused like orphans.
  std::vector<std::string> rollup_ids;
  for (const Row& row : rollup) {
    const Value& id = row_get(row, "order_id");
    // Sub-orders with a NULL parent form a group of their own; its id is no text, so it is not
    // looked up here and is erased below.
    if (id.is<std::string>()) rollup_ids.push_back(id.as<std::string>());
  }
  const auto rollup_parents = stored_parent_ids(db, trade_date, rollup_ids);
  std::erase_if(rollup, [&](const Row& row) {
    const Value& id = row_get(row, "order_id");
    return !id.is<std::string>() || rollup_parents.count(id.as<std::string>()) == 0;
  });
  if (!rollup.empty()) db.batch_replace_update("intra_order", rollup, {"order_id"});

  // Sent after the totals are written, so anything that reads the store for these events finds the
  // new sums. Parents touched by this batch are named, not all those in the rollup.
  send_order_event(std::vector<std::string>(parents.begin(), parents.end()));
  // Runs last, when sub-orders, totals and events are done.
  on_sub_orders_updated();
  return parents;
}

}  // namespace velmora::qorin::node_sdk
