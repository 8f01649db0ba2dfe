/*
 * Converts calendar days and wall-clock times to and from text and UTC instants. A DateTime holds
 * wall-clock microseconds counted from 1970-01-01 together with a zone name, where an empty name
 * means the process's local time; a Date holds days from the same epoch. Both share one formatter
 * and one parser for the % fields, and parsed parts then pass the checks of from_ymd or
 * from_parts. Named zones are looked up in the zone database, while local time leans on the C
 * library. A zone name is not checked when it is stored, but when a conversion first needs it.
 */
#include "velmora/core/date_time.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "velmora/core/errors.hpp"

namespace velmora {

namespace {

using Micros = std::chrono::microseconds;

date::year_month_day to_ymd(std::int32_t days) {
  return date::year_month_day{date::sys_days{date::days{days}}};
}

// Turns whatever the lookup throws into a ValueError that names the zone, so callers have one kind
// of error to handle.
const date::time_zone* find_zone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    throw ValueError("Unknown time zone: " + std::string(name));
  }
}

// The process's zone in the zone database, or nullptr when the C library's
// local time is not one of its names (a POSIX rule such as "CST-8" or
// "UTC0", or no system zone that the database can name).
const date::time_zone* process_tz() {
  try {
    return date::locate_zone(process_zone());
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Local wall-clock time as the C library reads it, the clock of the log files.
std::int64_t c_library_wall(std::int64_t epoch_micros) {
  // localtime_r need not read TZ again; mktime (the other direction) does.
  ::tzset();
  // Rounds down rather than toward zero, so times before 1970 fall into the right second: -1
  // microsecond belongs to second -1.
  const std::int64_t seconds = floor_div(epoch_micros, kMicrosPerSecond);
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // A time the C library cannot break down is returned unchanged, which reads it as UTC.
  if (::localtime_r(&t, &parts) == nullptr) return epoch_micros;
  // The offset is added to the full value, so the fraction of a second survives. Eight hours east,
  // instant 0 becomes 28800000000.
  return epoch_micros + static_cast<std::int64_t>(parts.tm_gmtoff) * kMicrosPerSecond;
}

// The instant of a local wall-clock time as the C library reads it.
std::int64_t c_library_instant(std::int64_t wall_micros) {
  // Splits the time into whole seconds, days and seconds of the day, since mktime takes calendar
  // parts. The fraction is added back at the end: for -1 the second is -1 and the rest is 999999.
  const std::int64_t seconds = floor_div(wall_micros, kMicrosPerSecond);
  const std::int64_t days = floor_div(seconds, 86400);
  const std::int64_t of_day = seconds - days * 86400;
  const date::year_month_day ymd = to_ymd(static_cast<std::int32_t>(days));
  std::tm parts{};
  // struct tm counts years from 1900 and months from 0.
  parts.tm_year = static_cast<int>(ymd.year()) - 1900;
  parts.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  parts.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  parts.tm_hour = static_cast<int>(of_day / 3600);
  parts.tm_min = static_cast<int>(of_day / 60 % 60);
  parts.tm_sec = static_cast<int>(of_day % 60);
  // A negative value asks mktime to work out for itself whether daylight saving time applies.
  parts.tm_isdst = -1;
  const std::time_t t = std::mktime(&parts);
  return static_cast<std::int64_t>(t) * kMicrosPerSecond +
         (wall_micros - seconds * kMicrosPerSecond);
}

// The sign is not counted in the width, so -5 with width 4 gives -0005. A number longer than the
// width is written in full.
void append_number(std::string& out, long value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  // Without this test the unsigned subtraction would wrap round for a number longer than its
  // width.
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

[[noreturn]] void unknown_field(char field) {
  throw ValueError("the time form has no field %" + std::string(1, field));
}

struct Fields {
  // These values stand in for the fields a form leaves out: "09:30" read as %H:%M is 1900-01-01
  // 09:30.
  int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, micro = 0;
};

std::string format_fields(const Fields& f, std::string_view mask) {
  std::string out;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    // A single % at the very end of the form has no field letter after it and is copied as plain
    // text.
    if (mask[i] != '%' || i + 1 == mask.size()) {
      out += mask[i];
      continue;
    }
    switch (mask[++i]) {
      case 'Y':
        append_number(out, f.year, 4);
        break;
      case 'm':
        append_number(out, f.month, 2);
        break;
      case 'd':
        append_number(out, f.day, 2);
        break;
      case 'H':
        append_number(out, f.hour, 2);
        break;
      case 'M':
        append_number(out, f.minute, 2);
        break;
      case 'S':
        append_number(out, f.second, 2);
        break;
      case 'f':
        append_number(out, f.micro, 6);
        break;
      case '%':
        out += '%';
        break;
      default:
        unknown_field(mask[i]);
    }
  }
  return out;
}

[[noreturn]] void mismatch(std::string_view text, std::string_view mask) {
  throw ValueError("the text '" + std::string(text) + "' is not a time in the form '" +
                   std::string(mask) + "'");
}

Fields parse_fields(std::string_view text, std::string_view mask) {
  Fields f;
  std::size_t pos = 0;
  // Takes as many digits as it may and does not look ahead. With %m%d the text "111" is month 11
  // and day 1. The number of digits is returned too, because %f needs it.
  auto read_digits = [&](int min_digits, int max_digits) {
    int value = 0, n = 0;
    while (n < max_digits && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + (text[pos] - '0');
      ++pos;
      ++n;
    }
    if (n < min_digits) mismatch(text, mask);
    return std::pair{value, n};
  };
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != '%' || i + 1 == mask.size()) {
      if (pos >= text.size() || text[pos] != mask[i]) mismatch(text, mask);
      ++pos;
      continue;
    }
    switch (mask[++i]) {
      case 'Y':
        f.year = read_digits(4, 4).first;
        break;
      case 'm':
        f.month = read_digits(1, 2).first;
        break;
      case 'd':
        f.day = read_digits(1, 2).first;
        break;
      case 'H':
        f.hour = read_digits(1, 2).first;
        break;
      case 'M':
        f.minute = read_digits(1, 2).first;
        break;
      case 'S':
        f.second = read_digits(1, 2).first;
        break;
      case 'f': {
        auto [value, n] = read_digits(1, 6);
        // The digits are a fraction, so missing places are filled on the right: "5" is 500000 and
        // "012" is 12000.
        for (int k = n; k < 6; ++k) value *= 10;
        f.micro = value;
        break;
      }
      case '%':
        if (pos >= text.size() || text[pos] != '%') mismatch(text, mask);
        ++pos;
        break;
      default:
        unknown_field(mask[i]);
    }
  }
  if (pos != text.size())
    throw ValueError("the time text goes on past its form: '" + std::string(text.substr(pos)) +
                     "' is left over");
  // Two digits can still be out of range. Date::strptime has no other check on the time of day;
  // month and day are left to from_ymd.
  if (f.hour > 23 || f.minute > 59 || f.second > 59) mismatch(text, mask);
  return f;
}

}  // namespace

