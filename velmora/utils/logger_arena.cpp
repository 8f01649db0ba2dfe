/*
 * Packs log records into reusable byte blocks and turns them back into spdlog messages. A record
 * is one run of bytes (header, logger name, payload) in space that reserve hands out, and decode
 * returns the run's rounded size so that a reader can step to the next one. Blocks fill in index
 * order up to current_, and clear resets them for the next round. Nothing here locks, so the owner
 * must keep concurrent callers apart.
 */
#include "velmora/utils/logger_arena.hpp"

#include <algorithm>
#include <cstring>

namespace velmora::detail {

namespace {

// Needs a non-zero align. With align 8, 61 bytes give 68 / 8 * 8 = 64, and 64 stays 64.
constexpr std::size_t round_up(std::size_t bytes, std::size_t align) noexcept {
  return (bytes + align - 1) / align * align;
}

}  // namespace

void RecordArena::append(const spdlog::details::log_msg& msg) {
  const Header header{msg.time,
                      msg.thread_id,
                      msg.source.filename,
                      msg.source.funcname,
                      msg.logger_name.size(),
                      msg.payload.size(),
                      msg.color_range_start,
                      msg.color_range_end,
                      msg.source.line,
                      msg.level};
  // Must match the size that decode returns, or a reader would step into the middle of a record.
  const std::size_t bytes =
      round_up(sizeof(Header) + header.name_size + header.payload_size, kAlign);
  char* at = reserve(bytes);
  std::memcpy(at, &header, sizeof(Header));
  at += sizeof(Header);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (header.name_size > 0) std::memcpy(at, msg.logger_name.data(), header.name_size);
  at += header.name_size;
  if (header.payload_size > 0) std::memcpy(at, msg.payload.data(), header.payload_size);
  ++records_;
}

char* RecordArena::reserve(std::size_t bytes) {
  if (!blocks_.empty()) {
    Block& block = blocks_[current_];
    if (block.capacity - block.used >= bytes) {
      char* at = block.bytes.get() + block.used;
      block.used += bytes;
      return at;
    }
    // An empty block that is too small keeps its index, and the new block goes in before it:
    // for_each stops at the first unused block, so a gap would hide the records after it.
    if (block.used > 0) ++current_;
  }
  // A kept block after the current one is reused when the record fits it;
  // otherwise a new block goes in its place.
  if (current_ == blocks_.size() || blocks_[current_].capacity < bytes) {
    const std::size_t capacity = std::max(kBlockSize, bytes);
    Block block{std::make_unique_for_overwrite<char[]>(capacity), capacity, 0};
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(current_), std::move(block));
  }
  Block& block = blocks_[current_];
  block.used = bytes;
  return block.bytes.get();
}

std::size_t RecordArena::decode(const char* at, spdlog::details::log_msg& msg) noexcept {
  Header header;
  std::memcpy(&header, at, sizeof(Header));
  const char* name = at + sizeof(Header);
  const char* payload = name + header.name_size;
  // The views point into the block, so the message is valid only while the block's bytes are.
  msg.logger_name = spdlog::string_view_t(name, header.name_size);
  msg.level = header.level;
  msg.time = header.time;
  msg.thread_id = header.thread_id;
  msg.color_range_start = header.color_range_start;
  msg.color_range_end = header.color_range_end;
  msg.source = spdlog::source_loc{header.filename, header.line, header.funcname};
  msg.payload = spdlog::string_view_t(payload, header.payload_size);
  return round_up(sizeof(Header) + header.name_size + header.payload_size, kAlign);
}

void RecordArena::clear() noexcept {
  // Blocks of the usual size are kept first; a burst's extra blocks and a large
  // record's own block are given back.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].capacity == kBlockSize && kept < kKeptBlocks) {
      // With blocks of usual, large and usual size, the third swaps with the second and the resize
      // to 2 frees the large one.
      if (kept != i) std::swap(blocks_[kept], blocks_[i]);
      blocks_[kept].used = 0;
      ++kept;
    }
  }
  blocks_.resize(kept);
  current_ = 0;
  records_ = 0;
}

}  // namespace velmora::detail
