// Local time under every form of TZ the C library takes: the day folder of
// an export ("%Y%m%d" of DateTime::now()) and the log files' clock agree.
//
// Each case runs this program again in a child process with its own TZ; the
// child prints both clocks and leaves before any test runs.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/tz_child.hpp"
#include "velmora/core/date_time.hpp"

namespace velmora {
namespace {

constexpr const char* kChildFlag = "VELMORA_LOCAL_TIME_CHILD";

std::string c_library_clock() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y%m%d %H:%M", &parts);
  return text.data();
}

// In the child: "<C library before>|<ours>|<C library after>|<round trip ok>".
const bool child_done = [] {
  if (std::getenv(kChildFlag) == nullptr) return false;
  try {
    const std::string before = c_library_clock();
    const DateTime now = DateTime::now();
    const std::string ours = now.strftime("%Y%m%d %H:%M");
    const std::string after = c_library_clock();
    const std::int64_t system = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    const bool round_trip = std::llabs(now.epoch_micros() - system) < 5'000'000 &&
                            Date::today().strftime("%Y%m%d") == now.strftime("%Y%m%d");
    std::printf("%s|%s|%s|%d\n", before.c_str(), ours.c_str(), after.c_str(), round_trip ? 1 : 0);
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
  }
  std::fflush(stdout);
  std::_Exit(0);
}();

std::string run_child(const std::optional<std::string>& tz) {
  return testing::run_self_under_tz(tz, kChildFlag);
}

TEST(LocalTime, NowIsTheCLibrarysLocalTimeUnderEveryFormOfTz) {
  ASSERT_FALSE(child_done);
  const std::optional<std::string> zones[] = {"CST-8", "UTC0", std::nullopt, "Asia/Shanghai",
                                              ":Asia/Shanghai"};
  for (const auto& tz : zones) {
    const std::string label = tz ? *tz : "(unset)";
    const std::string line = run_child(tz);
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1) {
      parts.push_back(line.substr(at, bar - at));
    }
    parts.push_back(line.substr(at));
    ASSERT_EQ(parts.size(), 4u) << label << ": " << line;
    // The minute may turn between the readings; ours lies between them.
    EXPECT_TRUE(parts[1] == parts[0] || parts[1] == parts[2]) << label << ": " << line;
    EXPECT_EQ(parts[3], "1") << label << ": a naive now is not back at the present instant";
  }
}

TEST(LocalTime, APosixRuleShiftsTheClockByItsOffset) {
  // "CST-8" is eight hours east of "UTC0": the two children's clocks differ by that.
  const auto minutes = [](const std::string& line) {
    std::tm parts{};
    if (strptime(line.substr(0, 14).c_str(), "%Y%m%d %H:%M", &parts) == nullptr) return -1L;
    return static_cast<long>(timegm(&parts) / 60);
  };
  const long east = minutes(run_child("CST-8").substr(15));
  const long utc = minutes(run_child("UTC0").substr(15));
  ASSERT_GE(east, 0);
  ASSERT_GE(utc, 0);
  EXPECT_NEAR(static_cast<double>(east - utc), 8 * 60, 1);
}

}  // namespace
}  // namespace velmora
