// What the stock and futures bar reads share: the frequency check, the pivot
// statement over indicator rows, the trading date of a bar and the backward
// ex-rights adjustment.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/table.hpp"
#include "velmora/dbo/sr.hpp"

namespace velmora::sr {

// Exception "freq must be (...)" unless `freq` is a bar frequency; "1day"
// comes back as "1d", every other one as it is.
[[nodiscard]] std::string bar_freq(std::string_view freq);

// The indicator ids of a bar's open, high, low, close, volume and amount.
using BarIds = std::array<std::string, 6>;

// One row per instrument and bar time in [start, end) (equal bounds match
// nothing), the six ids pivoted into open_price … amount, in trade_time order.
[[nodiscard]] std::string bar_statement(const BarIds& ids, const TimeBound& start,
                                        const TimeBound& end,
                                        std::span<const std::string> instruments);

// Sets trade_date to the calendar date of trade_time: in its place when the
// table has one, else as the last column. A null time gives a null date.
void set_trade_date(Table& table);

// Bars (instrument_id, trade_date, the price columns, volume) scaled by the
// cumulative factor of each bar's instrument and date: the factor of the
// instrument's latest event (instrument_id, ex_date, ex_cum_factor) dated on or
// before the bar's trade_date, events without a factor skipped, else 1. Prices
// are multiplied, volume divided, amount kept; rows come sorted (stably) by
// trade_time.
[[nodiscard]] Table adjust_backward(Table bars, const Table& events);

// The table stably sorted by the keys (nulls first); one already in that
// order is returned as it is.
[[nodiscard]] Table sorted_by(Table table, std::span<const Table::SortKey> keys);

}  // namespace velmora::sr
