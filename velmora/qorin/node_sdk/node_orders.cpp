/*
 * Takes the manager's orders into the intra_order table and reports them back. A batch is first
 * checked for repeats against the store and against itself, then adjusted, turned into rows and
 * inserted; orders that cannot become rows are refused one by one. Confirms and events are built
 * from rows read back from the store, not from the incoming messages, so new and repeated orders
 * share one reporting path. Reads are tied to the node's trade date, and the instrument and
 * strategy tables must be loaded before orders are taken in.
 */
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/qorin/node_sdk/algo_params_text.hpp"
#include "velmora/qorin/node_sdk/declared_type.hpp"
#include "velmora/qorin/node_sdk/int32_field.hpp"
#include "velmora/qorin/node_sdk/node.hpp"
#include "velmora/qorin/node_sdk/row_fields.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora::qorin::node_sdk {

namespace {

// Used both to type the order_time column and to interpret a stored trigger time that has no zone.
constexpr const char* kOrderZone = "Asia/Shanghai";

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Builds the value list for an order_id filter. Callers must rule out an empty list first, because
// as a filter it would not restrict the selection.
ValueList id_values(const std::vector<std::string>& ids) {
  ValueList values;
  values.reserve(ids.size());
  for (const auto& id : ids) values.emplace_back(id);
  return values;
}

}  // namespace

// ---- intake ----

Row Node::pb_order_to_record(const node_msg::PlaceOrder& order) {
  // The id joins the time to the second, a running number and the strategy id: the seventh order,
  // for strategy 12, ends in "-7-12". The running number keeps ids apart when several orders
  // arrive within one second.
  const std::string stamp = now().strftime("%Y%m%d%H%M%S");
  std::string security_type;
  std::string symbol;
  // An unknown instrument does not stop the order: it is stored with a unit of 1 and empty type
  // and symbol. An unknown strategy, looked up further down, does stop it.
  double contract_unit = 1;
  if (const auto* instrument = instruments.find(order.instrument_id())) {
    security_type = instrument->security_type();
    contract_unit = instrument->contract_unit();
    symbol = instrument->symbol();
  }
  // Counted before the strategy is checked, so a refused order leaves a gap in the numbering.
  ++order_seq;
  std::string order_id =
      stamp + "-" + std::to_string(order_seq) + "-" + std::to_string(order.strategy_id());
  Row row;
  row.reserve(27);
  row.emplace_back("order_id", std::move(order_id));
  row.emplace_back("order_time", now());
  row.emplace_back("basket_id", order.basket_id());
  row.emplace_back("appl_id", "010");
  row.emplace_back("cl_order_id", order.cl_order_id());
  row.emplace_back("trade_date", trade_date);
  row.emplace_back("account_id", order.account_id());
  row.emplace_back("strategy_name", order.strategy_name());
  row.emplace_back("investor_id", order.investor_id());
  row.emplace_back("instrument_id", order.instrument_id());
  row.emplace_back("security_type", std::move(security_type));
  row.emplace_back("symbol", std::move(symbol));
  const auto* info = strategy_info.find(order.strategy_id());
  // load_order catches this KeyError and refuses the single order, leaving the rest of the batch
  // untouched.
  if (info == nullptr) throw KeyError(std::to_string(order.strategy_id()));
  row.emplace_back("counter_id", info->counter_id());
  row.emplace_back("security_id", order.security_id());
  row.emplace_back("market", order.market());
  row.emplace_back("contract_unit", contract_unit);
  row.emplace_back("side", std::int64_t{order.side()});
  row.emplace_back("position_effect", std::int64_t{order.position_effect()});
  row.emplace_back("order_price", order.order_price());
  row.emplace_back("order_qty", order.order_qty());
  row.emplace_back("user_id", order.user_id());
  row.emplace_back("strategy_id", std::int64_t{order.strategy_id()});
  // An order that names no business type gets the one derived from its side.
  row.emplace_back("business_type", order.business_type().empty()
                                        ? static_cast<std::string>(BusinessType(order.side()))
                                        : order.business_type());
  // Price times quantity times unit: 10.5 * 200 with a unit of 10 gives 21000. With the fallback
  // unit of 1 the same order would give 2100.
  row.emplace_back("order_amt",
                   order.order_price() * static_cast<double>(order.order_qty()) * contract_unit);
  row.emplace_back("algo_type", std::int64_t{order.algo_type()});
  row.emplace_back("algo_params", detail::algo_params_text(order.algo_params()));
  row.emplace_back("is_pass", 1);
  return row;
}

