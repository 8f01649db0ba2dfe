// StarRocks: Broker Load jobs and their status.
#include <thread>
#include <utility>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"
#include "velmora/dbo/sr/sql.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {
namespace {

// Submits a Broker Load statement and, when the options ask for it, blocks until the job has
// ended. The two public loaders differ only in the format flag they give _broker_load, which
// settles the label, builds and runs the statement and returns the label. That label is the sole
// link between the submission and the later status reads: _wait_for_load hands it to get_loads on
// each round until the job's state is FINISHED or CANCELLED.
constexpr std::chrono::seconds kPollPause{5};

// A status cell as the log and error texts show it: texts as they are,
// a null as "None", anything else in its developer form.
std::string cell_text(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return value.repr();
}

// The match is exact, case included. A null or non-text state matches nothing, so the wait loop
// treats it as a job still running.
bool state_is(const Value& state, std::string_view wanted) {
  const auto* text = std::get_if<std::string>(&state);
  return text != nullptr && *text == wanted;
}

}  // namespace

std::string StarRocks::broker_load_parquet(std::string_view database, std::string_view table,
                                           std::span<const std::string> fields,
                                           std::string_view file_path,
                                           const BrokerLoadOptions& options) {
  return _broker_load(false, database, table, fields, file_path, options);
}

std::string StarRocks::broker_load_csv(std::string_view database, std::string_view table,
                                       std::span<const std::string> fields,
                                       std::string_view file_path,
                                       const BrokerLoadOptions& options) {
  return _broker_load(true, database, table, fields, file_path, options);
}

std::string StarRocks::_broker_load(bool csv, std::string_view database, std::string_view table,
                                    std::span<const std::string> fields, std::string_view file_path,
                                    const BrokerLoadOptions& options) {
  // Without a label of the caller's own, the table name and the current second make one: "bars" at
  // 2024-01-02 03:04:05 gives "bars_20240102030405".
  const std::string label =
      options.label ? *options.label : std::string(table) + "_" + _now().strftime("%Y%m%d%H%M%S");
  const std::string statement = sr::broker_load_statement(
      csv ? sr::LoadFormat::csv : sr::LoadFormat::parquet, {.database = database,
                                                            .table = table,
                                                            .fields = fields,
                                                            .file_path = file_path,
                                                            .timeout = options.timeout,
                                                            .label = label});
  (void)query(statement, ReturnFormat::dataframe);
  // In a synchronous call a cancelled job surfaces as a RuntimeError instead of a returned label.
  // Otherwise the caller can follow the job by passing the label to get_loads.
  if (options.is_sync) _wait_for_load(label, file_path);
  return label;
}

void StarRocks::_wait_for_load(const std::string& label, std::string_view file_path) {
  // No bound of its own: the job's timeout ends it on the warehouse's side.
  for (;;) {
    // A configured pause replaces the real sleep. Either way the wait comes before the first read,
    // so even a quick job costs one pause.
    if (options_.pause) {
      options_.pause(kPollPause);
    } else {
      std::this_thread::sleep_for(kPollPause);
    }
    const Table loads = get_loads(label);
    // No row under the label yet counts as not finished, and row(0) below needs at least one.
    if (loads.num_rows() == 0) continue;
    const Row row = loads.row(0);
    const Value& state = row_get(row, "STATE");
    if (state_is(state, "FINISHED")) return;
    if (state_is(state, "CANCELLED")) {
      throw RuntimeError("label=" + label + " error_msg=" + cell_text(row_get(row, "ERROR_MSG")));
    }
    logger.info(std::string(file_path) + ", " + cell_text(state) + "," +
                cell_text(row_get(row, "PROGRESS")));
  }
}

Table StarRocks::get_loads(std::string_view label) {
  return sr::checked_table(query(sr::loads_statement(label), ReturnFormat::dataframe));
}

}  // namespace velmora
