// A node store on a fresh SQLite file per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/db_fixtures.hpp"
#include "velmora/qorin/node_sdk/manager_sqllite.hpp"

namespace velmora::qorin::node_sdk::testing {

// The store with its protected Database operations open to tests.
class OpenStore : public ManagerSqlLite {
 public:
  using ManagerSqlLite::_get_connection;
  using ManagerSqlLite::_get_table;
  using ManagerSqlLite::ManagerSqlLite;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { url = velmora::testing::database_url("sqlite"); }
  void TearDown() override {
    store.reset();
    velmora::testing::remove_test_files();
  }
  OpenStore& open(Date day) {
    store = std::make_unique<OpenStore>(day, url);
    return *store;
  }

  std::string url;
  std::unique_ptr<OpenStore> store;
};

}  // namespace velmora::qorin::node_sdk::testing
