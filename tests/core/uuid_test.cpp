/*
 * Draws a hundred identifiers from uuid1 and checks the length, dashes, lower-case hex digits,
 * version and variant of each.
 */
#include "velmora/core/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmora {
namespace {

TEST(Uuid1Test, LowerCaseCanonicalVersionOneText) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = uuid1();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-') << id;
      } else {
        EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[14], '1') << id;                                          // version 1: time based
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // RFC 4122 variant
    seen.insert(id);
  }
  // The set drops duplicates, so a full count means that no identifier was repeated.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace velmora
