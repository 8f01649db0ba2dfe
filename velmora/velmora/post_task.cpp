// Velmora: task-status posts to the scheduling server.
#include <cmath>
#include <string>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/utils/http.hpp"
#include "velmora/utils/monitor/feishu.hpp"
#include "velmora/velmora/velmora.hpp"

namespace velmora {
namespace {

// The JSON writer would send a NaN or an infinity as null: refuse them instead.
void check_numbers(const nlohmann::ordered_json& value) {
  // Only floating-point values can be non-finite; integers, strings, booleans and null pass
  // unchecked.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number)) {
      throw TypeError("the task record holds " + format_float(number) +
                      ", which JSON cannot carry");
    }
  } else if (value.is_structured()) {
    // Iterating an object visits its values, so the recursion reaches numbers at every depth; an
    // empty array or object passes.
    for (const auto& item : value) check_numbers(item);
  }
}

std::string encode(const nlohmann::ordered_json& body) {
  check_numbers(body);
  try {
    // dump() is strict about text by default: invalid UTF-8 throws type_error rather than being
    // replaced.
    return body.dump();
  } catch (const nlohmann::ordered_json::type_error&) {
    throw TypeError("the task record holds text that is not UTF-8");
  }
}

}  // namespace

nlohmann::ordered_json Velmora::post_task(const CronTask& task) {
  return post_task(task, options_.send_error_to);
}

nlohmann::ordered_json Velmora::post_task(const CronTask& task, std::string_view send_error_to) {
  // Tested outside the try block, so this error reaches the caller instead of being reported and
  // turned into an empty object.
  if (!setting.cron_server) throw VelmoraError("cron_server url is not set");
  const std::string url = "http://" + setting.cron_server->host.get() + ":" +
                          std::to_string(setting.cron_server->port.get()) + "/update_task/";
  // The conversion also runs before the try block: an exception from to_json() leaves unreported,
  // while one from encode() is reported.
  const nlohmann::ordered_json record = task.to_json();

  http::Reply reply;
  try {
    const std::string body = encode(record);
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = body;
    request.timeout = options_.task_timeout;
    reply = http::send(request);
    // Thrown inside the try block so that a refused post, such as a 302 or a 500, takes the same
    // reporting path as a failed send.
    if (reply.status < 200 || reply.status > 299) {
      throw OSError("HTTP status " + std::to_string(reply.status) + " from " + url);
    }
  } catch (const std::exception& error) {
    const std::string report = describe_exception(error);
    if (custom_logger && custom_logger->monitor) {
      // An exception from the alert call leaves from within this handler, and the empty object
      // below is then not returned.
      custom_logger->monitor->to(std::string(send_error_to)).error(report);
    } else if (custom_logger) {
      // Without arguments the text is written as it is, braces and all.
      custom_logger->error(report);
    } else {
      logger.error(report);
    }
    return nlohmann::ordered_json::object();
  }

  // A separate try block, because the server has already accepted the post here: a bad reply body
  // must not be reported as a failed post.
  try {
    return nlohmann::ordered_json::parse(reply.body);
  } catch (const nlohmann::ordered_json::parse_error& error) {
    throw ValueError("the reply of " + url + " is not JSON (byte " + std::to_string(error.byte) +
                     ")");
  }
}

}  // namespace velmora
