// The backward ex-rights adjustment of stock bars.
#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/sr/catalogue_kline.hpp"

namespace velmora::sr {
namespace {

// A date as days; a null one sorts before every day, as the merged sort puts it.
constexpr std::int32_t kNullDay = std::numeric_limits<std::int32_t>::min();

// Both accepted column types land on one integer scale, so an event's date and a bar's date
// compare directly. Microseconds are floored, not truncated: -1 gives day -1, where truncation
// would give 0. A null cell's stored value is never used; kNullDay stands in for it.
std::vector<std::int32_t> days_of(const Column& c) {
  std::vector<std::int32_t> out(c.size());
  if (c.dtype() == DataType::Date) {
    const auto v = c.values<Date>();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = c.is_null(i) ? kNullDay : v[i].days();
  } else if (c.dtype() == DataType::DateTime) {
    const auto v = c.values<std::int64_t>();
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = c.is_null(i) ? kNullDay : static_cast<std::int32_t>(floor_div(v[i], kMicrosPerDay));
    }
  } else {
    throw TypeError("column " + quote_text(c.name()) + " is " + c.type().to_string() +
                    ", not a date");
  }
  return out;
}

// The factor is already cumulative, so a bar needs just the one event in force, not a product over
// earlier ones.
struct Event {
  std::int32_t day;
  double factor;
};

// A float64 column of that name, converted in place when it has another type.
std::vector<double>& float_values(Table& table, std::string_view name) {
  // An integer volume column has to become float64 before it is divided, or fractions would be
  // lost. The returned reference points into the table's own column, so writes through it change
  // the table.
  Column& c = table.column(name);
  if (c.dtype() != DataType::Float64) c = c.cast(DataType::Float64);
  return c.mutable_values<double>();
}

}  // namespace

Table adjust_backward(Table bars, const Table& events) {
  const Column& event_ids = events.column("instrument_id");
  const std::vector<std::int32_t> event_days = days_of(events.column("ex_date"));
  const Column& event_factor = events.column("ex_cum_factor");
  const TextView ids = event_ids.texts();

  // The keys are views, not copies, so the text behind them has to outlive this map; `events` is
  // not modified during the call.
  std::unordered_map<std::string_view, std::vector<Event>> by_instrument;
  for (std::size_t i = 0; i < events.num_rows(); ++i) {
    // An event with a null ex_date is kept. It gets kNullDay, sorts first and so counts as in
    // force for each bar that precedes the instrument's dated events.
    if (event_factor.is_null(i) || event_ids.is_null(i)) continue;
    by_instrument[ids[i]].push_back(Event{event_days[i], event_factor.number_at(i)});
  }
  // Same-day events keep their read order: the later one is the one in force.
  for (auto& [id, list] : by_instrument) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Event& a, const Event& b) { return a.day < b.day; });
  }

  const std::size_t n = bars.num_rows();
  std::vector<double> factors(n, 1.0);
  {
    // The views into `bars` are confined to this block, which closes before the price and volume
    // columns are rewritten.
    const Column& bar_id_column = bars.column("instrument_id");
    const TextView bar_ids = bar_id_column.texts();
    const std::vector<std::int32_t> bar_days = days_of(bars.column("trade_date"));
    const std::vector<Event>* list = nullptr;
    std::string_view last_id;
    bool have_last = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (bar_id_column.is_null(i)) continue;
      const std::string_view id = bar_ids[i];
      // The map is searched again only when the id changes, so runs of one instrument cost one
      // lookup. Ungrouped bars still get the right list, just with more lookups.
      if (!have_last || id != last_id) {
        const auto it = by_instrument.find(id);
        list = it == by_instrument.end() ? nullptr : &it->second;
        last_id = id;
        have_last = true;
      }
      if (list == nullptr) continue;
      // With events on days 10 (factor 1.2) and 20 (factor 1.5), a bar on day 15 finds day 20 and
      // steps back to 1.2. A bar on day 20 finds the end and takes 1.5; one on day 9 finds the
      // beginning and keeps 1.
      const auto after =
          std::upper_bound(list->begin(), list->end(), bar_days[i],
                           [](std::int32_t day, const Event& e) { return day < e.day; });
      if (after != list->begin()) factors[i] = std::prev(after)->factor;
    }
  }

  for (std::string_view price : {"open_price", "high_price", "low_price", "close_price"}) {
    std::vector<double>& v = float_values(bars, price);
    for (std::size_t i = 0; i < n; ++i) v[i] *= factors[i];
  }
  // Dividing by the factor that multiplied the prices keeps price times volume unchanged: 10 x 100
  // with factor 2 becomes 20 x 50. That is why amount needs no scaling.
  std::vector<double>& volume = float_values(bars, "volume");
  for (std::size_t i = 0; i < n; ++i) volume[i] /= factors[i];

  // Sorting comes last because `factors` is indexed by the original row positions.
  const Table::SortKey by_time[] = {{"trade_time"}};
  return sorted_by(std::move(bars), by_time);
}

}  // namespace velmora::sr
