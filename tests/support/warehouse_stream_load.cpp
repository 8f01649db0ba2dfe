/*
 * Turns a Stream Load PUT into one multi-row INSERT on MariaDB and reports the outcome as JSON.
 * HttpStub receives the request and calls the handler set up in Impl, which adds the decoded path
 * segments and passes it to load. There the body and the "columns" header go through the same CSV
 * parser, and the resulting names and values are quoted into the statement. A standard exception
 * on the way becomes a "Fail" reply instead of leaving the handler. Scripted replies are converted
 * and queued in the stub.
 */
#include "tests/support/warehouse_stream_load.hpp"

#include <atomic>
#include <optional>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "tests/support/warehouse_mariadb.hpp"
#include "velmora/core/text.hpp"
#include "velmora/core/uuid.hpp"

namespace velmora::testing {
namespace {

using Record = std::vector<std::optional<std::string>>;

// CSV records under one separator and one enclosing character; an enclosed
// field may hold separators, line ends and doubled enclosing characters. "\N"
// unenclosed is a null, as the warehouse reads it.
std::vector<Record> parse_csv(std::string_view text, char separator, char enclose) {
  std::vector<Record> records;
  Record record;
  std::string field;
  bool enclosed = false;
  // Outlives the closing character until the field ends, so that an enclosed "\N" stays two
  // characters of text while a bare one becomes a null.
  bool was_enclosed = false;
  // Tells whether the current record has begun. A line end at the end of the text therefore adds
  // no extra record, while a last line without one is still kept.
  bool any = false;
  const auto end_field = [&] {
    if (!was_enclosed && field == "\\N") {
      record.emplace_back(std::nullopt);
    } else {
      record.emplace_back(field);
    }
    field.clear();
    was_enclosed = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    any = true;
    if (enclosed) {
      if (c == enclose) {
        // With a double quote as the enclosing character, "a""b" yields a"b; a single one closes
        // the field.
        if (i + 1 < text.size() && text[i + 1] == enclose) {
          field += c;
          ++i;
        } else {
          enclosed = false;
        }
      } else {
        field += c;
      }
    } else if (enclose != '\0' && c == enclose && field.empty()) {
      // Opens only while the field is still empty, so an enclosing character further in is
      // ordinary text.
      enclosed = true;
      was_enclosed = true;
    } else if (c == separator) {
      end_field();
    } else if (c == '\n' || c == '\r') {
      // Takes "\r\n" as one line end; otherwise the "\n" would add a blank record.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      // A blank line gives a record with one empty field, not a record without fields.
      end_field();
      records.push_back(std::move(record));
      // A moved-from vector has no guaranteed contents, so it is emptied before the next record.
      record.clear();
      any = false;
    } else {
      field += c;
    }
  }
  if (any) {
    end_field();
    records.push_back(std::move(record));
  }
  return records;
}

// Splits before decoding, so an encoded slash stays inside its segment.
// "/api/db/t/_stream_load?x=1" gives api, db, t and _stream_load. A trailing slash gives a last,
// empty segment, which is why the loop runs up to and including the size.
std::vector<std::string> split_target(std::string_view target) {
  const auto query = target.find('?');
  if (query != std::string_view::npos) target = target.substr(0, query);
  std::vector<std::string> segments;
  std::size_t start = target.starts_with('/') ? 1 : 0;
  while (start <= target.size()) {
    const auto slash = target.find('/', start);
    const auto piece = target.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    segments.push_back(percent_decode(piece));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Doubles backticks inside the name, so "a`b" is written as "`a``b`".
std::string quote_name(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

StreamLoadEndpoint::Request with_segments(HttpStub::Request request) {
  StreamLoadEndpoint::Request out;
  // Must be read before the next line moves the request away. That line assigns only the base
  // part, so the segments survive it.
  out.segments = split_target(request.target);
  static_cast<HttpStub::Request&>(out) = std::move(request);
  return out;
}

HttpStub::Reply sent(StreamLoadEndpoint::Reply reply) {
  HttpStub::Reply out{
      .status = reply.status, .body = std::move(reply.body), .before_body = reply.before_body};
  if (!reply.location.empty()) out.headers.emplace_back("Location", std::move(reply.location));
  return out;
}

}  // namespace

struct StreamLoadEndpoint::Impl {
  Impl()
      : http([this](const HttpStub::Request& request) {
          if (request.method != "PUT") return HttpStub::Reply{.status = 404};
          return HttpStub::Reply{.body = load(with_segments(request))};
        }) {}

  // Atomic, so that replies made on different threads still get different numbers.
  std::atomic<long> next_txn{1000};
  // Last, so that the server stops before what it answers from goes.
  HttpStub http;

  // The load itself, when nothing is scripted.
  std::string load(const Request& request) {
    // The ordered form keeps the keys in the order they are added. TxnId and Label are set outside
    // the try, so a "Fail" reply carries them too.
    nlohmann::ordered_json reply;
    reply["TxnId"] = next_txn++;
    reply["Label"] = uuid1();
    try {
      // The count is tested first, because the later conditions and the INSERT index into the
      // segments.
      if (request.segments.size() != 4 || request.segments[0] != "api" ||
          request.segments[3] != "_stream_load") {
        throw std::runtime_error("no such load path: " + request.target);
      }
      const std::string separator = request.header("column_separator");
      const std::string enclose = request.header("enclose");
      const int skip =
          request.has_header("skip_header") ? std::stoi(request.header("skip_header")) : 0;
      // An empty separator means a tab, and an empty enclosing character switches enclosing off.
      std::vector<Record> rows = parse_csv(request.body, separator.empty() ? '\t' : separator[0],
                                           enclose.empty() ? '\0' : enclose[0]);
      // The cap keeps the erase within the vector: skipping 5 of 3 rows removes all 3.
      rows.erase(rows.begin(), rows.begin() + std::min<std::size_t>(rows.size(), skip));
      std::string columns;
      // The header is read as one comma-separated record without enclosing, and blanks around
      // names are stripped: "a, b" becomes `a`,`b`.
      const std::vector<Record> names = parse_csv(request.header("columns"), ',', '\0');
      for (const auto& name : names.empty() ? Record{} : names.front()) {
        if (!columns.empty()) columns += ',';
        columns += quote_name(strip(name.value_or("")));
      }
      MariaDb db;
      // An INSERT needs at least one row after VALUES, so an empty load skips it and still
      // succeeds with 0 rows.
      if (!rows.empty()) {
        std::string sql = "INSERT INTO " + quote_name(request.segments[1]) + "." +
                          quote_name(request.segments[2]) + " (" + columns + ") VALUES ";
        for (std::size_t r = 0; r < rows.size(); ++r) {
          if (r > 0) sql += ',';
          sql += '(';
          for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (c > 0) sql += ',';
            sql += rows[r][c] ? db.literal(*rows[r][c]) : std::string("NULL");
          }
          sql += ')';
        }
        db.execute(sql);
      }
      reply["Status"] = "Success";
      reply["Message"] = "OK";
      reply["NumberTotalRows"] = rows.size();
      reply["NumberLoadedRows"] = rows.size();
      reply["NumberFilteredRows"] = 0;
      reply["LoadBytes"] = request.body.size();
    } catch (const std::exception& error) {
      // Also reached when skip_header is not a number, since std::stoi throws.
      reply["Status"] = "Fail";
      reply["Message"] = error.what();
    }
    return reply.dump();
  }
};

StreamLoadEndpoint::StreamLoadEndpoint() : impl_(std::make_unique<Impl>()) {}

// Defined here because deleting the Impl needs its full type, which the header only declares.
StreamLoadEndpoint::~StreamLoadEndpoint() = default;

int StreamLoadEndpoint::port() const noexcept {
  return impl_->http.port();
}

std::string StreamLoadEndpoint::base_url() const {
  return impl_->http.base_url();
}

void StreamLoadEndpoint::push_reply(Reply reply) {
  impl_->http.push_reply(sent(std::move(reply)));
}

std::vector<StreamLoadEndpoint::Request> StreamLoadEndpoint::requests() const {
  std::vector<Request> found;
  for (HttpStub::Request& request : impl_->http.requests()) {
    found.push_back(with_segments(std::move(request)));
  }
  return found;
}

}  // namespace velmora::testing
