// A test body that runs only in a child process: a parent test starts this
// program again with `flag` in the environment and a filter naming the body.
// Registered only then, the body is never listed, so ctest neither runs it on
// its own nor reports it skipped.
//
//   const bool registered = register_child_test("MY_FLAG", "MyChild", "Runs", [] { ... });
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <utility>

namespace velmora::testing {

inline bool register_child_test(const char* flag, const char* suite, const char* name,
                                std::function<void()> body, const char* file = __builtin_FILE(),
                                int line = __builtin_LINE()) {
  if (std::getenv(flag) == nullptr) return false;
  class Child : public ::testing::Test {
   public:
    explicit Child(std::function<void()> body) : body_(std::move(body)) {}
    void TestBody() override { body_(); }

   private:
    std::function<void()> body_;
  };
  ::testing::RegisterTest(
      suite, name, nullptr, nullptr, file, line,
      [body = std::move(body)]() -> ::testing::Test* { return new Child(body); });
  return true;
}

}  // namespace velmora::testing
