/*
 * Appends dates, wall-clock times and UTC offsets digit by digit to the caller's string, so one
 * buffer can collect many values. The date-time form splits its microseconds into day and time of
 * day and passes the day on to the date form.
 */
#include "velmora/core/date_time_text.hpp"

namespace velmora {

namespace {

// Takes 0 to 99; a larger value would run past '9' in the first character.
void append_two(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

void append_date_text(std::string& out, Date date) {
  const int y = date.year();
  if (y >= 0 && y <= 9999) {
    char buf[4] = {static_cast<char>('0' + y / 1000), static_cast<char>('0' + y / 100 % 10),
                   static_cast<char>('0' + y / 10 % 10), static_cast<char>('0' + y % 10)};
    out.append(buf, 4);
  } else {
    out += std::to_string(y);
  }
  out += '-';
  append_two(out, date.month());
  out += '-';
  append_two(out, date.day());
}

void append_datetime_text(std::string& out, std::int64_t wall_micros) {
  // Flooring keeps the time of day non-negative before 1970: -1 gives day -1 and 86399999999,
  // printed as 23:59:59.999999.
  const std::int64_t days = floor_div(wall_micros, kMicrosPerDay);
  const std::int64_t of_day = wall_micros - days * kMicrosPerDay;
  append_date_text(out, Date::from_days(static_cast<std::int32_t>(days)));
  const std::int64_t secs = of_day / kMicrosPerSecond;
  const std::int64_t frac = of_day % kMicrosPerSecond;
  out += ' ';
  append_two(out, static_cast<int>(secs / 3600));
  out += ':';
  append_two(out, static_cast<int>(secs / 60 % 60));
  out += ':';
  append_two(out, static_cast<int>(secs % 60));
  out += '.';
  char buf[6];
  std::int64_t f = frac;
  for (int i = 5; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + f % 10);
    f /= 10;
  }
  out.append(buf, 6);
}

void append_utc_offset_text(std::string& out, const DateTime& aware) {
  std::int64_t off = zone_offset_micros(aware.zone(), aware.epoch_micros()) / kMicrosPerSecond;
  out += off < 0 ? '-' : '+';
  // The digits need a magnitude: -19800 seconds prints as -05:30:00.
  if (off < 0) off = -off;
  append_two(out, static_cast<int>(off / 3600));
  out += ':';
  append_two(out, static_cast<int>(off / 60 % 60));
  out += ':';
  append_two(out, static_cast<int>(off % 60));
}

}  // namespace velmora
