/*
 * Checks that the map iterates in order of first insertion and that lookups of a missing key give
 * either null or a KeyError.
 */
#include "velmora/core/ordered_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(OrderedMapTest, KeepsFirstInsertionOrderAndReplacesInPlace) {
  OrderedMap<std::string, int> map;
  map.insert_or_assign("b", 1);
  map.insert_or_assign("a", 2);
  map["c"] = 3;
  // Assigning to "b" again changes its value from 1 to 4 but keeps its first place, so the size
  // stays 3.
  map.insert_or_assign("b", 4);
  std::vector<std::pair<std::string, int>> seen(map.begin(), map.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"b", 4}, {"a", 2}, {"c", 3}}));
  EXPECT_EQ(map.size(), 3U);
  EXPECT_TRUE(map.contains("a"));
  EXPECT_EQ(map.find("zz"), nullptr);
  EXPECT_EQ(map.at("c"), 3);
  EXPECT_THROW((void)map.at("zz"), KeyError);
}

TEST(OrderedMapTest, IntegerKeysNameThemselvesWhenMissing) {
  OrderedMap<int, std::string> map;
  map[7] = "x";
  try {
    (void)map.at(8);
    FAIL();
  } catch (const KeyError& e) {
    // The message is the key written as text, here for an integer.
    EXPECT_EQ(std::string(e.what()), "8");
  }
}

}  // namespace
}  // namespace velmora
