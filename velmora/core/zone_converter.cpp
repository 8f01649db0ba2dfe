#include "velmora/core/zone_converter.hpp"

#include <date/tz.h>

#include <algorithm>
#include <chrono>

#include "velmora/core/date_time.hpp"
#include "velmora/core/errors.hpp"

namespace velmora {

namespace {

using Micros = std::chrono::microseconds;
using Seconds = std::chrono::seconds;

// Enough periods for decades of daylight saving; past that start afresh.
constexpr std::size_t kMaxPeriods = 512;

std::int64_t to_micros(date::sys_seconds t) {
  return t.time_since_epoch().count() * kMicrosPerSecond;
}

std::int64_t offset_micros(const date::sys_info& info) {
  return std::chrono::duration_cast<Micros>(info.offset).count();
}

const date::time_zone* as_zone(const void* tz) {
  return static_cast<const date::time_zone*>(tz);
}

// Times far outside the zone database's range (beyond ±35000 years) stay exact or raise.
std::int64_t shifted(std::int64_t t, std::int64_t offset) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(t, offset, &out)) {
    throw ValueError("time " + std::to_string(t) + " us is out of range");
  }
  return out;
}

}  // namespace

ZoneConverter::ZoneConverter(std::string_view zone) : zone_(zone) {
  check_zone(zone_);  // raises the one text of an unknown zone
  tz_ = date::locate_zone(zone_);
}

const ZoneConverter::Period* ZoneConverter::find(const std::vector<Period>& periods,
                                                 std::size_t& last, std::int64_t t) noexcept {
  if (periods.empty()) return nullptr;
  if (last < periods.size() && periods[last].lo <= t && t < periods[last].hi) return &periods[last];
  auto it = std::upper_bound(periods.begin(), periods.end(), t,
                             [](std::int64_t value, const Period& p) { return value < p.lo; });
  if (it == periods.begin()) return nullptr;
  --it;
  if (t >= it->hi) return nullptr;
  last = static_cast<std::size_t>(it - periods.begin());
  return &*it;
}

void ZoneConverter::remember(std::vector<Period>& periods, std::size_t& last, Period period) {
  if (periods.size() >= kMaxPeriods) periods.clear();
  auto it = std::upper_bound(periods.begin(), periods.end(), period.lo,
                             [](std::int64_t value, const Period& p) { return value < p.lo; });
  // The index before inserting: insert may move the elements, and the operands
  // of a subtraction are evaluated in no set order.
  const auto index = static_cast<std::size_t>(it - periods.begin());
  periods.insert(it, period);
  last = index;
}

std::int64_t ZoneConverter::to_wall_looked_up(std::int64_t epoch_micros) {
  if (const Period* p = find(instant_periods_, last_instant_, epoch_micros)) {
    return epoch_micros + p->offset;
  }
  const auto info = as_zone(tz_)->get_info(date::sys_time<Micros>{Micros{epoch_micros}});
  const Period period{to_micros(info.begin), to_micros(info.end), offset_micros(info)};
  if (period.lo <= epoch_micros && epoch_micros < period.hi) {
    remember(instant_periods_, last_instant_, period);
  }
  return shifted(epoch_micros, period.offset);
}

std::int64_t ZoneConverter::to_instant_looked_up(std::int64_t wall_micros) {
  if (const Period* p = find(wall_periods_, last_wall_, wall_micros)) {
    return wall_micros - p->offset;
  }
  const auto* tz = as_zone(tz_);
  const date::local_time<Micros> local{Micros{wall_micros}};
  const auto info = tz->get_info(local);
  if (info.result != date::local_info::unique) {
    // Skipped or repeated wall times are rare: resolve each one as DateTime does.
    return tz->to_sys(local, date::choose::earliest).time_since_epoch().count();
  }
  // The wall times that map to this period alone: the period's own span minus
  // any overlap with, or gap after, its neighbours.
  const auto& period = info.first;
  const std::int64_t offset = offset_micros(period);
  std::int64_t before = offset;
  std::int64_t after = offset;
  if (period.begin > date::sys_days{date::year{-9999} / 1 / 1}) {
    before = offset_micros(tz->get_info(period.begin - Seconds{1}));
  }
  if (period.end < date::sys_days{date::year{9999} / 12 / 31}) {
    after = offset_micros(tz->get_info(period.end));
  }
  const Period wall{to_micros(period.begin) + std::max(offset, before),
                    to_micros(period.end) + std::min(offset, after), offset};
  if (wall.lo <= wall_micros && wall_micros < wall.hi) {
    remember(wall_periods_, last_wall_, wall);
  }
  return shifted(wall_micros, -offset);
}

}  // namespace velmora
