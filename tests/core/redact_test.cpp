#include "velmora/core/redact.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(RedactTest, EveryOccurrenceIsMasked) {
  struct Case {
    std::string text, secret, mask;
    std::size_t shortest;
    std::string expected;
  };
  const Case cases[] = {
      {"login pw failed: bad pw", "pw", "********", 1, "login ******** failed: bad ********"},
      {"pwpw", "pw", "***", 1, "******"},
      {"no secret here", "pw", "***", 1, "no secret here"},
      // a mask that holds the secret is not searched again
      {"a*b", "*", "***", 1, "a***b"},
      // short secrets are left alone where asked: masking them would wreck the text
      {"a bad password", "a", "***", 3, "a bad password"},
      {"user abc, password abc", "abc", "***", 3, "user ***, password ***"},
      // an empty secret masks nothing, whatever the shortest length
      {"text", "", "***", 0, "text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_secret(c.text, c.secret, c.mask, c.shortest), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace velmora
