// A Velmora over a ScriptedWarehouse that answers the trading calendar read
// with the days given, and the days the calendar tests use.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "tests/velmora/scripted_warehouse.hpp"
#include "velmora/velmora/velmora.hpp"

namespace velmora::testing {

// The trade_date column of a calendar read, in the order given.
inline Table days_table(const std::vector<Date>& days) {
  Column c("trade_date", DataType::Date);
  for (const Date& day : days) c.push(day);
  return Table({c});
}

// January 2024 without weekends and 2024-01-01: 22 days, newest first.
inline std::vector<Date> january() {
  std::vector<Date> days;
  for (int i = 31; i >= 2; --i) {
    const Date day = Date::from_ymd(2024, 1, i);
    if (day.weekday() < 5) days.push_back(day);
  }
  return days;
}

// The facade's clock is the machine's unless `clock` is given.
struct ScriptedFacade {
  explicit ScriptedFacade(std::vector<Date> days = january(),
                          std::function<DateTime()> clock = {}) {
    options.make_starrocks = [this, days = std::move(days)](const StarRocksSetting&) {
      auto w = std::make_unique<ScriptedWarehouse>();
      warehouse = w.get();
      w->answer_with("trade_calendar", days_table(days));
      return w;
    };
    options.clock = std::move(clock);
    setting.starrocks = StarRocksSetting{
        .host = "h", .db_port = 1, .http_port = 1, .username = "u", .password = "p"};
    facade = std::make_unique<Velmora>(setting, nullptr, options);
  }
  ScriptedFacade(const ScriptedFacade&) = delete;
  ScriptedFacade& operator=(const ScriptedFacade&) = delete;

  Setting setting;
  Velmora::Options options;
  ScriptedWarehouse* warehouse = nullptr;  // made with the facade's first warehouse read
  std::unique_ptr<Velmora> facade;
};

}  // namespace velmora::testing
