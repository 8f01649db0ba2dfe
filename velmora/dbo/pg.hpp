// Postgres: the client of the strategy database "quant".
//
// A Database on the PostgreSQL dialect whose `query` returns a Table unless
// asked otherwise ("dataframe" by default), with three reads of strategy tables (the trading
// calendar, the latest long-short blacklists, the latest securities-lending lists) and a
// one-statement `upsert_many`. The reads bind every value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/date_time.hpp"
#include "velmora/core/table.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/setting.hpp"

namespace velmora {

struct SblListOptions {
  std::vector<std::string> brokers = {};          // empty: every broker
  std::vector<std::string> sbl_ids = {};          // empty: every list
  std::optional<Date> start_date = std::nullopt;  // absent: 2000-01-01
  std::optional<Date> end_date = std::nullopt;    // absent: today
  int version = 1;
};

class Postgres : public Database {
 public:
  explicit Postgres(const PostgresSetting& setting);
  ~Postgres() override;

  // "postgresql://user:password@host:port/quant" with user and password percent-encoded.
  [[nodiscard]] static std::string make_db_url(const PostgresSetting& setting);

  // The trading days of `market` on `start_date` alone when both fall on one
  // day, else from `start_date` up to the day before `end_date`.
  [[nodiscard]] std::vector<Date> get_trading_days(Date start_date, Date end_date,
                                                   std::string_view market = "XSHG");
  [[nodiscard]] std::vector<Date> get_trading_days(const DateTime& start_date,
                                                   const DateTime& end_date,
                                                   std::string_view market = "XSHG");

  // Every row of each blacklist's latest date on or before `end_date` (today
  // when absent); ValueError "blacklist_ids is empty" without ids.
  [[nodiscard]] Table get_blacklist(const std::vector<std::string>& blacklist_ids,
                                    std::optional<Date> end_date = std::nullopt);

  // The rows of batch `version` on the table's latest date within the window.
  [[nodiscard]] Table get_sbl_list(const SblListOptions& options = {});

  // One INSERT ... ON CONFLICT (keys) DO UPDATE of every row, whatever
  // `chunk_size` says, on a pooled connection of its own (never the open
  // transaction's): all rows or none, and two rows with the same keys are
  // refused by the server. Columns are the first row's, not cut to the
  // table's. Returns the count the database reports; 0 for no rows, without
  // touching the database; ValueError for no keys, before any statement.
  std::int64_t upsert_many(std::string_view table_name, const std::vector<Row>& data,
                           const std::vector<std::string>& keys,
                           std::optional<int> chunk_size = std::nullopt) override;

  std::string db_url;
};

}  // namespace velmora
