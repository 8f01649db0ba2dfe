// ManagerSqlLite: the trading node's local SQLite store.
//
// Opening (the constructor) creates the seven tables and the one index where
// they are absent and deletes the rows of every other trade date from all
// tables but `account_asset` (funds are kept per account and currency whatever
// their date). Each of its fourteen statements runs through `query` on its
// own and commits alone; nothing is caught. Everything else is the inherited
// `Database` surface plus the merge-and-replace writer `batch_replace_update`.
//
// Built and used on the node's one thread, like the node itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/date_time.hpp"
#include "velmora/core/value.hpp"
#include "velmora/dbo/database.hpp"

namespace velmora::qorin::node_sdk {

class ManagerSqlLite : public Database {
 public:
  explicit ManagerSqlLite(Date trade_date, std::string db_url = "sqlite:///strategy_manager.db");

  // Each creates its table when absent (with the index, for `intra_order`)
  // and removes rows of other trade dates; `init_account_asset` only creates.
  void init_intra_order();
  void init_intra_sub_order();
  void init_lock_sbl();
  void init_intra_tradingrecord();
  void init_account_position();
  void init_account_asset();
  void init_msg_sequence();

  // The SQL literal of a value: NULL (also for NaN and infinities), True or
  // False, a number, '%Y-%m-%d %H:%M:%S' for a date-time (fraction and zone
  // dropped), 'YYYY-MM-DD', or text in single quotes with each quote doubled.
  [[nodiscard]] static std::string _sql_value(const Value& val);

  // Lays each partial record over the stored row with the same `keys` values
  // (one look-up for the batch) and writes every merged row whole with
  // "INSERT OR REPLACE" statements of at most `chunk_size` rows, all on one
  // connection scope. False for no records (nothing read or written), else
  // true. Record names that are not columns are dropped; a record with a null
  // or missing key is written from its own fields. Outside a transaction each
  // statement commits alone. ValueError for a chunk size below 1.
  bool batch_replace_update(std::string_view table_name, const std::vector<Row>& records,
                            const std::vector<std::string>& keys, std::int64_t chunk_size = 500);

  // The live definition of one of the store's tables (columns in order, with
  // their declared types), for readers that type their results by it.
  [[nodiscard]] TableDefinition table_definition(std::string_view table_name) {
    return _get_table(table_name);
  }

  Date trade_date;

 private:
  void clean(std::string_view table);
};

}  // namespace velmora::qorin::node_sdk
