/*
 * Plays the warehouse for a StarRocks client by looking at the text of each statement. Those that
 * only the warehouse understands go to a handler, and the rest run on the base class's path to
 * MariaDB. A handler first checks the statement's form, then takes its values from the matched
 * pieces and answers from what the test scripted. Each statement is recorded before it is checked,
 * so a test can still read one that was refused. Exports depend on an order: the client must have
 * created the directory, the SELECT runs next, and the files are written from its rows.
 */
#include "tests/support/warehouse_standin.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <utility>

#include "tests/support/service_env.hpp"
#include "tests/support/warehouse_functions.hpp"
#include "tests/support/warehouse_mariadb.hpp"
#include "tests/support/warehouse_parquet.hpp"
#include "velmora/core/text.hpp"

namespace velmora::testing {
namespace {

// ---- golden texts ----

constexpr std::string_view kExportHead = "INSERT INTO FILES('path' = 'file://";
constexpr std::string_view kExportTail = "','format' = 'parquet')";
constexpr std::string_view kLastQueryId = "SELECT last_query_id() last_query_id";

// A backtick identifier, a single-quoted literal, a column list.
const std::string kIdent = "`((?:[^`]|``)*)`";
// A doubled quote or a doubled backslash counts as one unit, so the match can't end in the middle
// of an escape. A single backslash matches no alternative and makes the whole statement differ.
const std::string kLiteral = "'((?:[^'\\\\]|''|\\\\\\\\)*)'";
// Only the outer group captures, so the whole list takes one group number however many columns it
// has. The trailing "?" lets an empty list match.
const std::string kFields = "((?:`(?:[^`]|``)*`(?:,`(?:[^`]|``)*`)*)?)";

// Both forms capture the same six pieces in the same order: database, label, source, table, column
// list, timeout. act_broker_load relies on this to read either form with one set of group numbers.
const std::regex& broker_load_pattern(bool csv) {
  static const std::regex parquet(
      "LOAD LABEL " + kIdent + "\\." + kIdent + "\n\\(\n    DATA INFILE\\(" + kLiteral +
      "\\)\n    INTO TABLE " + kIdent + "\n    FORMAT AS \"parquet\"\n    \\(" + kFields +
      "\\)\n\\)\nWITH BROKER\nPROPERTIES\n\\(\n    \"timeout\" = \"([0-9]+)\"\n\\)");
  static const std::regex csv_form(
      "LOAD LABEL " + kIdent + "\\." + kIdent + "\n\\(\n    DATA INFILE\\(" + kLiteral +
      "\\)\n    INTO TABLE " + kIdent +
      "\n    COLUMNS TERMINATED BY \",\"\n    FORMAT AS \"CSV\"\n    \\(\n        skip_header = "
      "1\n        enclose = \"\\\\\"\"\n    \\)\n    \\(" +
      kFields + "\\)\n\\)\nWITH BROKER\nPROPERTIES\n\\(\n    \"timeout\" = \"([0-9]+)\"\n\\)");
  return csv ? csv_form : parquet;
}

const std::regex& loads_pattern() {
  static const std::regex pattern("SELECT \\* FROM information_schema\\.loads WHERE LABEL = " +
                                  kLiteral);
  return pattern;
}

const std::regex& profile_pattern() {
  static const std::regex pattern("SELECT get_query_profile\\(" + kLiteral + "\\) profile");
  return pattern;
}

const std::regex& version1_uuid() {
  static const std::regex pattern(
      "[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return pattern;
}

// The failure is recorded before the throw, so the test still fails when the client code under
// test catches the exception.
[[noreturn]] void mismatch(const std::string& what, std::string_view sql) {
  const std::string text = what + ":\n" + std::string(sql);
  ADD_FAILURE() << "warehouse stand-in: " << text;
  throw StandInMismatch(text);
}

// Copies one backtick of each pair and skips its twin: "a``b" becomes "a`b". It expects text
// captured by kIdent, since a backtick standing alone would swallow the character after it.
std::string unquote_identifier(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '`') ++i;
  }
  return out;
}

// The same halving for quotes and backslashes, on text captured by kLiteral: "it''s" becomes
// "it's".
std::string unquote_literal(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\'' || text[i] == '\\') ++i;
  }
  return out;
}

// Searches for one quoted name after another instead of splitting at commas, so a comma inside a
// name stays part of it. An empty list gives an empty vector.
std::vector<std::string> field_list(const std::string& text) {
  std::vector<std::string> fields;
  static const std::regex one(kIdent);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), one); it != std::sregex_iterator();
       ++it) {
    fields.push_back(unquote_identifier((*it)[1].str()));
  }
  return fields;
}