// An override may return several orders or none. Each returned order gets its own row and order
// id; returning none drops the order without an answer to the manager.
std::vector<node_msg::PlaceOrder> Node::adjust_order(const node_msg::PlaceOrder& order) {
  return {order};
}

void Node::load_order(const node_msg::PlaceOrder& order) {
  load_order(std::vector<node_msg::PlaceOrder>{order});
}

// Answers an order that never reached the store, which is why order_id is empty and the whole
// quantity counts as rejected. The fields come from the message itself, and the unit falls back to
// 1.0 just as in pb_order_to_record.
void Node::answer_refused_order(const node_msg::PlaceOrder& order, const std::string& text) {
  node_msg::OrderReject reject;
  reject.set_msg_type(node_msg::MsgType::place_order_reject);
  reject.set_node_name(node_name);
  reject.set_node_type(node_type);
  reject.set_cl_order_id(order.cl_order_id());
  reject.set_order_id("");
  reject.set_text(text);
  reject.set_security_id(order.security_id());
  reject.set_market(order.market());
  reject.set_instrument_id(order.instrument_id());
  reject.set_appl_id("010");
  reject.set_strategy_id(order.strategy_id());
  reject.set_strategy_name(order.strategy_name());
  reject.set_account_id(order.account_id());
  reject.set_investor_id(order.investor_id());
  reject.set_reject_qty(order.order_qty());
  reject.set_is_pass(order.is_pass());
  reject.set_order_price(order.order_price());
  const auto* instrument = instruments.find(order.instrument_id());
  reject.set_contract_unit(instrument != nullptr ? instrument->contract_unit() : 1.0);
  send(reject);
}

void Node::load_order(const std::vector<node_msg::PlaceOrder>& orders) {
  if (orders.empty()) return;

  // A strategy's order id taken in once stays taken: a repeated PlaceOrder
  // (a manager resending after a restart) is answered from the store, never
  // stored twice nor refused (a refusal could reach the live original).
  std::set<std::string> cl_ids;
  // Orders without a client order id cannot be recognised as repeats, so they skip both checks and
  // are taken in every time.
  for (const auto& order : orders) {
    if (!order.cl_order_id().empty()) cl_ids.insert(order.cl_order_id());
  }
  // Keyed by strategy as well as client id, because two strategies may use the same id. The query
  // filters on client id and date only, so the strategy is matched through this key. One key can
  // hold several order ids.
  std::map<std::pair<std::int64_t, std::string>, std::vector<std::string>> stored;
  // Without this guard, a batch with no client ids would query with an empty list and load the
  // whole day's orders.
  if (!cl_ids.empty()) {
    ValueList wanted(cl_ids.begin(), cl_ids.end());
    for (const Row& row : db.select(
             "intra_order", {}, {{"cl_order_id", std::move(wanted)}, {"trade_date", trade_date}})) {
      stored[{row_get(row, "strategy_id").to_int(), row_get(row, "cl_order_id").as<std::string>()}]
          .push_back(row_get(row, "order_id").as<std::string>());
    }
  }
  std::vector<std::string> again;
  std::set<std::pair<std::int64_t, std::string>> seen;
  std::vector<node_msg::PlaceOrder> adjusted;
  for (const auto& order : orders) {
    if (!order.cl_order_id().empty()) {
      const std::pair<std::int64_t, std::string> key{order.strategy_id(), order.cl_order_id()};
      if (const auto it = stored.find(key); it != stored.end()) {
        logger.info("PlaceOrder {} of strategy {} already taken in, answered from the store",
                    order.cl_order_id(), order.strategy_id());
        again.insert(again.end(), it->second.begin(), it->second.end());
        continue;
      }
      // Catches repeats within one batch, which the store cannot know yet. If strategy 1 sends id
      // A twice and strategy 2 sends A once, the first and third go on and the second is dropped;
      // the first one's confirm answers for both.
      if (!seen.insert(key).second) {
        logger.info("dropped repeated PlaceOrder {} of strategy {}", order.cl_order_id(),
                    order.strategy_id());
        continue;
      }
    }
    // Adjusting comes after the repeat checks, so several orders made from one may share its
    // client id without being dropped here.
    for (auto& one : adjust_order(order)) adjusted.push_back(std::move(one));
  }

  std::vector<Row> rows;
  std::vector<std::string> order_ids;
  rows.reserve(adjusted.size());
  for (const auto& order : adjusted) {
    Row row;
    // The try covers one order at a time, so a bad one is refused while the others continue. An id
    // is recorded only when its row is kept, which keeps order_ids and rows in step.
    try {
      row = pb_order_to_record(order);
    } catch (const KeyError& e) {
      logger.error("refused PlaceOrder {}: strategy {} is unknown", order.cl_order_id(),
                   order.strategy_id());
      answer_refused_order(order, e.what());
      continue;
    } catch (const ValueError& e) {
      logger.error("refused PlaceOrder {}: {}", order.cl_order_id(), e.what());
      answer_refused_order(order, e.what());
      continue;
    }
    order_ids.push_back(row_get(row, "order_id").as<std::string>());
    rows.push_back(std::move(row));
  }
  if (!rows.empty()) {
    const double start = steady_seconds();
    // The insert must come before the reports, since both confirm and event look the order up in
    // the store.
    db.insert_many_ignore("intra_order", rows, {"cl_order_id"});
    // Confirms go out one id at a time, in intake order, and all before the events, so the manager
    // sees an order confirmed before its state is reported.
    for (const auto& id : order_ids) send_order_confirm(id);
    send_order_event(order_ids);
    logger.info("load_order {}, send event cost {}s", order_ids.size(),
                format_float(steady_seconds() - start));
  }
  // Repeated orders get the same confirm and event as new ones, carrying the order ids first
  // assigned and the state now stored.
  if (!again.empty()) {
    send_order_confirm(again);
    send_order_event(again);
  }
}

