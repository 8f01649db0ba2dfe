/*
 * Checks that RecordArena gives spdlog records back unchanged and in order, both when it is
 * cleared and refilled and when two arenas are swapped. A log_msg only refers to its texts, so the
 * tests keep an owning Seen copy of each record as they append it. They later read the arena into
 * the same form and compare the two lists.
 */
#include "velmora/utils/logger_arena.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using velmora::detail::RecordArena;

// The defaulted comparison covers every field, so a damaged time, thread or source position fails
// a test as surely as a damaged text.
struct Seen {
  std::string name;
  std::string payload;
  spdlog::level::level_enum level;
  spdlog::log_clock::time_point time;
  std::size_t thread_id;
  std::string file;
  std::string function;
  int line;
  bool operator==(const Seen&) const = default;
};

// The record keeps views of `name` and `payload`.
spdlog::details::log_msg message(std::string_view name, std::string_view payload, int n) {
  spdlog::details::log_msg msg(
      spdlog::log_clock::time_point{std::chrono::microseconds{1'700'000'000'000'000LL + n}},
      spdlog::source_loc{"/src/desk/orders.cpp", n, "place"},
      spdlog::string_view_t(name.data(), name.size()),
      n % 2 == 0 ? spdlog::level::info : spdlog::level::err,
      spdlog::string_view_t(payload.data(), payload.size()));
  msg.thread_id = 1000 + static_cast<std::size_t>(n);
  return msg;
}

Seen seen(const spdlog::details::log_msg& msg) {
  // The views carry their length and need no terminating zero, so both are copied by size.
  return {std::string(msg.logger_name.data(), msg.logger_name.size()),
          std::string(msg.payload.data(), msg.payload.size()),
          msg.level,
          msg.time,
          msg.thread_id,
          msg.source.filename,
          msg.source.funcname,
          msg.source.line};
}

std::vector<Seen> contents(const RecordArena& arena) {
  std::vector<Seen> out;
  arena.for_each([&](const spdlog::details::log_msg& msg) { out.push_back(seen(msg)); });
  return out;
}

// Payloads of every size around the block boundaries: empty ones, small ones,
// ones that fill a block to the byte and ones larger than any usual block, in
// an order that leaves kept blocks too small for the next record.
std::vector<std::string> payloads() {
  const std::size_t block = RecordArena::kBlockSize;
  std::vector<std::string> out;
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{100}, block - 200, block / 2,
        block, 3 * block + 5, std::size_t{0}, block - 1, 5 * block, std::size_t{33}}) {
    // The letter follows the position, so neighbours never share their bytes: the third payload is
    // seven times "c". A record read from the wrong place would show.
    out.push_back(std::string(size, static_cast<char>('a' + out.size())));
  }
  for (int i = 0; i < 3000; ++i) out.push_back("row " + std::to_string(i));
  out.push_back(std::string(2 * block, 'z'));
  return out;
}

TEST(RecordArena, GivesBackEveryRecordWholeAndInOrderRoundAfterRound) {
  const std::vector<std::string> texts = payloads();
  const std::vector<std::string> names = {"velmora", "", "desk"};
  RecordArena arena;
  // The second and third rounds reuse the blocks the first one left.
  for (int round = 0; round < 3; ++round) {
    std::vector<Seen> expected;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // Shifting by the round gives record 0 the names "velmora", "" and "desk" in turn, so reused
      // memory gets a different layout from the one it held.
      const std::string& name = names[(i + static_cast<std::size_t>(round)) % names.size()];
      const auto msg = message(name, texts[i], static_cast<int>(i));
      arena.append(msg);
      expected.push_back(seen(msg));
    }
    EXPECT_EQ(arena.size(), texts.size());
    EXPECT_EQ(contents(arena), expected) << "round " << round;
    arena.clear();
    EXPECT_TRUE(arena.empty());
    EXPECT_TRUE(contents(arena).empty());
  }
}

TEST(RecordArena, SwappingHandsOverTheRecordsAndLeavesAnEmptyArenaToFill) {
  RecordArena filling;
  RecordArena writing;
  for (int round = 0; round < 4; ++round) {
    std::vector<Seen> expected;
    for (int i = 0; i < 500 * (round + 1); ++i) {
      // This text is gone at the end of each pass, so the later comparison holds only if the arena
      // copied the bytes instead of keeping the view.
      const std::string text = "round " + std::to_string(round) + " record " + std::to_string(i);
      const auto msg = message("velmora", text, i);
      filling.append(msg);
      expected.push_back(seen(msg));
    }
    // The two arenas change roles each round, with 500, 1000, 1500 and then 2000 records. The one
    // handed back must have been cleared, or its old records would reappear at the next swap.
    filling.swap(writing);
    EXPECT_TRUE(filling.empty());
    EXPECT_EQ(contents(writing), expected);
    writing.clear();
  }
}

}  // namespace