// The files are created by the account running the test, while the SFTP account has to work with
// them. An unknown account and a refused change of owner both throw.
void hand_to_sftp_user(const std::filesystem::path& path) {
  const passwd* account = ::getpwnam(service_env("SFTP_USER").c_str());
  if (account == nullptr || ::chown(path.c_str(), account->pw_uid, account->pw_gid) != 0) {
    throw std::runtime_error("cannot hand " + path.string() + " to the SFTP user");
  }
}

// Job numbers restart at 10000 for every poll, so the row at one position keeps its JOB_ID from
// poll to poll: the second row is 10001 each time. A state without an error text gets a default
// Value, not an empty string.
Table poll_table(const std::string& label, const LoadPoll& poll) {
  std::vector<Row> rows;
  std::int64_t job = 10000;
  for (const LoadState& state : poll) {
    rows.push_back({{"JOB_ID", Value(job++)},
                    {"LABEL", Value(label)},
                    {"DATABASE_NAME", Value("research")},
                    {"STATE", Value(state.state)},
                    {"PROGRESS", Value(state.progress)},
                    {"TYPE", Value("BROKER")},
                    {"ERROR_MSG", state.error_msg ? Value(*state.error_msg) : Value()}});
  }
  return Table::from_records(rows);
}

}  // namespace

StarRocksSetting warehouse_setting(int http_port, std::optional<std::string> sftp_home) {
  StarRocksSetting setting{service_env("MYSQL_HOST"), service_port("MYSQL_PORT"), http_port,
                           service_env("MYSQL_USER"), service_env("MYSQL_PASSWORD")};
  if (sftp_home) {
    setting.sftp = SftpSetting{service_env("SFTP_HOST"), service_port("SFTP_PORT"),
                               service_env("SFTP_USER"), service_env("SFTP_PASSWORD"), *sftp_home};
  }
  return setting;
}

WarehouseStandIn::WarehouseStandIn(StarRocksSetting setting, Options options)
    : StarRocks(std::move(setting), std::move(options)) {
  // Runs before the first statement can be sent, because the profile statements count on these
  // functions being in the database.
  ensure_warehouse_functions();
}

WarehouseStandIn::~WarehouseStandIn() = default;

QueryResult WarehouseStandIn::do_query(std::string_view sql, std::span<const Value> params,
                                       ReturnFormat return_format) {
  statements.emplace_back(sql);
  // Only a statement without bound parameters can reach a handler. The loads test searches the
  // whole text instead of a prefix, so a reworded query still arrives at act_loads and fails there
  // with a clear message.
  if (params.empty()) {
    if (starts_with(sql, "INSERT INTO FILES")) return act_export(sql);
    if (starts_with(sql, "LOAD LABEL")) return act_broker_load(sql);
    if (sql.find("information_schema.loads") != std::string_view::npos) return act_loads(sql);
  }
  return Database::do_query(sql, params, return_format);
}

QueryResult WarehouseStandIn::do_query_with_session(std::string_view sql, Session& session,
                                                    ReturnFormat return_format) {
  session_statements.emplace_back(sql);
  // Grows together with session_statements, so one index names the same call in both. The pointer
  // is not owned, and reading through it needs a session that is still alive.
  sessions.push_back(&session);
  if (sql == kLastQueryId) {
    if (profile_fault == ProfileFault::empty_query_id) return QueryResult(std::vector<Row>{});
    if (profile_fault == ProfileFault::invalid_query_id) return QueryResult();
  } else if (starts_with(sql, "SELECT get_query_profile")) {
    const std::string text(sql);
    // Checked before the scripted fault is applied, so a wrong statement fails even in a test that
    // asks for an empty profile.
    if (!std::regex_match(text, profile_pattern())) mismatch("profile statement differs", sql);
    if (profile_fault == ProfileFault::empty_profile) return QueryResult(std::vector<Row>{});
  }
  return Database::do_query_with_session(sql, session, return_format);
}

void WarehouseStandIn::script_loads(const std::string& label, std::vector<LoadPoll> polls) {
  // Polls added later join the end of the queue. If it had already run down to its repeating last
  // poll, that one is answered once more before the new ones.
  auto& queue = polls_[label];
  for (LoadPoll& poll : polls) queue.push_back(std::move(poll));
}

