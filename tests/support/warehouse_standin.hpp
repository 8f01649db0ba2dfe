// The warehouse stand-in: a StarRocks client whose warehouse is the test
// MariaDB "research", with the statements only the warehouse knows acted out.
//
// It overrides `do_query` and `do_query_with_session`, records every
// statement, checks the warehouse-only statements against their golden texts
// (a mismatch fails the running test and throws StandInMismatch) and acts them
// out:
//   - INSERT INTO FILES('path' = 'file://DIR','format' = 'parquet')SELECT ...:
//     runs the SELECT on MariaDB and writes its rows as Parquet files into DIR,
//     which the local sshd serves under the same path, as `export_script` says;
//   - LOAD LABEL ... WITH BROKER: records the job;
//   - SELECT * FROM information_schema.loads WHERE LABEL = '...': answers the
//     label's next scripted poll (no row until something is scripted);
//   - the two profile statements: passed to MariaDB's stored functions unless
//     `profile_fault` asks for an empty or invalid result.
// Everything else goes to MariaDB unchanged.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/dbo/sr.hpp"

namespace velmora::testing {

class StandInMismatch : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// How the stand-in writes an export.
struct ExportScript {
  std::size_t files = 1;  // the rows split over this many numbered files (0: no file)
  bool marker = false;    // also a "_SUCCESS" marker file
  // Fail the statement after writing this many files.
  std::optional<std::size_t> fail_after = std::nullopt;
};

// One status row of information_schema.loads.
struct LoadState {
  std::string state;
  std::string progress;
  std::optional<std::string> error_msg;
};
// One poll's answer: the status rows carrying the label (empty: none yet).
using LoadPoll = std::vector<LoadState>;

struct BrokerJob {
  bool csv = false;
  std::string database;
  std::string label;
  std::string table;
  std::string path;  // after "file://"
  std::vector<std::string> fields;
  long long timeout = 0;
};

enum class ProfileFault {
  none,
  empty_query_id,    // "SELECT last_query_id() ..." gives no row
  invalid_query_id,  // ... gives no result set at all
  empty_profile,     // "SELECT get_query_profile(...)" gives no row
};

// The settings of a client on the test MariaDB: HTTP at `http_port` of
// 127.0.0.1, exports under `sftp_home` on the local sshd when given.
[[nodiscard]] StarRocksSetting warehouse_setting(int http_port,
                                                 std::optional<std::string> sftp_home);

class WarehouseStandIn : public StarRocks {
 public:
  explicit WarehouseStandIn(StarRocksSetting setting, Options options = {});
  ~WarehouseStandIn() override;

  QueryResult do_query(std::string_view sql, std::span<const Value> params,
                       ReturnFormat return_format) override;
  QueryResult do_query_with_session(std::string_view sql, Session& session,
                                    ReturnFormat return_format) override;

  // Appends polls for a label, answered in order; the last one repeats.
  void script_loads(const std::string& label, std::vector<LoadPoll> polls);

  ExportScript export_script;
  ProfileFault profile_fault = ProfileFault::none;

  // What the client sent.
  std::vector<std::string> statements;          // through `query`, in order
  std::vector<std::string> session_statements;  // through `query_with_session`
  std::vector<const Session*> sessions;         // the session of each of those
  std::vector<BrokerJob> jobs;
  std::vector<std::string> export_directories;
  std::vector<std::vector<std::string>> export_files;  // names written per export

 private:
  QueryResult act_export(std::string_view sql);
  QueryResult act_broker_load(std::string_view sql);
  QueryResult act_loads(std::string_view sql);

  std::map<std::string, std::deque<LoadPoll>> polls_;
};

}  // namespace velmora::testing
