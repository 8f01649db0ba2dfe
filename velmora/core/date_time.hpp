// Calendar days and wall-clock times.
//
// `Date` is a calendar day. `DateTime` is a wall-clock time to the microsecond
// with an optional IANA zone: without a zone it is a "naive" local time, with
// one it names that wall-clock time in that zone. Instants (µs since the Unix
// epoch, UTC) convert to and from zone-aware times through the zone database.
// Values are small and copyable; all functions are thread-safe.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

class Date {
 public:
  constexpr Date() = default;
  // Days since 1970-01-01 (negative before).
  static constexpr Date from_days(std::int32_t days) noexcept {
    Date d;
    d.days_ = days;
    return d;
  }
  // Throws ValueError for a day that does not exist.
  static Date from_ymd(int year, int month, int day);
  static Date today();  // in the process zone

  [[nodiscard]] constexpr std::int32_t days() const noexcept { return days_; }
  [[nodiscard]] int year() const noexcept;
  [[nodiscard]] int month() const noexcept;
  [[nodiscard]] int day() const noexcept;
  [[nodiscard]] int weekday() const noexcept;  // Monday 0 … Sunday 6

  [[nodiscard]] constexpr Date add_days(std::int32_t n) const noexcept {
    return from_days(days_ + n);
  }

  // Masks: %Y %m %d and literal characters ("%Y-%m-%d", "%Y%m%d").
  [[nodiscard]] std::string strftime(std::string_view mask = "%Y-%m-%d") const;
  // Whole text must match the mask; throws ValueError otherwise.
  static Date strptime(std::string_view text, std::string_view mask = "%Y-%m-%d");
  // "YYYY-MM-DD".
  [[nodiscard]] std::string iso() const { return strftime("%Y-%m-%d"); }

  friend constexpr auto operator<=>(const Date&, const Date&) = default;

 private:
  std::int32_t days_ = 0;
};

class DateTime {
 public:
  DateTime() = default;
  // Wall-clock microseconds since 1970-01-01 00:00:00 of the same clock.
  static DateTime from_wall_micros(std::int64_t micros, std::string zone = {});
  static DateTime from_parts(int year, int month, int day, int hour = 0, int minute = 0,
                             int second = 0, int microsecond = 0, std::string zone = {});
  static DateTime from_date(Date date, std::string zone = {});
  // The wall-clock time in `zone` at the instant (µs since the epoch, UTC).
  static DateTime from_instant(std::int64_t epoch_micros, std::string zone);
  // The naive local wall-clock time at the instant, as the C library reads the
  // process zone: valid for every form of TZ (a zone name, a POSIX rule such
  // as "CST-8", a file path) and the clock of now() and of the log files.
  static DateTime from_instant_local(std::int64_t epoch_micros);
  // Now, as a wall-clock time in `zone`; without a zone the naive local time
  // as the C library reads it (the logger's clock), whatever form TZ takes.
  static DateTime now(std::string zone = {});

  [[nodiscard]] std::int64_t wall_micros() const noexcept { return micros_; }
  [[nodiscard]] const std::string& zone() const noexcept { return zone_; }
  [[nodiscard]] bool is_aware() const noexcept { return !zone_.empty(); }

  // Instant in µs since the epoch; a naive time is read in the process zone
  // (by the C library when TZ is not a name of the zone database).
  [[nodiscard]] std::int64_t epoch_micros() const;
  // The same instant in another zone.
  [[nodiscard]] DateTime to_zone(std::string zone) const;
  // The same wall-clock time labelled with another zone (or none).
  [[nodiscard]] DateTime with_zone(std::string zone) const;

  [[nodiscard]] Date date() const noexcept;
  [[nodiscard]] int year() const noexcept { return date().year(); }
  [[nodiscard]] int month() const noexcept { return date().month(); }
  [[nodiscard]] int day() const noexcept { return date().day(); }
  [[nodiscard]] int hour() const noexcept;
  [[nodiscard]] int minute() const noexcept;
  [[nodiscard]] int second() const noexcept;
  [[nodiscard]] int microsecond() const noexcept;
  [[nodiscard]] std::int64_t micros_of_day() const noexcept;

  [[nodiscard]] DateTime add_micros(std::int64_t us) const {
    return from_wall_micros(micros_ + us, zone_);
  }
  [[nodiscard]] DateTime add_seconds(std::int64_t s) const { return add_micros(s * 1'000'000); }
  [[nodiscard]] DateTime add_days(std::int64_t d) const { return add_micros(d * 86'400'000'000LL); }

  // Masks: %Y %m %d %H %M %S %f (six digits) and literal characters.
  [[nodiscard]] std::string strftime(std::string_view mask = "%Y-%m-%d %H:%M:%S") const;
  // Whole text must match; %f takes 1 to 6 digits. Throws ValueError.
  static DateTime strptime(std::string_view text, std::string_view mask, std::string zone = {});
  // "YYYY-MM-DD HH:MM:SS" with ".ffffff" when the microseconds are not zero.
  [[nodiscard]] std::string iso() const;

  // Same wall-clock time and zone label.
  friend bool operator==(const DateTime&, const DateTime&) = default;
  // Wall-clock order (meaningful within one zone).
  friend auto operator<=>(const DateTime& a, const DateTime& b) noexcept {
    return a.micros_ <=> b.micros_;
  }

 private:
  std::int64_t micros_ = 0;
  std::string zone_;
};

// The process's zone name: $TZ when set (a leading ':' dropped), else the system's.
[[nodiscard]] std::string process_zone();

// Throws ValueError when the zone name is unknown.
void check_zone(std::string_view zone);

// Offset of local wall-clock from UTC in `zone` at the instant, in µs.
[[nodiscard]] std::int64_t zone_offset_micros(std::string_view zone, std::int64_t epoch_micros);

inline constexpr std::int64_t kMicrosPerSecond = 1'000'000;
inline constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;

// Floor division for times before 1970.
[[nodiscard]] constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace velmora
