// Builds a settings record, a Table and a message of the trading schema (its
// generated header included as the schema's own users include it) with the
// installed library and prints them; the packaging check compares the output.
#include <iostream>

#include "pb_client/client.pb.h"

#include "velmora/core/table.hpp"
#include "velmora/core/value.hpp"
#include "velmora/setting.hpp"

int main() {
  const velmora::Setting setting{
      .redis = velmora::RedisSetting{"redis://127.0.0.1:6379/0", "consumer"},
  };
  const velmora::Table table = velmora::Table::from_records({
      {{"code", "600519.XSHG"}, {"close", 1688.5}},
      {{"code", "510300.XSHG"}, {"close", 3.865}},
  });
  std::cout << "redis " << setting.redis->url << " as " << setting.redis->ident << '\n'
            << "time zone " << setting.timezone << '\n'
            << table.to_string() << '\n'
            << "schema " << pb_client::Ping::descriptor()->full_name() << '\n';
  return 0;
}
