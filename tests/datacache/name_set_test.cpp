// The flat set of names that a read's filters use: every name found once
// inserted, repeats and near misses included, and nothing else.
#include "velmora/datacache/name_set.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using detail::NameSet;
using Strings = std::vector<std::string>;

TEST(NameSet, FindsExactlyItsNames) {
  const Strings none;
  EXPECT_FALSE(NameSet(none).contains(""));
  const Strings few{"600000.XSHG", "", "600000.XSHG", "a", std::string("a\0b", 3)};
  const NameSet set(few);
  for (const auto& name : few) EXPECT_TRUE(set.contains(name)) << name;
  for (const char* absent : {"600000.XSHE", "600000.XSH", "600000.XSHGX", "b", "A"}) {
    EXPECT_FALSE(set.contains(absent)) << absent;
  }
  EXPECT_FALSE(set.contains(std::string_view("a\0c", 3)));
  // Enough names that many share a first slot and probes run past each other.
  Strings many;
  for (int i = 0; i < 20000; ++i) many.push_back(std::to_string(600000 + i) + ".XSHG");
  const NameSet large(many);
  for (const auto& name : many) ASSERT_TRUE(large.contains(name)) << name;
  for (int i = 20000; i < 40000; ++i) {
    ASSERT_FALSE(large.contains(std::to_string(600000 + i) + ".XSHG")) << i;
  }
}

}  // namespace
}  // namespace velmora
