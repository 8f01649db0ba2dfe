// The ways in to RedisStream's entries in pieces, for the library's own
// writers and readers (the facade's matrices); not for host programs.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/dbo/redis_stream.hpp"

namespace velmora::redis_stream {

struct PieceAppender {
  // Appends one entry whose field "data" holds the pieces one after the other.
  static void append(RedisStream& stream, std::string_view topic,
                     std::span<const std::string_view> data) {
    stream.append_pieces(topic, data);
  }
};

struct PieceReader {
  // `RedisStream::read` with `target` shown the long strings of each reply;
  // the decoder gets what the reply kept of a taken string.
  template <class Decode>
  static auto read(const RedisStream& stream, std::vector<std::string> topics, ReadOptions options,
                   std::shared_ptr<redis::BulkTarget> target, Decode decode_func)
      -> ReadRange<std::decay_t<std::invoke_result_t<Decode&, std::string_view>>> {
    using T = std::decay_t<std::invoke_result_t<Decode&, std::string_view>>;
    return ReadRange<T>(stream.cursor(std::move(topics), options, std::move(target)),
                        typename ReadRange<T>::Decoder(std::move(decode_func)));
  }
};

}  // namespace velmora::redis_stream
