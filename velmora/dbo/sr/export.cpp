// StarRocks: large results exported as Parquet files and read back over SFTP.
#include <utility>

#include "velmora/core/uuid.hpp"
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/sql.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {

Table StarRocks::query_large_data(std::string_view sql) {
  QueryResult result = sftp_setting ? query_with_cache(sql) : query(sql, ReturnFormat::dataframe);
  if (!result.is_table()) return {};
  return std::move(result).table();
}

QueryResult StarRocks::query_with_cache(std::string_view sql) {
  return query_with_cache(sql, ReturnFormat::dataframe);
}

QueryResult StarRocks::query_with_cache(std::string_view sql, ReturnFormat return_format) {
  if (!sftp_setting) throw NotImplementedError();
  if (!sftp_client) {
    sftp_client =
        std::make_unique<SFTPClient>(*sftp_setting, SFTPClient::kDefaultMode, options_.sftp);
  }
  // Connecting on every export returns at once on an open client, and lets a
  // client whose first connection failed try again instead of failing for good.
  sftp_client->connect();

  const std::string directory = home_path + "/" + _now().strftime("%Y%m%d") + "/" + uuid1();
  sftp_client->ensure_dir(directory);
  logger.trace("Not found cache file, start creating");
  // The statement writes files and returns no rows; its completion is the
  // files' completion.
  (void)query(sr::export_statement(directory, sql), ReturnFormat::dataframe);

  // The warehouse numbers the files of a result in the order it writes them;
  // the SFTP host lists a directory in an order of its own.
  Table table = sftp_client->read_df(directory, "*.parquet", FileOrder::natural);
  if (return_format == ReturnFormat::records) return QueryResult(table.to_records());
  return QueryResult(std::move(table));
}

}  // namespace velmora