// ---- Date ----

Date Date::from_ymd(int year, int month, int day) {
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  // ok() knows the month lengths and leap years, so 2024-02-29 passes and 2023-02-29 is refused.
  if (!ymd.ok() || month < 1 || month > 12 || day < 1) {
    throw ValueError("no such calendar day: " + std::to_string(year) + "-" + std::to_string(month) +
                     "-" + std::to_string(day));
  }
  return from_days(static_cast<std::int32_t>(date::sys_days{ymd}.time_since_epoch().count()));
}

Date Date::today() {
  return DateTime::now().date();
}

int Date::year() const noexcept {
  return static_cast<int>(to_ymd(days_).year());
}
int Date::month() const noexcept {
  return static_cast<int>(static_cast<unsigned>(to_ymd(days_).month()));
}
int Date::day() const noexcept {
  return static_cast<int>(static_cast<unsigned>(to_ymd(days_).day()));
}
// The second remainder keeps days before 1970 in the range 0 to 6. For 1969-12-28, day -4, the
// first one gives -1 and the result is 6, a Sunday.
int Date::weekday() const noexcept {
  // 1970-01-01 was a Thursday (3 with Monday 0).
  return static_cast<int>(((static_cast<std::int64_t>(days_) + 3) % 7 + 7) % 7);
}

// The time fields stay 0, so %H gives 00 for a date.
std::string Date::strftime(std::string_view mask) const {
  Fields f;
  f.year = year();
  f.month = month();
  f.day = day();
  return format_fields(f, mask);
}

Date Date::strptime(std::string_view text, std::string_view mask) {
  // A form may hold time fields too. They must match and be in range, and are then dropped.
  const Fields f = parse_fields(text, mask);
  return from_ymd(f.year, f.month, f.day);
}

// ---- DateTime ----

DateTime DateTime::from_wall_micros(std::int64_t micros, std::string zone) {
  DateTime t;
  t.micros_ = micros;
  t.zone_ = std::move(zone);
  return t;
}

DateTime DateTime::from_parts(int year, int month, int day, int hour, int minute, int second,
                              int microsecond, std::string zone) {
  // Second 60 is refused, so a leap second cannot be expressed.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      microsecond < 0 || microsecond > 999999) {
    throw ValueError("the time of day is outside 00:00:00 to 23:59:59.999999");
  }
  const Date d = Date::from_ymd(year, month, day);
  // The 60LL carries the sum in 64 bits. The last second of a day is already 86399000000
  // microseconds, too much for 32.
  const std::int64_t us = d.days() * kMicrosPerDay +
                          ((hour * 60LL + minute) * 60LL + second) * kMicrosPerSecond + microsecond;
  return from_wall_micros(us, std::move(zone));
}

DateTime DateTime::from_date(Date date, std::string zone) {
  return from_wall_micros(date.days() * kMicrosPerDay, std::move(zone));
}

