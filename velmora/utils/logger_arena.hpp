// The records a queued output holds until its writer takes them: packed one
// after the other into byte blocks that are kept and reused, so that a steady
// stream of records allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <spdlog/details/log_msg.h>

namespace velmora::detail {

class RecordArena {
 public:
  // The usual block; a record larger than it gets a block of its own size.
  static constexpr std::size_t kBlockSize = 64 * 1024;
  // What an emptied arena keeps for the next round: this many usual blocks.
  static constexpr std::size_t kKeptBlocks = 4;

  // Copies the record's logger name and payload. The source location's texts
  // are kept as pointers: they are the call sites' static file and function names.
  void append(const spdlog::details::log_msg& msg);

  // Hands each record to `write` in the order appended; the texts it sees live
  // until `clear`.
  template <class Write>
  void for_each(Write&& write) const {
    for (std::size_t i = 0; i < blocks_.size() && blocks_[i].used > 0; ++i) {
      const Block& block = blocks_[i];
      for (std::size_t at = 0; at < block.used;) at += read(block.bytes.get() + at, write);
    }
  }

  // Forgets the records; keeps up to kKeptBlocks usual blocks and frees the rest.
  void clear() noexcept;

  [[nodiscard]] std::uint64_t size() const noexcept { return records_; }
  [[nodiscard]] bool empty() const noexcept { return records_ == 0; }
  // The blocks that hold records.
  [[nodiscard]] std::size_t blocks_in_use() const noexcept {
    return records_ == 0 ? 0 : current_ + 1;
  }

  void swap(RecordArena& other) noexcept {
    blocks_.swap(other.blocks_);
    std::swap(current_, other.current_);
    std::swap(records_, other.records_);
  }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };

  // What precedes a record's logger name and payload.
  struct Header {
    spdlog::log_clock::time_point time;
    std::size_t thread_id;
    const char* filename;
    const char* funcname;
    std::size_t name_size;
    std::size_t payload_size;
    std::size_t color_range_start;
    std::size_t color_range_end;
    int line;
    spdlog::level::level_enum level;
  };

  static constexpr std::size_t kAlign = alignof(Header);

  // Room for `bytes` more at the end of the arena.
  char* reserve(std::size_t bytes);
  // The record at `at`, handed to `write`; returns the bytes it takes.
  template <class Write>
  static std::size_t read(const char* at, Write& write) {
    spdlog::details::log_msg msg;
    const std::size_t size = decode(at, msg);
    write(static_cast<const spdlog::details::log_msg&>(msg));
    return size;
  }
  static std::size_t decode(const char* at, spdlog::details::log_msg& msg) noexcept;

  std::vector<Block> blocks_;
  std::size_t current_ = 0;  // the block being filled
  std::uint64_t records_ = 0;
};

}  // namespace velmora::detail
