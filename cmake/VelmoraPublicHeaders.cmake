# The public headers: what a host program includes, and every header those
# include. Only these are installed (with the generated schema headers); every
# other header under velmora/ is internal to the library and its tests. A
# public header includes only public headers, and the PackageRoot checks fail
# when one reaches an internal header.
#
# Read by the install rules and by tests/root/include_closure.cmake.
set(VELMORA_PUBLIC_HEADERS
  # The package root and the research settings records.
  velmora/velmora.hpp
  velmora/setting.hpp
  # Shared types: errors, values and times, Tables, Parquet and SQL over them.
  velmora/core/date_time.hpp
  velmora/core/errors.hpp
  velmora/core/frame.hpp
  velmora/core/ordered_map.hpp
  velmora/core/pull_range.hpp
  velmora/core/required.hpp
  velmora/core/table.hpp
  velmora/core/table_text.hpp
  velmora/core/text.hpp
  velmora/core/value.hpp
  # The local data cache, which the root leaves out.
  velmora/datacache/data_cache.hpp
  velmora/datacache/kv_json_db.hpp
  velmora/datacache/update_level.hpp
  velmora/datacache/variants.hpp
  # The database, warehouse and stream clients.
  velmora/dbo/database.hpp
  velmora/dbo/database/errors.hpp
  velmora/dbo/database/filters.hpp
  velmora/dbo/database/pooled_connection.hpp
  velmora/dbo/database/types.hpp
  velmora/dbo/pg.hpp
  velmora/dbo/redis/errors.hpp
  velmora/dbo/redis/url.hpp
  velmora/dbo/redis_stream.hpp
  velmora/dbo/sr.hpp
  velmora/dbo/sr/errors.hpp
  # The codecs of both message families (the type-code tables are expanded
  # by the codec headers, not included alone).
  velmora/protos/client_msg.hpp
  velmora/protos/client_msg_table.hpp
  velmora/protos/errors.hpp
  velmora/protos/envelope.hpp
  velmora/protos/msg_type_name.hpp
  velmora/protos/node_msg.hpp
  velmora/protos/node_msg_table.hpp
  # The strategy client and the trading node.
  velmora/qorin/client_sdk/base_strategy.hpp
  velmora/qorin/client_sdk/errors.hpp
  velmora/qorin/client_sdk/setting.hpp
  velmora/qorin/node_sdk/account_records.hpp
  velmora/qorin/node_sdk/manager_sqllite.hpp
  velmora/qorin/node_sdk/node.hpp
  velmora/qorin/node_sdk/node_clock.hpp
  velmora/qorin/node_sdk/node_sdk.hpp
  velmora/qorin/node_sdk/node_setting.hpp
  velmora/qorin/node_sdk/order_records.hpp
  # The logger and its alert channels, the timer, SFTP.
  velmora/utils/errors.hpp
  velmora/utils/logger.hpp
  velmora/utils/monitor/base.hpp
  velmora/utils/monitor/feishu.hpp
  velmora/utils/sftp.hpp
  velmora/utils/timer.hpp
  # The facade.
  velmora/velmora/bar_data_matrix.hpp
  velmora/velmora/calendar.hpp
  velmora/velmora/cron_task.hpp
  velmora/velmora/errors.hpp
  velmora/velmora/rs_topic.hpp
  velmora/velmora/stream_reader.hpp
  velmora/velmora/velmora.hpp)

get_filename_component(velmora_public_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
foreach(header IN LISTS VELMORA_PUBLIC_HEADERS)
  if(NOT EXISTS "${velmora_public_root}/${header}")
    message(FATAL_ERROR "the public header ${header} does not exist")
  endif()
endforeach()
unset(velmora_public_root)
