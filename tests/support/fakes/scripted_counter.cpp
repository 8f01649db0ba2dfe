/*
 * Each reader appends its own name to `calls` and then takes the front entry of its queue, so the
 * log keeps the order of calls even when a queue has run dry.
 */
#include "tests/support/fakes/scripted_counter.hpp"

namespace velmora::testing {

namespace {

// Moves the front entry out before dropping it. With two entries queued, the third call gives an
// empty vector instead of an error.
template <class T>
std::vector<T> pop(std::deque<std::vector<T>>& queue) {
  if (queue.empty()) return {};
  std::vector<T> front = std::move(queue.front());
  queue.pop_front();
  return front;
}

}  // namespace

using namespace qorin::node_sdk;  // NOLINT

std::vector<AccountPosition> ScriptedCounter::read_account_position() {
  calls.emplace_back("read_account_position");
  return pop(positions);
}

std::vector<AccountAsset> ScriptedCounter::read_account_asset() {
  calls.emplace_back("read_account_asset");
  return pop(assets);
}

std::vector<IntraTradingRecord> ScriptedCounter::read_trade_record() {
  calls.emplace_back("read_trade_record");
  return pop(trades);
}

std::vector<IntraOrder> ScriptedCounter::read_orders() {
  calls.emplace_back("read_orders");
  return pop(orders);
}

std::vector<IntraOrder> ScriptedCounter::read_sub_orders() {
  calls.emplace_back("read_sub_orders");
  return pop(sub_orders);
}

void ScriptedCounter::place_order() {
  calls.emplace_back("place_order");
  // Calling an empty std::function would throw, so the hook is optional; the call is already
  // logged if the hook throws.
  if (on_place_order) on_place_order(*this);
}

std::vector<std::string> ScriptedCounter::calls_without_lock_sbl() const {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    if (c != "lock_sbl") out.push_back(c);
  }
  return out;
}

}  // namespace velmora::testing
