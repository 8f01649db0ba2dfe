/*
 * Loads the trading days once into a sorted vector and a hash set, then answers date questions
 * from memory. Membership tests use the set, while stepping, ranges and month lookups use binary
 * search on the vector and so depend on its order. Stepping by n days turns a date into an index,
 * shifts it and checks the result against both ends before reading. Bar times within a day are
 * computed from the given ranges alone, without asking whether the date is a trading day.
 */
#include "velmora/velmora/calendar.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "velmora/core/errors.hpp"
#include "velmora/velmora/velmora.hpp"

namespace velmora {

namespace {

std::string num(std::int64_t v) {
  return std::to_string(v);
}

std::string month_text(const Date& d) {
  const int m = d.month();
  return num(d.year()) + "-" + (m < 10 ? "0" : "") + num(m);
}

void require_count(std::int64_t n) {
  if (n < 0) throw AssertionError("n must be greater than or equal to 0");
}

}  // namespace

// The constructor queries the warehouse through the facade, so a failure there means no calendar
// is built. The reference is kept because get_latest_trade_date asks the facade for today's date
// on each call without an argument.
Calendar::Calendar(Velmora& velmora) : _velmora(velmora) {
  const Date end = velmora._today().add_days(365);
  _trade_dates = velmora.starrocks().get_trading_days(Date::from_ymd(1900, 1, 1), end);
  // The binary searches in the other methods need ascending order, so the sort must come before
  // any lookup.
  std::sort(_trade_dates.begin(), _trade_dates.end());
  _trade_dates_set.insert(_trade_dates.begin(), _trade_dates.end());
}

bool Calendar::is_trade_day(const Date& trade_date) const {
  return _trade_dates_set.contains(trade_date);
}

bool Calendar::is_trade_day(const DateTime& trade_date) const {
  return is_trade_day(trade_date.date());
}

// With trading days Thursday the 4th, Friday the 5th and Monday the 8th, Friday gives 1, Saturday
// gives 2 and any date after Monday gives 3, which is one past the last valid index.
std::int64_t Calendar::position(const Date& d) const {
  return std::lower_bound(_trade_dates.begin(), _trade_dates.end(), d) - _trade_dates.begin();
}

Date Calendar::after(const Date& trade_date, std::int64_t n) const {
  require_count(n);
  const auto total = static_cast<std::int64_t>(_trade_dates.size());
  // The texts are built only on the way out: the day arithmetic runs in loops.
  auto head = [&] {
    return "trade_date " + trade_date.iso() + " after " + num(n) + " trading days";
  };
  auto short_error = [&] { return ValueError(head() + " is out of range"); };
  auto long_error = [&](std::uint64_t target) {
    return ValueError(head() + " is out of range: target index " + std::to_string(target) +
                      " >= total trading days " + num(total));
  };
  // An index plus any n fits unsigned, so a huge n still names its exact target.
  const std::uint64_t reach =
      static_cast<std::uint64_t>(position(trade_date)) + static_cast<std::uint64_t>(n);
  const bool trading = is_trade_day(trade_date);
  if (!trading && reach == 0) throw short_error();  // target -1
  // From a non-trading day, position already points at the next trading day, so one step is taken
  // off. With days 4, 5 and 8 at indices 0 to 2, after(5, 1) reaches 1 + 1 = 2, the 8th; after(6,
  // 1) reaches 2 + 1 = 3, less one, also the 8th.
  const std::uint64_t target = trading ? reach : reach - 1;
  if (target >= static_cast<std::uint64_t>(total)) throw long_error(target);
  const Date result = _trade_dates[static_cast<std::size_t>(target)];
  // Reached with n = 0 from a non-trading day: the target is then the previous trading day, which
  // does not lie after the given date.
  if (result < trade_date) throw short_error();
  return result;
}

Date Calendar::before(const Date& trade_date, std::int64_t n) const {
  require_count(n);
  const auto total = static_cast<std::int64_t>(_trade_dates.size());
  auto head = [&] {
    return "trade_date " + trade_date.iso() + " before " + num(n) + " trading days";
  };
  auto short_error = [&] { return ValueError(head() + " is out of range"); };
  auto long_error = [&](std::int64_t target) {
    // An empty calendar has no earliest day to name.
    const std::string first = _trade_dates.empty() ? "None" : _trade_dates.front().iso();
    return ValueError(head() + " is out of range: target index " + num(target) +
                      " < 0 (earliest trading day is " + first + ")");
  };
  // No correction is needed in this direction, because position of a non-trading day is already
  // one past the previous trading day. With days 4, 5 and 8, before(6, 1) gives 2 - 1 = 1, the
  // 5th. Both operands are non-negative, so the subtraction cannot overflow.
  const std::int64_t target = position(trade_date) - n;
  if (target < 0) throw long_error(target);
  // With n = 0 and a date beyond the last trading day, the target equals the size of the vector.
  // This must be caught before the element is read.
  if (!is_trade_day(trade_date) && target == total) throw short_error();
  const Date result = _trade_dates[static_cast<std::size_t>(target)];
  // Reached with n = 0 from a non-trading day, where the target is the next trading day and so
  // lies later than the date asked about.
  if (result > trade_date) throw short_error();
  return result;
}

std::vector<Date> Calendar::between(const Date& start_date, const Date& end_date) const {
  // A reversed range gives an empty list, not an error.
  if (end_date < start_date) return {};
  const auto first = std::lower_bound(_trade_dates.begin(), _trade_dates.end(), start_date);
  const auto last = std::upper_bound(first, _trade_dates.end(), end_date);
  return {first, last};
}

Date Calendar::get_latest_trade_date(std::optional<Date> dt) const {
  const Date day = dt ? *dt : _velmora._today();
  if (is_trade_day(day)) return day;
  // The first trading day later than the given one; the element just before it is the answer. If
  // the search stops at the beginning, which includes an empty calendar, there is no earlier day.
  const auto pos = std::upper_bound(_trade_dates.begin(), _trade_dates.end(), day);
  if (pos == _trade_dates.begin()) throw ValueError("No trading day found before " + day.iso());
  return *(pos - 1);
}

Date Calendar::get_kst_trading_date_of_month(const Date& trade_date, std::int64_t k) const {
  const Date first_of_month = Date::from_ymd(trade_date.year(), trade_date.month(), 1);
  const Date next_month = trade_date.month() == 12
                              ? Date::from_ymd(trade_date.year() + 1, 1, 1)
                              : Date::from_ymd(trade_date.year(), trade_date.month() + 1, 1);
  // The month is the half-open range from its first day up to the first day of the next month, so
  // its length and whether its last day trades do not matter.
  const auto begin = std::lower_bound(_trade_dates.begin(), _trade_dates.end(), first_of_month);
  const auto end = std::lower_bound(begin, _trade_dates.end(), next_month);
  const auto count = static_cast<std::int64_t>(end - begin);
  const std::string month = month_text(trade_date);
  // Checked before k, so a month without trading days reports that even when k is 0.
  if (count == 0) throw ValueError("No trading days found in " + month);
  if (k == 0)
    throw ValueError("k cannot be 0, use 1 for first trading day or -1 for last trading day");
  if (k > 0) {
    if (k > count) {
      throw ValueError("Only " + num(count) + " trading days in " + month + ", but requested " +
                       num(k) + "th day");
    }
    return *(begin + (k - 1));
  }
  // -k computed unsigned: k may be the least 64-bit integer.
  const std::uint64_t from_end = 0 - static_cast<std::uint64_t>(k);
  if (from_end > static_cast<std::uint64_t>(count)) {
    throw ValueError("Only " + num(count) + " trading days in " + month + ", but requested " +
                     std::to_string(from_end) + "th day from end");
  }
  // Here k lies between -count and -1, so the index stays inside the month: with 22 trading days,
  // k = -1 gives index 21, the last.
  return *(begin + (count + k));
}

std::vector<DateTime> Calendar::get_trading_hours(const Date& trade_date, std::string_view freq,
                                                  TimeRange morning_time_range,
                                                  TimeRange afternoon_time_range) {
  const DateTime midnight = DateTime::from_date(trade_date);
  if (freq == "1d") return {midnight.add_micros(afternoon_time_range.second.count())};
  std::int64_t count = 0;
  const char* p = freq.data();
  const char* end = freq.data() + freq.size();
  // Splits "5min" into 5 and "min". With no leading number, rest stays at p and the check below
  // refuses the text, even if it is a valid unit by itself.
  const auto [rest, ec] = std::from_chars(p, end, count);
  const std::string_view unit(rest, static_cast<std::size_t>(end - rest));
  std::int64_t unit_micros = 0;
  if (unit == "s")
    unit_micros = 1'000'000;
  else if (unit == "min")
    unit_micros = 60'000'000;
  else if (unit == "h" || unit == "hour")
    unit_micros = 3'600'000'000LL;
  // The division tests whether count * unit_micros would overflow before the product is formed.
  if (ec != std::errc() || rest == p || count <= 0 || unit_micros == 0 ||
      count > INT64_MAX / unit_micros) {
    throw ValueError("freq must be a positive number of s, min, h or hour, or 1d (got '" +
                     std::string(freq) + "')");
  }
  const std::int64_t step = count * unit_micros;
  std::vector<DateTime> times;
  const auto ustep = static_cast<std::uint64_t>(step);
  for (const TimeRange& range : {morning_time_range, afternoon_time_range}) {
    const std::int64_t first = range.first.count();
    const std::int64_t last = range.second.count();
    if (last < first) continue;
    // Offsets from the start, unsigned: neither the span nor a step past it overflows.
    const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
    // Times are bar ends, so the start of a range is not listed, and a last bar that would run
    // past the end is dropped. With the default ranges, "1h" gives 10:30, 11:30, 14:00 and 15:00,
    // while "45min" gives 10:15, 11:00, 13:45 and 14:30.
    for (std::uint64_t offset = ustep; offset <= span; offset += ustep) {
      times.push_back(midnight.add_micros(
          static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + offset)));
      // Stops before the addition in the loop header could wrap around and start the offsets again
      // from a small number.
      if (span - offset < ustep) break;
    }
  }
  return times;
}

Date Calendar::str2date(std::string_view dt, std::string_view fmt) {
  return DateTime::strptime(dt, fmt).date();
}

DateTime Calendar::str2datetime(std::string_view dt, std::string_view fmt) {
  return DateTime::strptime(dt, fmt);
}

DateTime Calendar::date2datetime(const Date& dt, int hour, int minute, int second) {
  return DateTime::from_parts(dt.year(), dt.month(), dt.day(), hour, minute, second);
}

DateTime Calendar::date2datetime(const DateTime& dt, int hour, int minute, int second) {
  return date2datetime(dt.date(), hour, minute, second);
}

}  // namespace velmora
