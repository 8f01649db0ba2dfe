// ZoneConverter: many instants to wall-clock times of one zone, and back.
//
// Converting a column cell by cell through the zone database is slow; the
// offsets only change at the zone's transitions, so a converter looks each
// transition period up once and reuses it for every time that falls inside.
// Results equal DateTime::from_instant and DateTime::epoch_micros (a wall time
// that a transition skips maps to the transition, an ambiguous one to the
// earlier instant). A converter is cheap to make and not thread-safe: use one
// per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class ZoneConverter {
 public:
  // Throws ValueError when the zone is unknown.
  explicit ZoneConverter(std::string_view zone);

  [[nodiscard]] const std::string& zone() const noexcept { return zone_; }

  // Wall-clock µs in the zone at the instant (µs since the epoch, UTC).
  // Inline while the time falls in the period of the time before, which is
  // nearly always in a column.
  [[nodiscard]] std::int64_t to_wall(std::int64_t epoch_micros) {
    if (last_instant_ < instant_periods_.size()) {
      const Period& p = instant_periods_[last_instant_];
      if (p.lo <= epoch_micros && epoch_micros < p.hi) return epoch_micros + p.offset;
    }
    return to_wall_looked_up(epoch_micros);
  }
  // The offset (wall = instant + offset) shared by every instant in [first,
  // last] when one period holds them all: a run of a column's times then
  // converts with one addition each. Raises as to_wall(first) would.
  [[nodiscard]] std::optional<std::int64_t> offset_over(std::int64_t first, std::int64_t last) {
    (void)to_wall(first);  // looks up and keeps first's period
    if (last_instant_ < instant_periods_.size()) {
      const Period& p = instant_periods_[last_instant_];
      if (p.lo <= first && last < p.hi) return p.offset;
    }
    return std::nullopt;
  }
  // The instant of a wall-clock time in the zone.
  [[nodiscard]] std::int64_t to_instant(std::int64_t wall_micros) {
    if (last_wall_ < wall_periods_.size()) {
      const Period& p = wall_periods_[last_wall_];
      if (p.lo <= wall_micros && wall_micros < p.hi) return wall_micros - p.offset;
    }
    return to_instant_looked_up(wall_micros);
  }

 private:
  // Times in [lo, hi) shift by `offset` (wall = instant + offset).
  struct Period {
    std::int64_t lo;
    std::int64_t hi;
    std::int64_t offset;
  };
  std::int64_t to_wall_looked_up(std::int64_t epoch_micros);
  std::int64_t to_instant_looked_up(std::int64_t wall_micros);
  static const Period* find(const std::vector<Period>& periods, std::size_t& last,
                            std::int64_t t) noexcept;
  static void remember(std::vector<Period>& periods, std::size_t& last, Period period);

  std::string zone_;
  const void* tz_;  // date::time_zone
  std::vector<Period> instant_periods_;
  std::vector<Period> wall_periods_;
  std::size_t last_instant_ = 0;
  std::size_t last_wall_ = 0;
};

}  // namespace velmora
