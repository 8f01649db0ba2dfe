// The reader of Redis replies (the RESP2 protocol): bytes from the socket go
// straight into the memory the reply keeps, and each bulk string is left where
// it arrived. A bulk string whose length is known before its bytes arrive gets
// room for all of them at once, so a string of megabytes is received in place
// and never moved; only the few bytes read ahead of a new block are.
//
//   ReplyReader reader;
//   for (;;) {
//     std::span<char> room = reader.room();
//     std::size_t n = recv(fd, room.data(), room.size(), 0);
//     if (std::optional<Reply> reply = reader.received(n)) return *reply;
//   }
//
// Bytes after a whole reply are kept for the next one. With a BulkTarget set,
// long bulk strings may land in the target's memory instead (bulk_target.hpp).
// Not synchronised.
#pragma once

// sds.h of hiredis 0.14 declares its functions without C linkage, and
// hiredis.h includes it, so it comes first.
extern "C" {
#include <hiredis/sds.h>
}
#include <hiredis/hiredis.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/dbo/redis/bulk_target.hpp"
#include "velmora/dbo/redis/client.hpp"
#include "velmora/dbo/redis/errors.hpp"

namespace velmora::redis {

// Nodes of hiredis' own layout, so that ReplyView reads both kinds of tree.
// `compact` holds the nodes, their element lists and the short strings; the
// long ones lie in `blocks`.
struct ReplyStorage {
  std::unique_ptr<char[]> compact;
  std::vector<std::unique_ptr<char[]>> blocks;
  ::redisReply* root = nullptr;
};

class ReplyReader {
 public:
  ReplyReader();
  ~ReplyReader();
  ReplyReader(ReplyReader&& other) noexcept;
  ReplyReader& operator=(ReplyReader&& other) noexcept;
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Where the next bytes go; never empty.
  [[nodiscard]] std::span<char> room();
  // `n` bytes were written to the start of room(): the reply, once it is whole.
  // ReplyProtocolError for bytes that break the protocol; the reader is then
  // unusable until reset().
  [[nodiscard]] std::optional<Reply> received(std::size_t n);
  // Forgets a partial reply and any bytes kept.
  void reset() noexcept;
  // Shows long bulk strings to `target` from the next one on; null shows none.
  void set_target(BulkTarget* target) noexcept { target_ = target; }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;
  };
  // An array whose elements are still being read.
  struct Open {
    std::size_t start;  // its first slot in slots_
    std::size_t count;
    std::size_t left;  // elements still to come
  };
  // A string's node and where its bytes lie, resolved once the reply is whole.
  struct Text {
    std::size_t node;
    std::size_t block;
    std::size_t offset;
  };

  // The rest of a bulk string that goes to the target's memory.
  struct Placed {
    char* rest;
    std::size_t size;
    std::size_t done;
    std::size_t kept;  // the string's bytes that stay in the block
  };

  bool parse();
  bool parse_item();
  bool show();
  std::size_t add_node(int type);
  std::size_t leaf(int type);
  void placed();
  void start_block(std::size_t need);
  Reply finish();

  Block inbox_;                    // the first block of every reply, reused
  std::vector<Block> owned_;       // further blocks of the reply being read
  std::size_t pos_ = 0;            // parse position in the current block
  std::optional<long long> bulk_;  // length of a bulk string whose header was read
  BulkTarget* target_ = nullptr;
  bool showing_ = false;  // the target has yet to decide on that string
  std::optional<Placed> placed_;

  std::vector<::redisReply> nodes_;  // in the order they arrive; nodes_[0] is the root
  std::vector<std::size_t> slots_;   // element node indices of every array, in runs
  std::vector<Text> texts_;
  std::vector<Open> open_;
  bool done_ = false;
};

}  // namespace velmora::redis