// ---- reports ----

void Node::send_order_confirm(const std::string& order_id) {
  send_order_confirm(std::vector<std::string>{order_id});
}

void Node::send_order_confirm(const std::vector<std::string>& order_ids) {
  // An empty list would select every order of the day.
  if (order_ids.empty()) return;
  // An id with no row on this trade date is skipped silently: the reply is one message per row
  // found, not one per id asked for.
  const auto rows = db.select("intra_order", {},
                              {{"order_id", id_values(order_ids)}, {"trade_date", trade_date}});
  for (const Row& row : rows) {
    node_msg::OrderConfirm msg;
    msg.set_msg_type(node_msg::MsgType::place_order_confirm);
    msg.set_node_type(node_type);
    msg.set_node_name(node_name);
    detail::set_order_identity(msg, row);
    msg.set_position_effect(
        detail::to_int32("position_effect", row_get(row, "position_effect").to_int()));
    msg.set_confirm_qty(row_get(row, "order_qty").to_int());
    msg.set_order_price(row_get(row, "order_price").to_double());
    send(msg);
  }
}

void Node::send_order_event(const std::string& order_id) {
  send_order_event(std::vector<std::string>{order_id});
}

void Node::send_order_event(const std::vector<std::string>& order_ids) {
  if (order_ids.empty()) return;
  // Goes through get_orders rather than a plain select so that order_time carries its zone before
  // _to_order turns it into an epoch value.
  const Table table = get_orders({{"order_id", id_values(order_ids)}});
  if (table.empty()) return;
  node_msg::OrderEvent msg;
  for (const Row& row : table.to_records()) {
    // The message is reused, and _to_order leaves algo_params alone when a row has no times.
    // Without Clear, the begin or end time of the previous order would appear in this one.
    msg.Clear();
    msg.set_msg_type(node_msg::MsgType::order_event);
    msg.set_node_type(node_type);
    msg.set_node_name(node_name);
    _to_order(row, *msg.mutable_order());
    send(msg);
  }
}

Table Node::get_orders(Filters filters) {
  // Any trade date given by the caller is removed first, so it can neither widen the query to
  // another day nor contradict the node's own date.
  std::erase_if(filters, [](const auto& f) { return f.first == "trade_date"; });
  filters.emplace_back("trade_date", trade_date);
  const auto rows = db.select("intra_order", {}, filters);
  if (rows.empty()) return Table();
  const TableDefinition definition = db.table_definition("intra_order");
  Table table;
  // Columns are built from the table definition, not from the rows, so their order and types stay
  // the same whatever values the rows hold.
  for (std::size_t c = 0; c < definition.columns.size(); ++c) {
    const ColumnDefinition& def = definition.columns[c];
    ColumnType type = detail::declared_type(to_upper(def.type));
    // Overrides the declared type: the zone is attached here so that the stored wall-clock time
    // stands for a definite instant.
    if (def.name == "order_time") type = ColumnType(DataType::DateTime, kOrderZone);
    Column column(def.name, type);
    column.reserve(rows.size());
    for (const Row& row : rows) column.append(detail::field(row, def.name, c));
    table.add_column(std::move(column));
  }
  return table;
}

node_msg::Order Node::_to_order(const Row& row) {
  node_msg::Order order;
  _to_order(row, order);
  return order;
}

