// The Redis URL forms beyond the everyday ones, and each refusal's own text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velmora/core/errors.hpp"
#include "velmora/dbo/redis/client.hpp"

namespace {

using velmora::redis::parse_url;
using velmora::redis::Url;

// Parses Redis URLs with parse_url and checks either the resulting parts or the exact text of the
// ValueError. Both tests loop over a table in which a row is one URL with its expected outcome.
// The URL goes into the trace, so a mismatch names its row and the loop carries on with the next
// one.
TEST(RedisUrlForms, HostsPortsSocketsAndCredentials) {
  struct Case {
    std::string url;
    std::string endpoint;
    std::string username;
    // An absent password is nullopt, which is distinct from an empty string.
    std::optional<std::string> password;
    // Zero when the URL names no database. The last db option wins and empty options are skipped,
    // so db=1&&db=2& gives 2.
    int db;
  };
  const std::vector<Case> cases = {
      // A bracketed host is percent-decoded too (a zone index is written %25).
      {"redis://[fe80::1%25eth0]:7000", "[fe80::1%eth0]:7000", "", std::nullopt, 0},
      {"redis://[::1]", "[::1]:6379", "", std::nullopt, 0},
      {"redis://[::1]:7001/", "[::1]:7001", "", std::nullopt, 0},
      {"redis://cache%2Dx:7000", "cache-x:7000", "", std::nullopt, 0},
      // The last '@' ends the credentials even past a '?'.
      {"redis://:p?w@cache/1", "cache:6379", "", "p?w", 1},
      // No host keeps the default one.
      {"redis://:pw@:7000", "localhost:7000", "", "pw", 0},
      {"redis://cache?db=1&&db=2&", "cache:6379", "", std::nullopt, 2},
      {"unix:///tmp/r%3Fs.sock", "unix:/tmp/r?s.sock", "", std::nullopt, 0},
      {"unix://relative.sock", "unix:relative.sock", "", std::nullopt, 0},
      {"unix://us%40er:p%3Aw@/tmp/r.sock?db=3", "unix:/tmp/r.sock", "us@er", "p:w", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Url url = parse_url(c.url);
    EXPECT_EQ(url.endpoint(), c.endpoint);
    EXPECT_EQ(url.username, c.username);
    EXPECT_EQ(url.password, c.password);
    EXPECT_EQ(url.db, c.db);
  }
}

TEST(RedisUrlForms, EachRefusalSaysWhatIsWrong) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"localhost:6379", "a Redis URL begins with redis:// or unix://"},
      {"http://cache", "unsupported Redis URL scheme: 'http'"},
      {"rediss://cache", "TLS Redis URLs (rediss://) are not supported"},
      {"redis://cache:0", "invalid port in Redis URL: '0'"},
      {"redis://cache:", "invalid port in Redis URL: ''"},
      {"redis://[::1]:", "invalid port in Redis URL: ''"},
      {"redis://cache:-1", "invalid port in Redis URL: '-1'"},
      {"redis://cache/x", "invalid database number in Redis URL: 'x'"},
      {"redis://[::1", "unclosed '[' in Redis URL host"},
      {"redis://[::1]7000", "unexpected text after the Redis URL host"},
      {"redis://cache?timeout=3", "unknown Redis URL option: 'timeout'"},
      {"unix://:pw@", "a unix:// Redis URL needs a socket path"},
      {"unix:///tmp/r.sock?db=", "invalid database number in Redis URL: ''"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      (void)parse_url(text);
      // Reached only if parse_url returns. ADD_FAILURE records the failure without leaving the
      // test, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const velmora::ValueError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

}  // namespace
