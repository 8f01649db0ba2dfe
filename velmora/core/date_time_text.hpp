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

}  // namespace velmora
