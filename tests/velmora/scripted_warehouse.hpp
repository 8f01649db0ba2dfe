// A warehouse client whose statements are answered from scripted Tables: the
// first script entry whose text occurs in the statement answers it (no entry:
// `otherwise`, or no result). Records every statement. Nothing is connected.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/errors.hpp"
#include "velmora/dbo/sr.hpp"

namespace velmora::testing {

class ScriptedWarehouse : public StarRocks {
 public:
  ScriptedWarehouse()
      : ScriptedWarehouse(StarRocksSetting{
            .host = "127.0.0.1", .db_port = 1, .http_port = 1, .username = "u", .password = "p"}) {}
  explicit ScriptedWarehouse(StarRocksSetting setting, Options options = {})
      : StarRocks(std::move(setting), std::move(options)) {}

  QueryResult do_query(std::string_view sql, std::span<const Value>, ReturnFormat) override {
    return answer(sql);
  }

  void answer_with(std::string fragment, Table table) {
    script.emplace_back(std::move(fragment), std::move(table));
  }
  [[nodiscard]] std::size_t count(std::string_view fragment) const {
    std::size_t n = 0;
    for (const auto& s : statements) n += s.find(fragment) != std::string::npos;
    return n;
  }

  std::vector<std::pair<std::string, Table>> script;
  std::optional<Table> otherwise;  // the answer to a statement no entry matches
  std::vector<std::string> statements;
  int failures = 0;  // the next statements that fail with OSError

 private:
  QueryResult answer(std::string_view sql) {
    statements.emplace_back(sql);
    if (failures > 0) {
      --failures;
      throw OSError("the warehouse is down");
    }
    for (const auto& [fragment, table] : script) {
      if (sql.find(fragment) != std::string_view::npos) return QueryResult(table);
    }
    return otherwise ? QueryResult(*otherwise) : QueryResult();
  }
};

}  // namespace velmora::testing
