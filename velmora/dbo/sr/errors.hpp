// The failure a Stream Load reply reports.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "velmora/core/errors.hpp"

namespace velmora {

// A load the warehouse answered with a "Status" other than "Success". It is the
// general error kind (type_name "Exception"); its text is the whole reply written
// out with its keys in the order the warehouse sent them, and `reply()` holds it.
class StreamLoadError : public Exception {
 public:
  StreamLoadError(const std::string& text, nlohmann::ordered_json reply)
      : Exception(text), reply_(std::move(reply)) {}
  [[nodiscard]] const nlohmann::ordered_json& reply() const noexcept { return reply_; }

 private:
  nlohmann::ordered_json reply_;
};

}  // namespace velmora
