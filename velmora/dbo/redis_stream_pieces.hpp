// The one way in to RedisStream's appends of entries in pieces, for the
// library's own writers (the facade's matrices); not for host programs.
#pragma once

#include <span>
#include <string_view>

#include "velmora/dbo/redis_stream.hpp"

namespace velmora::redis_stream {

struct PieceAppender {
  // Appends one entry whose field "data" holds the pieces one after the other.
  static void append(RedisStream& stream, std::string_view topic,
                     std::span<const std::string_view> data) {
    stream.append_pieces(topic, data);
  }
};

}  // namespace velmora::redis_stream
