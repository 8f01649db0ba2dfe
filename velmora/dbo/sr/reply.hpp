// Texts and checks of a Stream Load: the header mapping as logged, and the
// reply's verdict.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::sr {

// {'name': 'value', ...} in the given order, each text quoted as quote_text does.
[[nodiscard]] std::string repr_headers(
    const std::vector<std::pair<std::string, std::string>>& headers);

// A JSON value in the same notation: {'k': 'v', 'n': 1, 'ok': True, 'none': None, 'l': [1.5]}.
[[nodiscard]] std::string repr_json(const nlohmann::ordered_json& value);

// Parses the reply body and returns normally when its "Status" is "Success",
// whatever the HTTP status. A body that is not JSON raises ValueError naming
// the HTTP status; a reply without "Status" raises KeyError("Status"); any other
// status raises StreamLoadError carrying the reply.
void check_stream_load_reply(long http_status, std::string_view body);

}  // namespace velmora::sr
