// Where the bytes of a long bulk string may land instead of the reply's own
// memory: a reader of replies shows a target each such string's first bytes,
// and the target may take the rest of the string into memory of its own, so
// that those bytes go there straight from the socket and are never copied.
//
// The reply then holds only the string's first `kept` bytes (the node's length
// says so); the target knows the string by where those bytes lie, which stays
// so for the reply's life. A string the target does not take reads as usual.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::redis {

class BulkTarget {
 public:
  struct Decision {
    enum class Kind {
      wait,     // show me more of the string
      decline,  // the string stays whole in the reply
      take,     // bytes from `kept` on go to `rest`, which has room for all of them
    };
    Kind kind = Kind::decline;
    std::size_t kept = 0;
    char* rest = nullptr;
  };

  // Bulk strings shorter than this are never shown.
  static constexpr std::size_t kMinLength = 64 * 1024;

  virtual ~BulkTarget() = default;

  // `head`: the first bytes of a bulk string of `length` bytes, where they lie
  // in the reply; more of them after a `wait`. A `take` needs `kept` <=
  // head.size() and `rest` valid until the reply is whole or the read fails.
  // A `wait` when all of the string is at hand counts as a `decline`.
  virtual Decision place(std::string_view head, std::size_t length) = 0;

  // The reply the taken strings were part of is gone, or was never whole.
  virtual void forget() noexcept = 0;
};

}  // namespace velmora::redis
