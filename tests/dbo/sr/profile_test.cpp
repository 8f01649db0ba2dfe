// Query profiles: the caller's statement and the two profile statements on one session.
#include <gtest/gtest.h>

#include "tests/dbo/sr/sr_fixture.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database/engine.hpp"
#include "velmora/dbo/sr.hpp"

namespace velmora::testing {
namespace {

class Profile : public WarehouseTest {
 protected:
  void SetUp() override {
    client_ =
        std::make_unique<WarehouseStandIn>(warehouse_setting(1, std::nullopt), test_options());
  }
  std::unique_ptr<WarehouseStandIn> client_;
};

// The stand-in's query id carries the session variable and the connection:
// seeing the probe proves the three statements shared one session.
TEST_F(Profile, RunsAllThreeStatementsOnOneSession) {
  const std::optional<std::string> profile = client_->get_profile("SET @probe = 'p1'");
  ASSERT_TRUE(profile.has_value());
  ASSERT_EQ(client_->session_statements.size(), 3u);
  EXPECT_EQ(client_->session_statements[0], "SET @probe = 'p1'");
  EXPECT_EQ(client_->session_statements[1], "SELECT last_query_id() last_query_id");
  // The id differs from session to session, so only the text up to it is compared.
  EXPECT_TRUE(starts_with(client_->session_statements[2], "SELECT get_query_profile('query-"));
  EXPECT_EQ(client_->sessions[0], client_->sessions[1]);
  EXPECT_EQ(client_->sessions[1], client_->sessions[2]);

  const auto id_at = profile->find("Query ID: query-");
  ASSERT_NE(id_at, std::string::npos) << *profile;
  // "Query ID: " is 10 characters long, so the id starts at id_at + 10 and runs to the end of the
  // line.
  const std::string id = profile->substr(id_at + 10, profile->find('\n', id_at) - id_at - 10);
  EXPECT_TRUE(ends_with(id, "-p1")) << id;
  // Cuts off "query-" (6) in front and "-p1" (3) behind: "query-17-p1" has 11 characters, and the
  // 2 left over are "17".
  const std::string connection = id.substr(6, id.size() - 6 - 3);
  EXPECT_NE(profile->find("Connection: " + connection + "\n"), std::string::npos) << *profile;

  // A second call has its own session and sees its own statement.
  const std::optional<std::string> again = client_->get_profile("SET @probe = 'p2'");
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->find("-p2\n"), std::string::npos) << *again;
}

TEST_F(Profile, AStatementWithoutRowsIsStillFollowedByTheProfileStatements) {
  const std::string table = make_table("id INT");
  EXPECT_TRUE(client_->get_profile("SELECT id FROM `" + table + "`").has_value());
  EXPECT_TRUE(client_->get_profile("INSERT INTO `" + table + "` VALUES (1)").has_value());
  // Two calls of three statements each.
  EXPECT_EQ(client_->session_statements.size(), 6u);
}

TEST_F(Profile, AFailingStatementEndsTheCallAndReleasesTheSession) {
  EXPECT_THROW((void)client_->get_profile("SELECT * FROM no_such_table_anywhere"), DatabaseError);
  // The id and profile statements do not follow a statement that failed.
  EXPECT_EQ(client_->session_statements.size(), 1u);
  EXPECT_EQ(client_->engine->idle_connections(), client_->engine->open_connections());
}

TEST_F(Profile, EmptyOrInvalidResultsRaiseTheirTexts) {
  const std::string no_id =
      "Failed to get last_query_id: empty or invalid result from query: SELECT last_query_id() "
      "last_query_id";
  // Both faults must give the same text, and the second pass reuses a client whose last call
  // failed.
  for (const ProfileFault fault : {ProfileFault::empty_query_id, ProfileFault::invalid_query_id}) {
    client_->profile_fault = fault;
    try {
      (void)client_->get_profile("SELECT 1");
      ADD_FAILURE() << "expected RuntimeError";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.what(), no_id);
    }
  }

  client_->profile_fault = ProfileFault::empty_profile;
  try {
    (void)client_->get_profile("SET @probe = 'gone'");
    ADD_FAILURE() << "expected RuntimeError";
  } catch (const RuntimeError& error) {
    const std::string text = error.what();
    // The id in the middle varies, so only the head and the tail are compared; the tail comes from
    // the probe set above.
    EXPECT_TRUE(starts_with(
        text, "Failed to get query profile: empty or invalid result for last_query_id=query-"))
        << text;
    EXPECT_TRUE(ends_with(text, "-gone")) << text;
  }
  EXPECT_EQ(client_->engine->idle_connections(), client_->engine->open_connections());
}

}  // namespace
}  // namespace velmora::testing
