// The node's position, funds and message-sequence records (see
// order_records.hpp for how records are built and turned into rows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/core/date_time.hpp"
#include "velmora/core/required.hpp"
#include "velmora/core/value.hpp"

namespace velmora::qorin::node_sdk {

// One position of one account in one instrument and position side.
struct AccountPosition {
  Required<std::string> account_id;
  Required<std::string> instrument_id;
  Required<std::string> security_id;
  Required<std::string> market;
  Required<Date> trade_date;
  std::int64_t balance = 0;
  std::int64_t frozen = 0;
  std::int64_t sod = 0;
  std::int64_t available = 0;
  std::int64_t trans_in = 0;
  std::int64_t trans_out = 0;
  std::int64_t buy_in = 0;
  std::int64_t sell_out = 0;
  std::int64_t posi_side = 1;
  DateTime update_time = DateTime::now();
  std::optional<std::string> symbol = std::nullopt;

  // "account_id", "instrument_id", "posi_side".
  [[nodiscard]] static std::vector<std::string> keys();
  [[nodiscard]] Row to_row() const;
};

// The funds of one account in one currency.
struct AccountAsset {
  std::string account_id{};
  std::string currency_id = "CNY";
  Date trade_date = Date::today();
  double balance = 0.0;
  double frozen = 0.0;
  double available = 0.0;
  double sod = 0.0;
  double intraday = 0.0;
  double trans_in = 0.0;
  double trans_out = 0.0;
  double market_value = 0.0;
  double long_market_value = 0.0;
  double short_market_value = 0.0;
  DateTime update_time = DateTime::now();

  // "account_id", "currency_id".
  [[nodiscard]] static std::vector<std::string> keys();
  [[nodiscard]] Row to_row() const;
};

// One message-sequence counter per key and trade date.
struct MsgSequence {
  Required<std::string> key;
  Required<Date> trade_date;
  std::int64_t seq = 0;

  // "key", "trade_date".
  [[nodiscard]] static std::vector<std::string> keys();
  [[nodiscard]] Row to_row() const;
};

}  // namespace velmora::qorin::node_sdk
