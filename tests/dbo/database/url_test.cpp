#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/errors.hpp"
#include "velmora/dbo/database/url.hpp"

namespace velmora::dbo {
namespace {

TEST(DatabaseUrl, SchemesPickDriverAndDialect) {
  struct Case {
    const char* url;
    const char* dialect;
    DriverKind driver;
  };
  const Case cases[] = {
      {"postgresql://u:p@h:5432/quant", "postgresql", DriverKind::PostgreSQL},
      {"postgresql+native://u:p@h/quant", "postgresql", DriverKind::PostgreSQL},
      {"mysql://u:p@h:3306/research", "mysql", DriverKind::MariaDB},
      {"mysql+wire://u:p@h/research", "mysql", DriverKind::MariaDB},
      {"starrocks://u:p@h:9030/research", "starrocks", DriverKind::MariaDB},
      {"sqlite:///strategy_manager.db", "sqlite", DriverKind::SQLite},
  };
  for (const auto& c : cases) {
    const DatabaseUrl url = parse_database_url(c.url);
    EXPECT_EQ(url.dialect, c.dialect) << c.url;
    EXPECT_EQ(url.driver, c.driver) << c.url;
  }
}

TEST(DatabaseUrl, CredentialsArePercentDecoded) {
  const DatabaseUrl url = parse_database_url(
      "postgresql://us%40er:p%40ss%3Aw%2Fo%25rd@db.example:6543/qu%20ant?sslmode=disable");
  EXPECT_EQ(url.username, "us@er");
  EXPECT_EQ(url.password, "p@ss:w/o%rd");
  EXPECT_EQ(url.host, "db.example");
  EXPECT_EQ(url.port, 6543);
  EXPECT_EQ(url.database, "qu ant");
  ASSERT_NE(url.query_value("sslmode"), nullptr);
  EXPECT_EQ(*url.query_value("sslmode"), "disable");
  EXPECT_EQ(url.redacted, "postgresql://us%40er:***@db.example:6543/qu%20ant?sslmode=disable");
}

TEST(DatabaseUrl, RawSeparatorsInPasswordStillParse) {
  // Only percent-encoding is documented, but a raw ':' or '/' must not leak
  // the password into the host part.
  const DatabaseUrl url = parse_database_url("mysql://u:a:b/c@127.0.0.1:3306/research");
  EXPECT_EQ(url.password, "a:b/c");
  EXPECT_EQ(url.host, "127.0.0.1");
  EXPECT_EQ(url.database, "research");
}

TEST(DatabaseUrl, SqlitePaths) {
  EXPECT_EQ(parse_database_url("sqlite:///strategy_manager.db").database, "strategy_manager.db");
  EXPECT_EQ(parse_database_url("sqlite:////tmp/x/store.db").database, "/tmp/x/store.db");
  EXPECT_EQ(parse_database_url("sqlite://").database, "");
  // An '@' or ':' in a file path belongs to the path, not to user information.
  EXPECT_EQ(parse_database_url("sqlite:////tmp/x/user@host:1.db").database,
            "/tmp/x/user@host:1.db");
  EXPECT_EQ(redact_url("sqlite:///a:b@c.db"), "sqlite:///a:b@c.db");
  EXPECT_THROW((void)parse_database_url("sqlite://host/file.db"), ValueError);
}

TEST(DatabaseUrl, ErrorsNeverShowThePassword) {
  for (const char* bad : {"oracle://u:s3cret@h/db", "postgresql://u:s3cret@h:99999/db",
                          "postgresql://u:s3cret@h:port/db", "postgresql://u:s3?cret@h/db",
                          "postgresql://u:s3cret?x@h:5432/db?a=b"}) {
    try {
      (void)parse_database_url(bad);
      ADD_FAILURE() << bad << " parsed";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("***"), std::string::npos) << e.what();
    }
  }
}

TEST(DatabaseUrl, RedactsPasswordsInUserInfoAndQuery) {
  EXPECT_EQ(redact_url("postgresql://u:pw@h/db"), "postgresql://u:***@h/db");
  EXPECT_EQ(redact_url("postgresql://u@h/db?password=pw&x=1"),
            "postgresql://u@h/db?password=***&x=1");
  EXPECT_EQ(redact_url("postgresql://u@h/db"), "postgresql://u@h/db");
  EXPECT_EQ(redact_url("not a url"), "not a url");
  EXPECT_EQ(scrub_secret("failed for p@ss:w/o%rd here", "p@ss:w/o%rd"), "failed for *** here");
}

TEST(DatabaseUrl, HostsPortsSocketsAndQueries) {
  struct Case {
    const char* url;
    const char* host;
    std::optional<int> port;
    const char* database;
  };
  const Case cases[] = {
      {"postgresql://u:p@[::1]:5433/q", "::1", 5433, "q"},
      // A bracketed host is taken as written.
      {"mysql://u@[fe80::1%25eth0]/r", "fe80::1%25eth0", std::nullopt, "r"},
      {"postgresql://u@[::1]:/q", "::1", std::nullopt, "q"},
      {"postgresql://u@[::1]x/q", "::1", std::nullopt, "q"},
      {"postgresql://u@h%2Dx/db", "h-x", std::nullopt, "db"},
      {"postgresql://h:/db", "h", std::nullopt, "db"},
      {"postgresql://h", "h", std::nullopt, ""},
      // A socket folder travels as a query value; the host stays empty.
      {"postgresql://u:p@/quant?host=%2Fvar%2Frun%2Fpostgresql", "", std::nullopt, "quant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const DatabaseUrl url = parse_database_url(c.url);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.database, c.database);
  }
  const DatabaseUrl socket =
      parse_database_url("postgresql://u:p@/quant?host=%2Fvar%2Frun%2Fpostgresql");
  ASSERT_NE(socket.query_value("host"), nullptr);
  EXPECT_EQ(*socket.query_value("host"), "/var/run/postgresql");

  // The query is cut off first: an '@' in a query value is the value's.
  const DatabaseUrl at = parse_database_url("postgresql://u:p@h/db?application_name=a@b");
  EXPECT_EQ(at.username, "u");
  EXPECT_EQ(at.password, "p");
  EXPECT_EQ(at.host, "h");
  ASSERT_NE(at.query_value("application_name"), nullptr);
  EXPECT_EQ(*at.query_value("application_name"), "a@b");

  const DatabaseUrl empty = parse_database_url("postgresql://u:@h/db?sslmode&x%41=1&&");
  EXPECT_EQ(empty.username, "u");
  EXPECT_EQ(empty.password, "");
  const std::vector<std::pair<std::string, std::string>> query = {{"sslmode", ""}, {"xA", "1"}};
  EXPECT_EQ(empty.query, query);
}

TEST(DatabaseUrl, EachRefusalSaysWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"not-a-url", "Could not parse database URL: not-a-url"},
      {"://h/db", "Could not parse database URL: ://h/db"},
      {"postgresql://u:pw@[::1/q", "Could not parse database URL: postgresql://u:***@[::1/q"},
      {"oracle://u:pw@h/db", "Unsupported database URL scheme 'oracle': oracle://u:***@h/db"},
      {"postgresql://u:pw@h:0/db", "Invalid port in database URL: postgresql://u:***@h:0/db"},
      {"postgresql://u:pw@h:-1/db", "Invalid port in database URL: postgresql://u:***@h:-1/db"},
      {"postgresql://u@[::1]:x/q", "Invalid port in database URL: postgresql://u@[::1]:x/q"},
      {"sqlite://host/file.db",
       "A SQLite URL names a file as sqlite:///path: sqlite://host/file.db"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      (void)parse_database_url(text);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace
}  // namespace velmora::dbo
