// The text forms of dates and wall-clock times that statements bind.
#pragma once

#include <cstdint>
#include <string>

#include "velmora/core/date_time.hpp"

namespace velmora {

// "YYYY-MM-DD"; years outside 0..9999 in plain decimal.
void append_date_text(std::string& out, Date date);
// "YYYY-MM-DD HH:MM:SS.ffffff" (always six fraction digits).
void append_datetime_text(std::string& out, std::int64_t wall_micros);
// "+HH:MM:SS" or "-HH:MM:SS": the offset of a zone-aware time from UTC.
void append_utc_offset_text(std::string& out, const DateTime& aware);

}  // namespace velmora