QueryResult WarehouseStandIn::act_export(std::string_view sql) {
  if (!starts_with(sql, kExportHead)) mismatch("export statement differs", sql);
  // The directory is whatever lies between the fixed head and the first tail after it. The SELECT
  // starts right behind the tail, with no blank between.
  const auto tail = sql.find(kExportTail, kExportHead.size());
  if (tail == std::string_view::npos) mismatch("export statement differs", sql);
  const std::string directory(sql.substr(kExportHead.size(), tail - kExportHead.size()));
  const std::string select(sql.substr(tail + kExportTail.size()));

  // home_path/<local date>/<version-1 UUID>
  const std::string day = _now().strftime("%Y%m%d");
  const std::string prefix = home_path + "/" + day + "/";
  // The prefix test has to come first: substr throws when the directory is shorter than the
  // prefix.
  if (!starts_with(directory, prefix) ||
      !std::regex_match(directory.substr(prefix.size()), version1_uuid())) {
    mismatch("export directory is not " + prefix + "<version-1 UUID>", sql);
  }
  if (!std::filesystem::is_directory(directory)) {
    mismatch("export directory was not created before the export", sql);
  }
  // Both lists grow before the SELECT runs, so they stay aligned and a failed export still shows
  // the names written up to then.
  export_directories.push_back(directory);
  export_files.emplace_back();

  // The qualified call goes past this class's override, so the inner SELECT does not show up in
  // `statements`.
  QueryResult result = Database::do_query(select, {}, ReturnFormat::dataframe);
  const Table rows = result.is_table() ? std::move(result).table() : Table();
  std::vector<ParquetCast> casts;
  if (rows.num_columns() > 0) {
    MariaDb db;
    casts = warehouse_casts(db.fields(select));
  }
  // The pattern above ensures that the last 12 characters are the final group of the UUID.
  const std::string id = directory.substr(directory.size() - 12);
  const std::size_t files = rows.num_columns() > 0 ? export_script.files : 0;
  for (std::size_t i = 0; i < files; ++i) {
    // Tested before file i is written: with fail_after = 2, files 0 and 1 exist and the marker is
    // not reached. A value of `files` or more has no effect.
    if (export_script.fail_after && i == *export_script.fail_after) {
      throw DatabaseError("the export failed after " + std::to_string(i) + " file(s)");
    }
    // Integer bounds cover every row once, without gaps: 10 rows over 3 files give 0-3, 3-6 and
    // 6-10. With more files than rows, some files hold no row.
    const std::size_t begin = rows.num_rows() * i / files;
    const std::size_t end = rows.num_rows() * (i + 1) / files;
    const std::string name = "data_" + id + "_0_" + std::to_string(i) + ".parquet";
    const std::filesystem::path path = std::filesystem::path(directory) / name;
    write_warehouse_parquet(rows.slice(begin, end - begin), path, casts);
    hand_to_sftp_user(path);
    export_files.back().push_back(name);
  }
  if (export_script.marker) {
    const std::filesystem::path marker = std::filesystem::path(directory) / "_SUCCESS";
    // The temporary stream creates the empty file and closes it within this statement, so it
    // exists when its owner is changed.
    std::ofstream{marker};
    hand_to_sftp_user(marker);
    export_files.back().push_back("_SUCCESS");
  }
  return QueryResult();
}

QueryResult WarehouseStandIn::act_broker_load(std::string_view sql) {
  // The match results point into this string, so it must outlive `parts`.
  const std::string text(sql);
  std::smatch parts;
  BrokerJob job;
  if (std::regex_match(text, parts, broker_load_pattern(false))) {
    job.csv = false;
  } else if (std::regex_match(text, parts, broker_load_pattern(true))) {
    job.csv = true;
  } else {
    mismatch("Broker Load statement differs", sql);
  }
  job.database = unquote_identifier(parts[1].str());
  job.label = unquote_identifier(parts[2].str());
  const std::string source = unquote_literal(parts[3].str());
  if (!starts_with(source, "file://")) mismatch("Broker Load source is not file://", sql);
  job.path = source.substr(7);
  job.table = unquote_identifier(parts[4].str());
  job.fields = field_list(parts[5].str());
  job.timeout = std::stoll(parts[6].str());
  jobs.push_back(std::move(job));
  return QueryResult();
}

QueryResult WarehouseStandIn::act_loads(std::string_view sql) {
  const std::string text(sql);
  std::smatch parts;
  if (!std::regex_match(text, parts, loads_pattern())) mismatch("loads statement differs", sql);
  const std::string label = unquote_literal(parts[1].str());
  auto found = polls_.find(label);
  // A label without a script gets a table with no rows, which the client sees as a job not yet
  // listed.
  if (found == polls_.end() || found->second.empty()) return QueryResult(Table());
  // Copied before the pop, which destroys the front element. The pop is skipped for the last poll,
  // so that one keeps being answered.
  LoadPoll poll = found->second.front();
  if (found->second.size() > 1) found->second.pop_front();
  return QueryResult(poll_table(label, poll));
}

}  // namespace velmora::testing
