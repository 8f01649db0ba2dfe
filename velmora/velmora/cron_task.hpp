// CronTask: the record a scheduled research job posts to the scheduling server
// (`Velmora::post_task`) to report its progress.
//
//   CronTask task{.task_type = "factor", .task_name = "daily update",
//                 .task_status = "running", .task_params = {{"date", "20240105"}}};
//   hub.post_task(task);
//   task.task_status = "success";
//   hub.post_task(task);  // the same task_id again
//
// Built by field name; the four required fields cannot be left out (the code
// does not compile). `task_params` must be a JSON object (TypeError otherwise,
// also when assigned later). A record built without `task_id` gets one, once:
// the local time as "%Y%m%dT%H:%M:%S", "_", its microseconds as six digits,
// "_", a uniform draw from 1 to 1000 as at least four digits
// (20240105T09:30:00_012345_0042). A plain value; thread-safe as values are.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/core/date_time.hpp"
#include "velmora/core/required.hpp"

namespace velmora {

// A JSON object, required: there is no default, and any other JSON value is
// refused with TypeError.
class TaskParams : public nlohmann::ordered_json {
 public:
  TaskParams() = delete;
  template <class U>
  requires std::constructible_from<nlohmann::ordered_json, U&&> TaskParams(
      U&& value)  // NOLINT: implicit on purpose
      : nlohmann::ordered_json(std::forward<U>(value)) {
    check();
  }
  TaskParams(nlohmann::ordered_json::initializer_list_t init)  // NOLINT: implicit on purpose
      : nlohmann::ordered_json(init) {
    check();
  }
  TaskParams(const TaskParams&) = default;
  TaskParams(TaskParams&&) = default;
  TaskParams& operator=(const TaskParams&) = default;
  TaskParams& operator=(TaskParams&&) = default;
  ~TaskParams() = default;

  [[nodiscard]] const nlohmann::ordered_json& json() const noexcept { return *this; }

 private:
  void check() const;
};

struct CronTask {
  std::string task_id = generate_task_id();
  Required<std::string> task_type;
  Required<std::string> task_name;
  Required<std::string> task_status;
  TaskParams task_params;
  std::optional<std::string> result = std::nullopt;
  std::optional<std::string> create_time = std::nullopt;
  std::optional<std::string> end_time = std::nullopt;

  struct Field {
    std::string_view name;
    std::string_view description;
  };
  // Every field in order, with its meaning.
  static constexpr std::array<Field, 8> fields = {{
      {"task_id", "unique identifier of the task run"},
      {"task_type", "category of the task"},
      {"task_name", "human-readable name of the task"},
      {"task_status", "current status of the task: running, error or success"},
      {"task_params", "parameters of the run as key-value pairs"},
      {"result", "result or output of the run"},
      {"create_time", "time the task was created"},
      {"end_time", "time the task finished"},
  }};

  // All eight fields in order, null for the absent ones.
  [[nodiscard]] nlohmann::ordered_json to_json() const;

  // The identifier of a record built at `time` with the draw `draw` (1 to 1000).
  [[nodiscard]] static std::string make_task_id(const DateTime& time, int draw);
  // make_task_id of the local time now and a draw from the process's one
  // generator (seeded once from std::random_device; any thread).
  [[nodiscard]] static std::string generate_task_id();
};

}  // namespace velmora
