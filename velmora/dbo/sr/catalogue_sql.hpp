// The pieces the catalogue reads build their statements from.
//
// Every caller value goes into the statement as a literal: texts through
// `quote_string` (quotes doubled, backslashes escaped, every other byte as it
// is; the driver sends the statement's length, so a NUL travels too), integers
// bare. Literals rather than bound parameters, because the export road puts
// its own prefix in front of the statement text. Column and table names here
// are the catalogue's own, written plainly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/errors.hpp"
#include "velmora/core/table.hpp"
#include "velmora/dbo/database/types.hpp"
#include "velmora/dbo/sr.hpp"

namespace velmora::sr {

// The masks the catalogue writes its bounds with.
inline constexpr std::string_view kSecondMask = "%Y-%m-%d %H:%M:%S";
inline constexpr std::string_view kMicrosecondMask = "%Y-%m-%d %H:%M:%S.%f";
inline constexpr std::string_view kCompactDateMask = "%Y%m%d";
inline constexpr std::string_view kDateMask = "%Y-%m-%d";

[[nodiscard]] std::string literal(std::string_view text);
[[nodiscard]] std::string literal(std::int64_t number);

// `column IN (a, b, …)` with the items in order, duplicates kept; "" for no items.
[[nodiscard]] std::string in_filter(std::string_view column, std::span<const std::string> items);
[[nodiscard]] std::string in_filter(std::string_view column, std::span<const std::int64_t> items);

// `column = literal`.
[[nodiscard]] std::string equals(std::string_view column, std::string_view text);
[[nodiscard]] std::string equals(std::string_view column, std::int64_t number);

enum class WindowEnd { exclusive, inclusive };

// Both bounds written with `mask`; equal texts give `column = 'start'`, else
// `column >= 'start' AND column < 'end'` (`<=` for an inclusive end).
[[nodiscard]] std::string window(std::string_view column, const TimeBound& start,
                                 const TimeBound& end, std::string_view mask,
                                 WindowEnd end_kind = WindowEnd::exclusive);
// `column >= 'start' AND column < 'end'` whatever the texts: equal ones match nothing.
[[nodiscard]] std::string half_open_window(std::string_view column, const TimeBound& start,
                                           const TimeBound& end, std::string_view mask);

// The conditions of one statement, joined by AND in the order they are added;
// an empty one (a left-out filter) adds nothing.
class Conditions {
 public:
  Conditions& add(std::string condition);
  [[nodiscard]] bool empty() const noexcept { return parts_.empty(); }
  // "a AND b"; "" when there is none.
  [[nodiscard]] std::string joined() const;
  // " WHERE a AND b"; "" when there is none.
  [[nodiscard]] std::string where() const;

 private:
  std::vector<std::string> parts_;
};

// "SELECT * FROM <table>" and the WHERE clause of the conditions.
[[nodiscard]] std::string select_all(std::string_view table, const Conditions& conditions);

// A result written out for an error text: "None" for no result, else its rows
// as a list of mappings.
[[nodiscard]] std::string describe(const QueryResult& result);

// The Table of a small read; TypeError carrying `describe(result)` otherwise.
[[nodiscard]] Table checked_table(QueryResult result);
// The Table of a small read that applies no check; a statement that gives no
// Table (never a SELECT) gives one without columns.
[[nodiscard]] Table unchecked_table(QueryResult result);

// The failure of a trade_date cell that holds neither a date nor a date-time.
[[nodiscard]] TypeError not_a_trade_date(const Value& cell);

}  // namespace velmora::sr
