// CronTask: identifiers, the parameter check and the JSON form.
#include "velmora/velmora/cron_task.hpp"

#include <fmt/format.h>

#include <mutex>
#include <random>

#include "velmora/core/errors.hpp"

namespace velmora {

// Both converting constructors call this after the base is built, so an array, a number or a JSON
// null throws before a TaskParams exists.
void TaskParams::check() const {
  if (!is_object()) {
    throw TypeError(std::string("task_params must be a JSON object, not ") + type_name());
  }
}

std::string CronTask::make_task_id(const DateTime& time, int draw) {
  return fmt::format("{}_{:06d}_{:04d}", time.strftime("%Y%m%dT%H:%M:%S"), time.microsecond(),
                     draw);
}

std::string CronTask::generate_task_id() {
  const DateTime now = DateTime::now();
  static std::mutex mutex;
  // Seeded from the system once per process, so that processes do not repeat
  // each other's draws.
  static std::mt19937 engine{std::random_device{}()};
  int draw = 0;
  {
    // Drawing changes the engine's state, so concurrent callers must take turns. The time was read
    // before the lock, so waiting here does not alter it.
    const std::lock_guard lock(mutex);
    draw = std::uniform_int_distribution<int>(1, 1000)(engine);
  }
  return make_task_id(now, draw);
}

nlohmann::ordered_json CronTask::to_json() const {
  const auto text_or_null = [](const std::optional<std::string>& text) {
    // Both branches are wrapped because the conditional needs one common type.
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  // An ordered_json object keeps insertion order, so the order of the assignments below is the
  // order of the keys in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["task_id"] = task_id;
  out["task_type"] = task_type.get();
  out["task_name"] = task_name.get();
  out["task_status"] = task_status.get();
  out["task_params"] = task_params.json();
  out["result"] = text_or_null(result);
  out["create_time"] = text_or_null(create_time);
  out["end_time"] = text_or_null(end_time);
  return out;
}

}  // namespace velmora
