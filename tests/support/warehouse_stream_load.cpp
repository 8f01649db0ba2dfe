#include "tests/support/warehouse_stream_load.hpp"

#include <httplib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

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
  bool was_enclosed = false;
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
      enclosed = true;
      was_enclosed = true;
    } else if (c == separator) {
      end_field();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_field();
      records.push_back(std::move(record));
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

std::string quote_name(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

}  // namespace

std::string StreamLoadEndpoint::Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (to_lower(key) == to_lower(name)) return value;
  }
  return {};
}

bool StreamLoadEndpoint::Request::has_header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (to_lower(key) == to_lower(name)) return true;
  }
  return false;
}

struct StreamLoadEndpoint::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::deque<Reply> script;
  std::vector<Request> requests;
  std::atomic<long> next_txn{1000};
  std::atomic<bool> finished{false};

  static Request record(const httplib::Request& req, bool with_body) {
    Request out;
    out.method = req.method;
    out.target = req.target;
    out.segments = split_target(req.target);
    for (const auto& [key, value] : req.headers) out.headers.emplace_back(key, value);
    if (with_body) out.body = req.body;
    out.body_received = with_body;
    return out;
  }

  static void answer(const Reply& reply, httplib::Response& res) {
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    res.set_content(reply.body, "application/json");
  }

  // The load itself, when nothing is scripted.
  std::string load(const Request& request) {
    nlohmann::ordered_json reply;
    reply["TxnId"] = next_txn++;
    reply["Label"] = uuid1();
    try {
      if (request.segments.size() != 4 || request.segments[0] != "api" ||
          request.segments[3] != "_stream_load") {
        throw std::runtime_error("no such load path: " + request.target);
      }
      const std::string separator = request.header("column_separator");
      const std::string enclose = request.header("enclose");
      const int skip =
          request.has_header("skip_header") ? std::stoi(request.header("skip_header")) : 0;
      std::vector<Record> rows = parse_csv(request.body, separator.empty() ? '\t' : separator[0],
                                           enclose.empty() ? '\0' : enclose[0]);
      rows.erase(rows.begin(), rows.begin() + std::min<std::size_t>(rows.size(), skip));
      std::string columns;
      const std::vector<Record> names = parse_csv(request.header("columns"), ',', '\0');
      for (const auto& name : names.empty() ? Record{} : names.front()) {
        if (!columns.empty()) columns += ',';
        columns += quote_name(strip(name.value_or("")));
      }
      MariaDb db;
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
      reply["Status"] = "Fail";
      reply["Message"] = error.what();
    }
    return reply.dump();
  }
};

StreamLoadEndpoint::StreamLoadEndpoint() : impl_(std::make_unique<Impl>()) {
  Impl& self = *impl_;
  self.server.set_expect_100_continue_handler(
      [&self](const httplib::Request& req, httplib::Response& res) {
        const std::lock_guard lock(self.mutex);
        if (self.script.empty() || !self.script.front().before_body) return 100;
        const Reply reply = self.script.front();
        self.script.pop_front();
        self.requests.push_back(Impl::record(req, false));
        Impl::answer(reply, res);
        return reply.status;
      });
  self.server.Put(".*", [&self](const httplib::Request& req, httplib::Response& res) {
    Request request = Impl::record(req, true);
    std::optional<Reply> reply;
    {
      const std::lock_guard lock(self.mutex);
      self.requests.push_back(request);
      if (!self.script.empty()) {
        reply = self.script.front();
        self.script.pop_front();
      }
    }
    if (reply) {
      Impl::answer(*reply, res);
    } else {
      res.status = 200;
      res.set_content(self.load(request), "application/json");
    }
  });
  self.port = self.server.bind_to_any_port("127.0.0.1");
  if (self.port <= 0) throw std::runtime_error("the Stream Load stand-in could not bind a port");
  // The socket listens from here on, so requests wait in its backlog until the
  // accept loop runs.
  self.thread = std::thread([&self] {
    self.server.listen_after_bind();
    self.finished = true;
  });
}

StreamLoadEndpoint::~StreamLoadEndpoint() {
  // stop() only reaches a server whose accept loop has begun; that happens
  // right after construction, so this wait is short and ends for certain.
  while (!impl_->finished && !impl_->server.is_running()) std::this_thread::yield();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int StreamLoadEndpoint::port() const noexcept {
  return impl_->port;
}

std::string StreamLoadEndpoint::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void StreamLoadEndpoint::push_reply(Reply reply) {
  const std::lock_guard lock(impl_->mutex);
  impl_->script.push_back(std::move(reply));
}

std::vector<StreamLoadEndpoint::Request> StreamLoadEndpoint::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace velmora::testing
