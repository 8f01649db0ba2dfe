// Calendar: the trading days of the market "XSHG" and arithmetic on them.
//
// Built by `Velmora::calendar()` on first use: one read of the facade's
// trading days from 1900-01-01 to today + 365 days, sorted, never refreshed.
// Immutable afterwards, so it may be read from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/core/date_time.hpp"

namespace velmora {

class Velmora;

class Calendar {
 public:
  using TimeOfDay = std::chrono::microseconds;  // since midnight
  using TimeRange = std::pair<TimeOfDay, TimeOfDay>;

  explicit Calendar(Velmora& velmora);

  [[nodiscard]] bool is_trade_day(const Date& trade_date) const;
  [[nodiscard]] bool is_trade_day(const DateTime& trade_date) const;
  // The trading day `n` trading days after / before `trade_date`; from a day
  // that is not a trading day n = 1 is the next / previous trading day.
  // AssertionError for n < 0, ValueError out of range.
  [[nodiscard]] Date after(const Date& trade_date, std::int64_t n) const;
  [[nodiscard]] Date before(const Date& trade_date, std::int64_t n) const;
  // Both ends included, ascending.
  [[nodiscard]] std::vector<Date> between(const Date& start_date, const Date& end_date) const;
  // `dt` itself when it is a trading day, else the latest one before it;
  // absent: today. ValueError when there is none.
  [[nodiscard]] Date get_latest_trade_date(std::optional<Date> dt = std::nullopt) const;
  // The month's k-th trading day (k = 1 the first, k = -1 the last); k = 0 is refused.
  [[nodiscard]] Date get_kst_trading_date_of_month(const Date& trade_date,
                                                   std::int64_t k = 0) const;

  // Bar-end times of a day: "1d" gives the afternoon end alone; otherwise
  // `freq` is a positive count and "s", "min", "h" or "hour" ("1min", "5min",
  // "1hour"), each range giving start + i * step (i >= 1) up to its end.
  [[nodiscard]] static std::vector<DateTime> get_trading_hours(
      const Date& trade_date, std::string_view freq,
      TimeRange morning_time_range = {std::chrono::hours(9) + std::chrono::minutes(30),
                                      std::chrono::hours(11) + std::chrono::minutes(30)},
      TimeRange afternoon_time_range = {std::chrono::hours(13), std::chrono::hours(15)});

  [[nodiscard]] static Date str2date(std::string_view dt, std::string_view fmt = "%Y-%m-%d");
  [[nodiscard]] static DateTime str2datetime(std::string_view dt,
                                             std::string_view fmt = "%Y-%m-%d");
  // Naive, at hour:minute:second of the date (a DateTime's own time dropped).
  [[nodiscard]] static DateTime date2datetime(const Date& dt, int hour = 0, int minute = 0,
                                              int second = 0);
  [[nodiscard]] static DateTime date2datetime(const DateTime& dt, int hour = 0, int minute = 0,
                                              int second = 0);
  [[nodiscard]] static Date datetime2date(const DateTime& dt) { return dt.date(); }

  [[nodiscard]] const std::vector<Date>& trade_dates() const noexcept { return _trade_dates; }

 private:
  struct DateHash {
    std::size_t operator()(const Date& d) const noexcept {
      return std::hash<std::int32_t>{}(d.days());
    }
  };
  // Index of the first occurrence of a trading day, or the number of days before it.
  [[nodiscard]] std::int64_t position(const Date& d) const;

  Velmora& _velmora;
  std::vector<Date> _trade_dates;
  std::unordered_set<Date, DateHash> _trade_dates_set;
};

}  // namespace velmora
