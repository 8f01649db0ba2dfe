/*
 * Stores the counter's trades and links them to strategy orders. update_trade_record first lets
 * update_unmatched_trade retry the trades stored earlier with strategy 0, then stores the newly
 * returned ones and confirms those that carry a strategy. A strategy-0 trade is stored without a
 * confirmation and waits until its counter order id leads through a sub-order to a parent order
 * with a strategy. Both paths remove extra copies of a fill, because linking changes order_id, a
 * part of the primary key, and two copies would then collide.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "velmora/core/text.hpp"
#include "velmora/qorin/node_sdk/int32_field.hpp"
#include "velmora/qorin/node_sdk/node.hpp"
#include "velmora/qorin/node_sdk/row_fields.hpp"
#include "velmora/qorin/node_sdk/store_lookup.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora::qorin::node_sdk {

namespace {

// A trade as it is written again by the counter: account, trade id, date and
// counter order id (null told apart from every text).
using TradeIdentity = std::tuple<std::string, std::string, std::int32_t, bool, std::string>;

TradeIdentity identity(const std::string& account, const std::string& trade_id, Date date,
                       const Value& counter_order_id) {
  // NULL and empty text both put an empty string in the last slot; the flag tells them apart,
  // false for NULL and true for the empty text.
  const bool has = counter_order_id.is<std::string>();
  return {account, trade_id, date.days(), has, has ? counter_order_id.as<std::string>() : ""};
}

// Goes through the same identity function as a returned trade, so a stored copy and a returned one
// compare equal.
TradeIdentity stored_identity(const Row& row) {
  return identity(row_get(row, "account_id").as<std::string>(),
                  row_get(row, "trade_id").as<std::string>(), row_get(row, "trade_date").as<Date>(),
                  row_get(row, "counter_order_id"));
}

Value optional_value(const std::optional<std::string>& v) {
  return v ? Value(*v) : Value();
}

// The primary key of a stored trade row, as text.
std::string row_key_text(const Row& row) {
  // Gives a text such as A1/O7/T3/ followed by the ISO date. It serves the log and is also the
  // lookup key in the set of deleted rows, so the format must be the same for both uses.
  return row_get(row, "account_id").as<std::string>() + "/" +
         row_get(row, "order_id").as<std::string>() + "/" +
         row_get(row, "trade_id").as<std::string>() + "/" +
         row_get(row, "trade_date").as<Date>().iso();
}

// Deletes the one stored trade row with `row`'s primary key.
void delete_trade_row(Database& db, const Row& row) {
  Filters key;
  // The names come from the same key list as the upsert, so a change of the primary key reaches
  // both.
  for (const std::string& name : IntraTradingRecord::keys())
    key.emplace_back(name, row_get(row, name));
  db.delete_("intra_tradingrecord", key);
}

std::optional<std::string> optional_text(const Value& v) {
  // Keeps NULL as an absent value, where text_or_empty would be used for fields that have no such
  // state.
  if (v.is_null()) return std::nullopt;
  return v.as<std::string>();
}

std::int64_t int_or_zero(const Value& v) {
  return v.is_null() ? 0 : v.to_int();
}

// A lookup row whose parent carries a strategy: its trades are matched.
bool links(const Row& parent) {
  // A sub-order whose parent is missing has NULL here because of the left join; a parent without a
  // strategy has 0. Neither links a trade.
  const Value& strategy_id = row_get(parent, "strategy_id");
  return !strategy_id.is_null() && strategy_id.to_int() != 0;
}

// Before the rows of counter order `counter` move onto `target_order_id`, two
// rows of one fill (account, trade id, date) would collide there: keeps one
// per fill, the row already under the target if there is one, else the first
// stored, and deletes the others with one WARNING line. The deleted rows'
// keys go into `deleted`.
void keep_one_row_per_fill(Database& db, const std::string& counter,
                           const std::multimap<std::string, Row>& moved,
                           const std::string& target_order_id,
                           std::unordered_set<std::string>& deleted) {
  // The key leaves out order_id, the column about to change. Rows A1/O1/T3 and A1/O2/T3 of one
  // date fall together, since both would become A1/target/T3. The pointers lead into `moved`,
  // which must stay unchanged meanwhile.
  std::map<std::tuple<std::string, std::string, std::int32_t>, std::vector<const Row*>> fills;
  const auto [first, last] = moved.equal_range(counter);
  for (auto it = first; it != last; ++it) {
    const Row& row = it->second;
    fills[{row_get(row, "account_id").as<std::string>(), row_get(row, "trade_id").as<std::string>(),
           row_get(row, "trade_date").as<Date>().days()}]
        .push_back(&row);
  }
  std::vector<std::string> removed;
  for (const auto& [fill, rows] : fills) {
    // A single row has nothing to collide with.
    if (rows.size() < 2) continue;
    const Row* keep = rows.front();
    for (const Row* row : rows) {
      // A row already under the target keeps its key through the update, so it is preferred to the
      // first stored one.
      if (row_get(*row, "order_id").as<std::string>() == target_order_id) {
        keep = row;
        break;
      }
    }
    for (const Row* row : rows) {
      if (row == keep) continue;
      delete_trade_row(db, *row);
      // Records the key with the old order id, the same one that the caller's earlier copy of the
      // row still holds.
      removed.push_back(row_key_text(*row));
      deleted.insert(removed.back());
    }
  }
  if (!removed.empty()) {
    logger.warning("trades of counter order {} were stored more than once; deleted the copies {}",
                   counter, format_list(removed));
  }
}

// Columns that a match copies from the parent into the trade rows. The order_id among them is the
// parent's cl_order_id, because the lookup query selects it under that name.
constexpr const char* kMatched[] = {"strategy_id",  "strategy_name", "order_id",      "user_id",
                                    "order_source", "order_type",    "contract_unit", "algo_type",
                                    "attachment",   "basket_id"};

}  // namespace

void Node::update_trade_record() {
  // Comes before the early return, so waiting trades are retried even when the counter returns
  // nothing. It also comes before the select of stored copies, which thus sees the links made
  // here. A strategy-0 trade stored further down waits for the next call.
  update_unmatched_trade();
  const auto returned = read_trade_record();
  if (returned.empty()) return;

  // A value that the confirmation cannot carry would fail this and every
  // later cycle that confirms or matches the stored trade.
  std::vector<const IntraTradingRecord*> trades;
  // The pointers refer to elements of `returned`, which must not change or go away before the
  // method ends.
  trades.reserve(returned.size());
  bool any_unmatched = false;
  bool any_linked = false;
  for (const auto& t : returned) {
    // A bad value costs just this one trade; the rest of the batch goes on.
    const std::string fault = detail::int32_fault({{"node_type", t.node_type.get()},
                                                   {"strategy_id", t.strategy_id},
                                                   {"side", t.side},
                                                   {"position_effect", t.position_effect},
                                                   {"order_type", t.order_type},
                                                   {"owner_type", t.owner_type},
                                                   {"algo_type", t.algo_type}});
    if (!fault.empty()) {
      logger.error("skipped counter trade {} of account {}: {}", t.trade_id, t.account_id.get(),
                   fault);
      continue;
    }
    trades.push_back(&t);
    (t.strategy_id == 0 ? any_unmatched : any_linked) = true;
  }

  // A fill must be stored once. Matching moves every row of a counter order
  // onto the linked key, so a second copy under another key (a strategy-0
  // trade returned after its linked copy, or the reverse) would clash with it
  // in every later cycle. One select finds the stored copies of both kinds.
  std::set<TradeIdentity> linked;
  // Holds whole rows, because deleting a copy needs its full primary key and the log names its
  // order id.
  std::multimap<TradeIdentity, Row> unmatched_copies;
  {
    ValueList trade_ids;
    std::unordered_set<std::string> seen;
    for (const auto* t : trades) {
      // Each trade id is asked for once, even if several accounts or orders share it.
      if (seen.insert(t->trade_id).second) trade_ids.emplace_back(t->trade_id);
      // Linked trades of this batch count at once, so a strategy-0 copy is dropped even if it
      // comes before its linked twin in the list.
      if (t->strategy_id != 0) {
        linked.insert(identity(t->account_id.get(), t->trade_id, t->trade_date,
                               optional_value(t->counter_order_id)));
      }
    }
    // Trade ids alone can match rows of other accounts or dates; comparing full identities below
    // sorts those out.
    Filters filters{{"trade_id", std::move(trade_ids)}};
    // Fetches just what can matter. A batch of strategy-0 trades needs the linked rows, a batch of
    // linked trades needs the strategy-0 rows, and a mixed batch needs both and gets no strategy
    // filter.
    if (!any_linked) filters.emplace_back("strategy_id", Operators{{"!=", 0}});
    if (!any_unmatched) filters.emplace_back("strategy_id", 0);
    // With every trade skipped there is no id to look for, and no query is made.
    if (!trades.empty()) {
      for (Row& row : db.select("intra_tradingrecord", {}, filters)) {
        // Built before the row is moved into the map, as it reads the row's columns.
        TradeIdentity id = stored_identity(row);
        if (row_get(row, "strategy_id").to_int() != 0) {
          linked.insert(std::move(id));
        } else {
          unmatched_copies.emplace(std::move(id), std::move(row));
        }
      }
    }
  }

  for (const auto* t : trades) {
    const auto& trade = *t;
    const TradeIdentity id = identity(trade.account_id.get(), trade.trade_id, trade.trade_date,
                                      optional_value(trade.counter_order_id));
    if (trade.strategy_id == 0) {
      // The linked row already stands for this fill. Storing the copy would bring back a
      // strategy-0 row that the next matching would have to remove.
      if (linked.count(id) != 0) {
        logger.info("trade {} of account {} is matched already; the unmatched copy is not stored",
                    trade.trade_id, trade.account_id.get());
        continue;
      }
    } else {
      // There can be several strategy-0 copies of one fill, each under another order id.
      const auto [first, last] = unmatched_copies.equal_range(id);
      for (auto it = first; it != last; ++it) {
        const Row& copy = it->second;
        const std::string& order_id = row_get(copy, "order_id").as<std::string>();
        // The identity already fixes account, trade id and date, so an equal order id means the
        // same primary key.
        if (order_id == trade.order_id) continue;  // the upsert replaces it
        logger.warning(
            "trade {} of account {} is linked to order '{}'; deleted its unmatched copy under "
            "order '{}'",
            trade.trade_id, trade.account_id.get(), trade.order_id, order_id);
        delete_trade_row(db, copy);
      }
      // Forgets the handled copies, so a second trade with this identity in the batch does not
      // delete or log them again.
      unmatched_copies.erase(first, last);
    }
    const Row row = trade.to_row();
    // Once per trade: the row's text is made only for a log that keeps it.
    if (logger.enabled(LogLevel::INFO)) logger.info(detail::format_row(row));
    db.upsert("intra_tradingrecord", row, IntraTradingRecord::keys());
    // Follows the upsert, so a trade that fails to be stored is not confirmed. A strategy-0 trade
    // gets its confirmation from update_unmatched_trade once it is matched.
    if (trade.strategy_id != 0) send(trade.to_trade_confirm());
  }
}

// Reads everything up front: the strategy-0 trades, the parents of their counter orders, and the
// trade rows that will move. The final loop then works on these copies, which do not reflect its
// own updates and deletes; the `deleted` set makes up for that.
void Node::update_unmatched_trade() {
  const auto unmatched = db.select("intra_tradingrecord", {}, {{"strategy_id", 0}});
  if (unmatched.empty()) return;
  std::vector<std::string> counter_ids;
  std::unordered_set<std::string> seen;
  for (const Row& row : unmatched) {
    // A trade without a counter order id cannot be looked up and stays unmatched. The others give
    // one id per counter order, however many fills it has.
    const Value& id = row_get(row, "counter_order_id");
    if (id.is<std::string>() && seen.insert(id.as<std::string>()).second) {
      counter_ids.push_back(id.as<std::string>());
    }
  }
  if (counter_ids.empty()) return;

  std::multimap<std::string, Row> lookup;
  std::size_t looked_up = 0;
  // Leads from the counter order id to the sub-order and on to its parent. The left join keeps
  // sub-orders without a parent, with NULL parent columns that links() turns down. The parent's
  // cl_order_id comes back as order_id and becomes the order id of the trade.
  detail::query_in_slices(
      db,
      "SELECT o.strategy_id AS strategy_id, o.strategy_name AS strategy_name, "
      "o.cl_order_id AS order_id, o.user_id AS user_id, o.order_source AS order_source, "
      "o.order_type AS order_type, o.contract_unit AS contract_unit, o.algo_type AS algo_type, "
      "o.attachment AS attachment, s.counter_order_id AS counter_order_id, "
      "o.basket_id AS basket_id "
      "FROM intra_sub_order s LEFT JOIN intra_order o ON o.order_id = s.parent_order_id "
      "WHERE s.counter_order_id IN ",
      "", {}, counter_ids, [&](const Row& row) {
        ++looked_up;
        lookup.emplace(row_get(row, "counter_order_id").as<std::string>(), row);
      });
  if (looked_up == 0) return;

  // The rows that a match's update moves: every trade row of its counter
  // order, whatever its strategy.
  std::multimap<std::string, Row> moved;
  {
    ValueList matched_ids;
    for (const std::string& id : counter_ids) {
      const auto [first, last] = lookup.equal_range(id);
      // One parent with a strategy is enough to make the id matched; ids without one need no rows
      // loaded.
      if (std::any_of(first, last, [](const auto& entry) { return links(entry.second); })) {
        matched_ids.emplace_back(id);
      }
    }
    if (matched_ids.empty()) return;
    for (Row& row :
         db.select("intra_tradingrecord", {}, {{"counter_order_id", std::move(matched_ids)}})) {
      // Copied out first, because the next line moves the row away.
      std::string id = row_get(row, "counter_order_id").as<std::string>();
      // Entries with equal keys keep their insertion order, so the first row per id is the first
      // one the select returned.
      moved.emplace(std::move(id), std::move(row));
    }
  }
  std::unordered_set<std::string> deduplicated;
  std::unordered_set<std::string> deleted;

  // Three fills of one counter order pass here three times: each repeats the same update, but each
  // builds its own confirmation.
  for (const Row& trade : unmatched) {
    const Value& counter = row_get(trade, "counter_order_id");
    if (!counter.is<std::string>()) continue;
    const auto [first, last] = lookup.equal_range(counter.as<std::string>());
    for (auto it = first; it != last; ++it) {
      const Row& parent = it->second;
      if (!links(parent)) continue;
      const Value& strategy_id = row_get(parent, "strategy_id");
      // insert succeeds once per counter order, so duplicates are removed a single time. This must
      // precede the update below, which moves all rows of the counter order together.
      if (deduplicated.insert(counter.as<std::string>()).second) {
        keep_one_row_per_fill(db, counter.as<std::string>(), moved,
                              detail::text_or_empty(row_get(parent, "order_id")), deleted);
      }
      Value attachment = row_get(parent, "attachment");
      // Replaced once for both uses, so the stored row and the confirmation agree on an empty
      // text.
      if (attachment.is_null()) attachment = Value("");

      // Used for the confirmation and not written to the store. What happened in the fill, such as
      // price, quantity and time, comes from the trade row; what describes the order, such as
      // strategy, user and contract unit, comes from the parent.
      IntraTradingRecord record{row_get(trade, "account_id").as<std::string>(), node_name,
                                std::int64_t{node_type}};
      record.order_id = detail::text_or_empty(row_get(parent, "order_id"));
      record.trade_id = row_get(trade, "trade_id").as<std::string>();
      record.investor_id = detail::text_or_empty(row_get(trade, "investor_id"));
      record.instrument_id = detail::text_or_empty(row_get(trade, "instrument_id"));
      record.symbol = optional_text(row_get(trade, "symbol"));
      record.security_id = detail::text_or_empty(row_get(trade, "security_id"));
      record.market = detail::text_or_empty(row_get(trade, "market"));
      record.side = int_or_zero(row_get(trade, "side"));
      record.position_effect = int_or_zero(row_get(trade, "position_effect"));
      record.trade_amt = row_get(trade, "trade_amt").to_double();
      record.price = row_get(trade, "price").to_double();
      record.trade_qty = row_get(trade, "trade_qty").to_int();
      record.trade_date = row_get(trade, "trade_date").as<Date>();
      record.trade_time = row_get(trade, "trade_time").as<DateTime>();
      record.strategy_name = detail::text_or_empty(row_get(parent, "strategy_name"));
      record.user_id = detail::text_or_empty(row_get(parent, "user_id"));
      record.business_type = detail::text_or_empty(row_get(trade, "business_type"));
      record.order_source = detail::text_or_empty(row_get(parent, "order_source"));
      record.contract_unit = row_get(parent, "contract_unit").to_double();
      record.attachment = attachment.as<std::string>();
      record.counter_order_id = counter.as<std::string>();
      record.cl_order_id = optional_text(row_get(trade, "cl_order_id"));
      record.basket_id = optional_text(row_get(parent, "basket_id"));
      record.strategy_id = strategy_id.to_int();
      record.order_type = int_or_zero(row_get(parent, "order_type"));
      record.algo_type = int_or_zero(row_get(parent, "algo_type"));
      record.broker = broker;

      Row mapping;
      // The ten names of kMatched plus counter_order_id.
      mapping.reserve(11);
      for (const char* name : kMatched) {
        mapping.emplace_back(
            name, std::string_view(name) == "attachment" ? attachment : row_get(parent, name));
      }
      // Selects the rows to update: the call below names this column as its key.
      mapping.emplace_back("counter_order_id", counter);
      if (logger.enabled(LogLevel::INFO)) {
        logger.info("update_unmatched_trade " + detail::format_row(mapping));
      }
      // Reaches each trade row with this counter order id, including those already linked, which
      // is why `moved` was loaded without a strategy filter.
      db.update("intra_tradingrecord", mapping, {"counter_order_id"});
      // A deleted copy's fill is confirmed through the row that was kept.
      if (deleted.count(row_key_text(trade)) == 0) send(record.to_trade_confirm());
    }
  }
}

}  // namespace velmora::qorin::node_sdk
