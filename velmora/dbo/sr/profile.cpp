// StarRocks: the execution profile of one statement.
#include "velmora/core/errors.hpp"
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/sql.hpp"

namespace velmora {
namespace {

// The kind is tested before records() is read, and a true result is what makes the later
// records().front() calls valid.
bool has_first_record(const QueryResult& result) {
  return result.is_records() && !result.records().empty();
}

}  // namespace

std::optional<std::string> StarRocks::get_profile(std::string_view sql) {
  // The warehouse keeps the last query per session, so all three statements
  // share one session, and with it one connection.
  Session session = get_session();
  (void)query_with_session(sql, session);
  const QueryResult ids =
      query_with_session(sr::kLastQueryIdStatement, session, ReturnFormat::records);
  if (!has_first_record(ids)) {
    throw RuntimeError(
        "Failed to get last_query_id: empty or invalid result from query: SELECT last_query_id() "
        "last_query_id");
  }
  // Text is taken as it stands and any other non-null value as its repr. A null id leaves query_id
  // unset, so the next statement asks for get_query_profile(NULL) instead of failing here.
  const Value& id = row_get(ids.records().front(), "last_query_id");
  std::optional<std::string> query_id;
  if (const auto* text = std::get_if<std::string>(&id)) {
    query_id = *text;
  } else if (!id.is_null()) {
    query_id = id.repr();
  }

  const QueryResult profile = query_with_session(
      query_id ? sr::profile_statement(*query_id) : sr::profile_statement(std::nullopt), session,
      ReturnFormat::records);
  if (!has_first_record(profile)) {
    // "None" in this message means that the id query did return a row, but with a null id.
    throw RuntimeError("Failed to get query profile: empty or invalid result for last_query_id=" +
                       query_id.value_or("None"));
  }
  const Value& text = row_get(profile.records().front(), "profile");
  // A row with a null profile gives nullopt, while a missing row has already thrown above.
  if (text.is_null()) return std::nullopt;
  if (const auto* value = std::get_if<std::string>(&text)) return *value;
  return text.repr();
}

}  // namespace velmora
