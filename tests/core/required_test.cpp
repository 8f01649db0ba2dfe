#include "velmora/core/required.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>

namespace velmora {
namespace {

struct Record {
  Required<std::string> name;
  Required<int> port;
  int pool_size = 1;
};

// Leaving a Required field out must not compile; these traits say so.
static_assert(!std::is_default_constructible_v<Required<std::string>>);
static_assert(!std::is_default_constructible_v<Required<int>>);
static_assert(!std::is_default_constructible_v<Record>);
static_assert(std::is_convertible_v<Required<int>, int>);
static_assert(std::is_convertible_v<const Required<std::string>&, const std::string&>);

// A value that a braced plain int field would refuse must not compile either,
// nor a truth value or a character given for a number.
template <class V>
concept port_from = requires(V v) {
  Record{"h", v};
};
static_assert(port_from<int>);
static_assert(port_from<short>);
static_assert(!port_from<double>);
static_assert(!port_from<float>);
static_assert(!port_from<long long>);
static_assert(!port_from<unsigned>);
static_assert(!port_from<bool>);
static_assert(!port_from<char>);
static_assert(!std::is_convertible_v<double, Required<int>>);
static_assert(!std::is_convertible_v<bool, Required<int>>);

TEST(RequiredTest, HoldsTheValueAndReadsAsIt) {
  const Record record{"host", 5432};
  const std::string& name = record.name;
  const int port = record.port;
  EXPECT_EQ(name, "host");
  EXPECT_EQ(port, 5432);
  EXPECT_EQ(record.name.size(), 4u);  // every member of the text is at hand
  EXPECT_EQ(record.port.get(), 5432);
  EXPECT_EQ(record.pool_size, 1);
  const Record named{.name = "h", .port = 1, .pool_size = 3};
  EXPECT_EQ(named.pool_size, 3);
  std::ostringstream out;
  out << record.port;
  EXPECT_EQ(out.str(), "5432");
}

TEST(RequiredTest, CopiesAndAssigns) {
  Record a{"a", 1};
  Record b = a;
  b.name = std::string("b");
  b.port = 2;
  EXPECT_EQ(a.name.get(), "a");
  EXPECT_EQ(b.name.get(), "b");
  EXPECT_EQ(static_cast<int>(b.port), 2);
}

}  // namespace
}  // namespace velmora
