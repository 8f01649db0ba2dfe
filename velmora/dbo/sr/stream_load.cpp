// StarRocks: Stream Load of CSV files over the HTTP endpoint.
#include <filesystem>
#include <utility>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/csv_header.hpp"
#include "velmora/dbo/sr/reply.hpp"
#include "velmora/utils/http.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {
namespace {

constexpr std::chrono::seconds kLoadTimeout{600};
constexpr long kMaxRedirects = 3;

}  // namespace

std::vector<std::string> StarRocks::_get_csv_headers(const std::string& csv_path) {
  return sr::read_csv_header(csv_path);
}

void StarRocks::stream_load(std::string_view database, std::string_view table,
                            const std::string& file_path) {
  std::error_code ignored;
  if (!std::filesystem::exists(file_path, ignored)) throw FileNotFoundError(file_path);
  if (!ends_with(file_path, ".csv")) throw Exception(file_path + " is not a CSV file");

  // Each name is one path segment, whatever characters it holds.
  const std::string url =
      http_url + "/api/" + percent_encode(database) + "/" + percent_encode(table) + "/_stream_load";
  // One read serves both the header line and the body.
  const std::string body = sr::read_file_bytes(file_path);
  const std::vector<std::string> columns = sr::csv_header_names(body);

  std::vector<std::pair<std::string, std::string>> headers = {
      {"Expect", "100-continue"},
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Content-Length", std::to_string(body.size())},
      {"column_separator", ","},
      {"enclose", "\""},
      {"columns", join(columns, ",")},
      {"skip_header", "1"},
  };
  logger.trace("url:" + url + " headers: " + sr::repr_headers(headers));

  http::Request request;
  request.method = "PUT";
  request.url = url;
  request.basic_auth = http::BasicAuth{username, password};
  request.headers = std::move(headers);
  request.body = body;
  request.timeout = kLoadTimeout;
  request.max_redirects = kMaxRedirects;
  request.on_request_head = options_.on_request_head;
  const http::Reply reply = http::send(request);
  // The JSON body decides, not the HTTP status.
  sr::check_stream_load_reply(reply.status, reply.body);
}

}  // namespace velmora