DateTime DateTime::from_instant(std::int64_t epoch_micros, std::string zone) {
  // The offset first: arguments are evaluated in no fixed order, and the zone is moved.
  const std::int64_t offset = zone_offset_micros(zone, epoch_micros);
  return from_wall_micros(epoch_micros + offset, std::move(zone));
}

DateTime DateTime::from_instant_local(std::int64_t epoch_micros) {
  // Local time is what the C library says it is, so that it never differs
  // from the time in the log files, whatever form TZ takes.
  return from_wall_micros(c_library_wall(epoch_micros));
}

DateTime DateTime::now(std::string zone) {
  const auto now = std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now());
  const std::int64_t instant = now.time_since_epoch().count();
  // An empty name goes to the C library's local time and not to the zone database.
  if (zone.empty()) return from_instant_local(instant);
  return from_instant(instant, std::move(zone));
}

std::int64_t DateTime::epoch_micros() const {
  const date::time_zone* tz = nullptr;
  if (zone_.empty()) {
    tz = process_tz();
    // The process's zone may be a rule the database has no name for. The C library can still read
    // it.
    if (tz == nullptr) return c_library_instant(micros_);
  } else {
    tz = find_zone(zone_);
  }
  const date::local_time<Micros> local{Micros{micros_}};
  // When clocks go back, a wall time occurs twice and the first one is taken: 01:30 in New York on
  // 2024-11-03 is 05:30 UTC, not 06:30. Without the choice, to_sys throws for such times and for
  // those skipped in spring.
  return tz->to_sys(local, date::choose::earliest).time_since_epoch().count();
}

// Keeps the instant and changes the wall clock; with_zone does the opposite.
DateTime DateTime::to_zone(std::string zone) const {
  return from_instant(epoch_micros(), std::move(zone));
}

// Keeps the wall clock and attaches another zone, so the instant usually changes. An empty name
// makes the time local.
DateTime DateTime::with_zone(std::string zone) const {
  return from_wall_micros(micros_, std::move(zone));
}

Date DateTime::date() const noexcept {
  // Rounding down puts the microsecond before the epoch on 1969-12-31 and not on 1970-01-01.
  return Date::from_days(static_cast<std::int32_t>(floor_div(micros_, kMicrosPerDay)));
}

// Lies between 0 and 86399999999 also before 1970, where -1 gives 86399999999. The hour, minute,
// second and microsecond rely on that for being non-negative.
std::int64_t DateTime::micros_of_day() const noexcept {
  return micros_ - floor_div(micros_, kMicrosPerDay) * kMicrosPerDay;
}
int DateTime::hour() const noexcept {
  return static_cast<int>(micros_of_day() / 3'600'000'000LL);
}
int DateTime::minute() const noexcept {
  return static_cast<int>(micros_of_day() / 60'000'000LL % 60);
}
int DateTime::second() const noexcept {
  return static_cast<int>(micros_of_day() / kMicrosPerSecond % 60);
}
int DateTime::microsecond() const noexcept {
  return static_cast<int>(micros_of_day() % kMicrosPerSecond);
}

std::string DateTime::strftime(std::string_view mask) const {
  const Date d = date();
  Fields f{d.year(), d.month(), d.day(), hour(), minute(), second(), microsecond()};
  return format_fields(f, mask);
}

DateTime DateTime::strptime(std::string_view text, std::string_view mask, std::string zone) {
  const Fields f = parse_fields(text, mask);
  return from_parts(f.year, f.month, f.day, f.hour, f.minute, f.second, f.micro, std::move(zone));
}

std::string DateTime::iso() const {
  // The fraction appears just when it is not zero, so the text has two lengths, and a reader with
  // a fixed form has to allow for both.
  return strftime(microsecond() == 0 ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M:%S.%f");
}

// ---- zones ----

std::string process_zone() {
  // An empty TZ is treated like one that is not set. The name is returned without a check, so a
  // rule such as CST-8 comes back as it is.
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    // POSIX allows a colon before the name, which the zone database does not know.
    if (name.front() == ':') name.remove_prefix(1);
    if (!name.empty()) return std::string(name);
  }
  try {
    return std::string(date::current_zone()->name());
  } catch (const std::exception&) {
    return "UTC";
  }
}

// Returns quietly for a known zone and throws ValueError otherwise, which lets a caller test a
// name before storing it.
void check_zone(std::string_view zone) {
  (void)find_zone(zone);
}

std::int64_t zone_offset_micros(std::string_view zone, std::int64_t epoch_micros) {
  const auto* tz = find_zone(zone);
  const date::sys_time<Micros> instant{Micros{epoch_micros}};
  // The offset is the one in force at that instant, so it changes with daylight saving: New York
  // has -18000000000 in January and -14400000000 in July.
  const auto info = tz->get_info(instant);
  return std::chrono::duration_cast<Micros>(info.offset).count();
}

}  // namespace velmora