// Fills the given order without clearing it, so the caller must pass an empty one. Columns read
// with text() have to hold a string, while those that may lack a value go through text_or_empty.
node_msg::Order& Node::_to_order(const Row& row, node_msg::Order& order) {
  using detail::ColumnAt;
  using detail::order_column;
  using detail::text_or_empty;
  using detail::to_int32;
  const auto field = [&](ColumnAt column) -> const Value& { return detail::field(row, column); };
  const auto text = [&](ColumnAt column) -> const std::string& {
    return field(column).as<std::string>();
  };
  const auto i32 = [&](ColumnAt column) { return to_int32(column.name, field(column).to_int()); };
  const auto f64 = [&](ColumnAt column) { return field(column).to_double(); };
  order.set_order_id(text(order_column("order_id")));
  order.set_counter_order_id(text_or_empty(field(order_column("counter_order_id"))));
  order.set_cl_order_id(text(order_column("cl_order_id")));
  const DateTime& order_time = field(order_column("order_time")).as<DateTime>();
  // Packs the date into one number: year 2000, month 1, day 2 gives 20000102. It uses the
  // wall-clock date of order_time, whereas the next field is microseconds since the epoch.
  order.set_order_date(order_time.year() * 10000 + order_time.month() * 100 + order_time.day());
  order.set_order_time(order_time.epoch_micros());
  order.set_security_id(text(order_column("security_id")));
  order.set_market(text(order_column("market")));
  order.set_instrument_id(text(order_column("instrument_id")));
  order.set_order_status(i32(order_column("order_status")));
  order.set_contract_unit(f64(order_column("contract_unit")));
  order.set_appl_id("010");
  order.set_strategy_id(i32(order_column("strategy_id")));
  order.set_security_type(text_or_empty(field(order_column("security_type"))));
  order.set_symbol(text_or_empty(field(order_column("symbol"))));
  order.set_strategy_name(text(order_column("strategy_name")));
  order.set_account_id(text(order_column("account_id")));
  order.set_investor_id(text(order_column("investor_id")));
  order.set_order_type(i32(order_column("order_type")));
  order.set_side(i32(order_column("side")));
  order.set_position_effect(i32(order_column("position_effect")));
  order.set_time_in_force(i32(order_column("time_in_force")));
  order.set_purpose(i32(order_column("purpose")));
  order.set_order_qty(field(order_column("order_qty")).to_int());
  // The stored trade_qty and trade_amt columns become the message's match_qty and match_amt.
  order.set_match_qty(field(order_column("trade_qty")).to_int());
  order.set_match_amt(f64(order_column("trade_amt")));
  order.set_reject_qty(field(order_column("reject_qty")).to_int());
  order.set_cancel_qty(field(order_column("cancel_qty")).to_int());
  order.set_order_price(f64(order_column("order_price")));
  order.set_order_amt(f64(order_column("order_amt")));
  order.set_is_pass(i32(order_column("is_pass")));
  order.set_owner_type(i32(order_column("owner_type")));
  // No node writer fills trigger_time; a stored one is an order time, read
  // in the orders' zone.
  const Value& trigger = field(order_column("trigger_time"));
  // Three stored forms are accepted: a time, null, which becomes 0, and a number, passed on
  // unchanged. A time without a zone is taken as Shanghai time, so 09:30 becomes the instant 01:30
  // UTC.
  if (const auto* t = std::get_if<DateTime>(&trigger)) {
    order.set_trigger_time(t->is_aware() ? t->epoch_micros()
                                         : t->with_zone(kOrderZone).epoch_micros());
  } else if (trigger.is_null()) {
    order.set_trigger_time(0);
  } else {
    order.set_trigger_time(trigger.to_int());
  }
  order.set_basket_id(text_or_empty(field(order_column("basket_id"))));
  order.set_algo_type(i32(order_column("algo_type")));
  const auto times = detail::read_algo_times(text(order_column("algo_params")));
  // mutable_algo_params creates the sub-message on first use, so it is present only if at least
  // one time was found. A row with just a begin time yields algo_params with no end time set.
  if (times.begin_time) order.mutable_algo_params()->set_begin_time(*times.begin_time);
  if (times.end_time) order.mutable_algo_params()->set_end_time(*times.end_time);
  order.set_order_source(text_or_empty(field(order_column("order_source"))));
  order.set_attachment(text_or_empty(field(order_column("attachment"))));
  // One stored column feeds two message fields, user_id and op_marks.
  const std::string user_id = text_or_empty(field(order_column("user_id")));
  order.set_user_id(user_id);
  order.set_op_marks(user_id);
  order.set_text(text_or_empty(field(order_column("order_msg"))));
  return order;
}

}  // namespace velmora::qorin::node_sdk
