// Proves that the addresses and credentials in the services env file reach the
// local servers, with the plain client libraries (nothing of velmora involved).
#include "tests/support/service_env.hpp"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <libpq-fe.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <mysql.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace velmora::testing {
namespace {

// These deleters let unique_ptr release the C handles on every exit from a test, including the
// early return of a failed ASSERT. unique_ptr skips the deleter for a null pointer, so none of
// them tests for null.
struct RedisFree {
  void operator()(redisContext* c) const { redisFree(c); }
};
struct ReplyFree {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
struct PgFinish {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
struct MysqlClose {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
struct MysqlResultFree {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
struct SshFree {
  void operator()(ssh_session s) const {
    // Disconnecting needs a live session, so it comes before the call that frees it.
    ssh_disconnect(s);
    ssh_free(s);
  }
};
struct SftpFree {
  void operator()(sftp_session s) const { sftp_free(s); }
};
struct SftpAttributesFree {
  void operator()(sftp_attributes a) const { sftp_attributes_free(a); }
};

using RedisPtr = std::unique_ptr<redisContext, RedisFree>;
using ReplyPtr = std::unique_ptr<redisReply, ReplyFree>;
using PgPtr = std::unique_ptr<PGconn, PgFinish>;
using PgResultPtr = std::unique_ptr<PGresult, PgClear>;
using MysqlPtr = std::unique_ptr<MYSQL, MysqlClose>;
using MysqlResultPtr = std::unique_ptr<MYSQL_RES, MysqlResultFree>;
using SshPtr = std::unique_ptr<ssh_session_struct, SshFree>;
using SftpPtr = std::unique_ptr<sftp_session_struct, SftpFree>;
using SftpAttributesPtr = std::unique_ptr<sftp_attributes_struct, SftpAttributesFree>;

// Ten seconds and zero microseconds, passed to both ways of connecting.
constexpr timeval kRedisTimeout{10, 0};

// Returns the server's answer or a description of the step that failed, so that comparing it with
// "PONG" prints the cause.
std::string redis_ping(redisContext* c) {
  if (c == nullptr) return "no context";
  // hiredis reports a failed connection through err on a context that is not null, so both checks
  // are needed before a command is sent.
  if (c->err != 0) return std::string("connect: ") + c->errstr;
  ReplyPtr reply(static_cast<redisReply*>(redisCommand(c, "PING")));
  // A null reply means that no answer was obtained; the reason is then in the context, not in a
  // reply.
  if (!reply) return std::string("command: ") + c->errstr;
  // PONG arrives as a status reply. An error reply from the server, such as a demand for a login,
  // has another type and ends here.
  if (reply->type != REDIS_REPLY_STATUS) return "unexpected reply type";
  return std::string(reply->str, reply->len);
}

TEST(ServicesTest, RedisAnswersPingOverTcpAndSocket) {
  RedisPtr tcp(redisConnectWithTimeout(service_env("REDIS_HOST").c_str(),
                                       service_port("REDIS_PORT"), kRedisTimeout));
  EXPECT_EQ(redis_ping(tcp.get()), "PONG");

  // Same check through the socket file, which shows that REDIS_SOCKET is right independently of
  // host and port.
  RedisPtr unix_socket(
      redisConnectUnixWithTimeout(service_env("REDIS_SOCKET").c_str(), kRedisTimeout));
  EXPECT_EQ(redis_ping(unix_socket.get()), "PONG");

  const std::string url = service_env("REDIS_URL");
  EXPECT_EQ(url, "redis://" + service_env("REDIS_HOST") + ":" + service_env("REDIS_PORT") + "/0");
}

// Hands back the connection object even when the login failed; the caller has to look at PQstatus,
// and the error text stays readable through the object.
PgPtr pg_connect(const std::string& password) {
  const std::string host = service_env("PG_HOST");
  const std::string port = service_env("PG_PORT");
  const std::string user = service_env("PG_USER");
  const std::string db = service_env("PG_DB");
  // Separate parameters, not a URL or "key=value" string: the password holds
  // characters that both of those would have to escape.
  const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
  // Matched with keys by index, and both arrays end in a null pointer. The pointers borrow from
  // the local strings above, which have to live until the connect call returns.
  const char* values[] = {host.c_str(), port.c_str(), user.c_str(), password.c_str(),
                          db.c_str(),   "10",         nullptr};
  // The final 0 turns off expansion of dbname, so the database name is taken literally and not
  // parsed as a connection string.
  return PgPtr(PQconnectdbParams(keys, values, 0));
}

TEST(ServicesTest, PostgresRunsSelectOneWithTheLogin) {
  PgPtr conn = pg_connect(service_env("PG_PASSWORD"));
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  PgResultPtr result(PQexec(conn.get(), "SELECT 1"));
  // PGRES_TUPLES_OK says that the query returned a row set; without it the row and value reads
  // below would have nothing to read.
  ASSERT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << PQerrorMessage(conn.get());
  ASSERT_EQ(PQntuples(result.get()), 1);
  EXPECT_STREQ(PQgetvalue(result.get(), 0, 0), "1");

  // The login owns the database, so tests can create their tables in it.
  PgResultPtr owner(PQexec(conn.get(),
                           "SELECT pg_get_userbyid(datdba) = current_user FROM pg_database "
                           "WHERE datname = current_database()"));
  ASSERT_EQ(PQresultStatus(owner.get()), PGRES_TUPLES_OK) << PQerrorMessage(conn.get());
  // Results arrive in text form, where PostgreSQL writes a true boolean as "t".
  EXPECT_STREQ(PQgetvalue(owner.get(), 0, 0), "t");
}

TEST(ServicesTest, PostgresRefusesAWrongPassword) {
  // Adding a character makes the password differ from the right one whatever the env file holds,
  // while all other parameters stay the same.
  PgPtr conn = pg_connect(service_env("PG_PASSWORD") + "x");
  EXPECT_EQ(PQstatus(conn.get()), CONNECTION_BAD);
}

// Returns null on failure, so callers assert on the result. A null socket with a host other than
// "localhost" gives a TCP connection. ADD_FAILURE is used because the ASSERT macros need a
// function that returns void.
MysqlPtr mysql_connect(const std::string& host, const std::string& password, const char* socket) {
  MysqlPtr conn(mysql_init(nullptr));
  if (!conn) return conn;
  const unsigned int timeout = 10;
  // Options take effect only between mysql_init and mysql_real_connect.
  mysql_options(conn.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (mysql_real_connect(conn.get(), host.c_str(), service_env("MYSQL_USER").c_str(),
                         password.c_str(), service_env("MYSQL_DB").c_str(),
                         static_cast<unsigned int>(service_port("MYSQL_PORT")), socket,
                         0) == nullptr) {
    ADD_FAILURE() << "connect to " << host << ": " << mysql_error(conn.get());
    // conn still owns the handle here and closes it on return; the error text had to be read
    // before that.
    return nullptr;
  }
  return conn;
}

// Gives the first column of the first row as text, or a message in its place, so that a failed
// comparison shows what went wrong.
std::string mysql_scalar(MYSQL* conn, const std::string& sql) {
  if (mysql_query(conn, sql.c_str()) != 0) return std::string("error: ") + mysql_error(conn);
  MysqlResultPtr result(mysql_store_result(conn));
  // Null either because fetching failed or because the statement yields no result set.
  if (!result) return std::string("no result: ") + mysql_error(conn);
  MYSQL_ROW row = mysql_fetch_row(result.get());
  // A null row means an empty result, while a null row[0] is an SQL NULL; both count as no value.
  if (row == nullptr || row[0] == nullptr) return "no row";
  // The text is copied into the returned string before result is freed, as row points into memory
  // that result owns.
  return row[0];
}

TEST(ServicesTest, MariadbRunsSelectOneOverTcpAndSocket) {
  const std::string password = service_env("MYSQL_PASSWORD");
  MysqlPtr tcp = mysql_connect(service_env("MYSQL_HOST"), password, nullptr);
  ASSERT_TRUE(tcp);
  EXPECT_EQ(mysql_scalar(tcp.get(), "SELECT 1"), "1");
  // Shows that the session landed in the configured database and not just on the server.
  EXPECT_EQ(mysql_scalar(tcp.get(), "SELECT DATABASE()"), service_env("MYSQL_DB"));

  // "localhost" makes the client use the socket file.
  const std::string socket = service_env("MYSQL_SOCKET");
  MysqlPtr local = mysql_connect("localhost", password, socket.c_str());
  ASSERT_TRUE(local);
  EXPECT_EQ(mysql_scalar(local.get(), "SELECT 1"), "1");
}

TEST(ServicesTest, MariadbLoginMayCreateStoredFunctions) {
  MysqlPtr conn = mysql_connect(service_env("MYSQL_HOST"), service_env("MYSQL_PASSWORD"), nullptr);
  ASSERT_TRUE(conn);
  // Named after the process: test programs may run at the same time.
  const std::string name = "services_smoke_" + std::to_string(getpid());
  ASSERT_EQ(
      mysql_query(
          conn.get(),
          ("CREATE FUNCTION " + name + "(x INT) RETURNS INT DETERMINISTIC RETURN x + 1").c_str()),
      0)
      << mysql_error(conn.get());
  // The function adds one, so 41 gives 42. EXPECT and not ASSERT, so that a wrong answer still
  // lets the DROP below run and nothing stays behind on the server.
  EXPECT_EQ(mysql_scalar(conn.get(), "SELECT " + name + "(41)"), "42");
  EXPECT_EQ(mysql_query(conn.get(), ("DROP FUNCTION " + name).c_str()), 0)
      << mysql_error(conn.get());
}

TEST(ServicesTest, MariadbRefusesAWrongPassword) {
  // Calls the client directly, since mysql_connect above would record the refusal expected here as
  // a test failure.
  MysqlPtr conn(mysql_init(nullptr));
  ASSERT_TRUE(conn);
  EXPECT_EQ(mysql_real_connect(
                conn.get(), service_env("MYSQL_HOST").c_str(), service_env("MYSQL_USER").c_str(),
                (service_env("MYSQL_PASSWORD") + "x").c_str(), service_env("MYSQL_DB").c_str(),
                static_cast<unsigned int>(service_port("MYSQL_PORT")), nullptr, 0),
            nullptr);
  // The error number tells a refused login from other failures, such as a server that cannot be
  // reached.
  EXPECT_EQ(mysql_errno(conn.get()), 1045u) << mysql_error(conn.get());  // access denied
}

// Connects and checks the host key against the known-hosts file of the env
// file only: no ssh configuration or known hosts of the account running tests.
SshPtr ssh_connect_checked() {
  // The session is returned connected and with its host key accepted, but not logged in; the
  // callers authenticate. On each failure path null is returned and the deleter frees the session.
  SshPtr session(ssh_new());
  if (!session) {
    ADD_FAILURE() << "ssh_new failed";
    return nullptr;
  }
  const std::string host = service_env("SFTP_HOST");
  const unsigned int port = static_cast<unsigned int>(service_port("SFTP_PORT"));
  const std::string user = service_env("SFTP_USER");
  const std::string known_hosts = service_env("SFTP_KNOWN_HOSTS");
  const bool process_config = false;
  const long timeout_seconds = 10;
  // Must be set before ssh_connect, which would otherwise read the user and system configuration
  // files.
  ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &process_config);
  ssh_options_set(session.get(), SSH_OPTIONS_HOST, host.c_str());
  // libssh reads each value through an untyped pointer, so the variable types matter: unsigned int
  // for the port, long for the timeout, bool for the configuration switch.
  ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
  ssh_options_set(session.get(), SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str());
  // Both the user and the global list point to the same file, so the system-wide list cannot
  // accept a key either.
  ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known_hosts.c_str());
  ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout_seconds);
  if (ssh_connect(session.get()) != SSH_OK) {
    ADD_FAILURE() << "ssh connect: " << ssh_get_error(session.get());
    return nullptr;
  }
  // Possible only after connecting, because the server's key is received during the key exchange.
  const ssh_known_hosts_e known = ssh_session_is_known_server(session.get());
  // Only an exact match passes. An unknown host, a changed key and a missing file all stop here,
  // before a password is sent.
  if (known != SSH_KNOWN_HOSTS_OK) {
    ADD_FAILURE() << "host key not accepted (" << known << "): " << ssh_get_error(session.get());
    return nullptr;
  }
  return session;
}

TEST(ServicesTest, SftpLoginWithHostKeyCheck) {
  SshPtr session = ssh_connect_checked();
  ASSERT_TRUE(session);
  // The null user name makes libssh use the one set through SSH_OPTIONS_USER.
  ASSERT_EQ(ssh_userauth_password(session.get(), nullptr, service_env("SFTP_PASSWORD").c_str()),
            SSH_AUTH_SUCCESS)
      << ssh_get_error(session.get());

  // Declared after session and therefore destroyed before it, which is required because the SFTP
  // channel runs over that session.
  SftpPtr sftp(sftp_new(session.get()));
  ASSERT_TRUE(sftp) << ssh_get_error(session.get());
  ASSERT_EQ(sftp_init(sftp.get()), SSH_OK) << sftp_get_error(sftp.get());

  // The account can make its working directory, which clients create on demand.
  const std::string home = service_env("SFTP_HOME");
  // A directory left by an earlier run is fine, so "already exists" is the one error accepted.
  if (sftp_mkdir(sftp.get(), home.c_str(), 0775) != SSH_OK) {
    ASSERT_EQ(sftp_get_error(sftp.get()), SSH_FX_FILE_ALREADY_EXISTS)
        << ssh_get_error(session.get());
  }
  // "Already exists" could also describe a plain file, so the type is checked separately.
  SftpAttributesPtr attributes(sftp_stat(sftp.get(), home.c_str()));
  ASSERT_TRUE(attributes) << ssh_get_error(session.get());
  EXPECT_EQ(attributes->type, SSH_FILEXFER_TYPE_DIRECTORY);
}

TEST(ServicesTest, SftpRefusesAWrongPassword) {
  SshPtr session = ssh_connect_checked();
  ASSERT_TRUE(session);
  // Demands a refusal by the server; a broken connection would give SSH_AUTH_ERROR and fail the
  // test.
  EXPECT_EQ(
      ssh_userauth_password(session.get(), nullptr, (service_env("SFTP_PASSWORD") + "x").c_str()),
      SSH_AUTH_DENIED);
}

}  // namespace
}  // namespace velmora::testing
