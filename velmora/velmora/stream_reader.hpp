// StreamReader: the lazy sequence of a facade stream reader.
//
// A move-only input range (`next()`, or `begin()` once and `end()`; see
// pull_range.hpp). Until the
// first item is asked for it holds only what the facade call captured (the
// facade, the start time, the topic and the wait): nothing is sent and nothing
// is checked, so a facade without Redis fails at the first item. From then on
// it runs one `RedisStream::read` and hands on its decoded items, passing over
// entries the decoder gives nothing for (they are acknowledged as the read
// moves on). A failure, or a request for new entries that waits in vain, ends
// the sequence; an ended sequence yields nothing more.
//
// It must not outlive the facade that made it. One thread at a time.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "velmora/core/pull_range.hpp"
#include "velmora/dbo/redis_stream.hpp"

namespace velmora {

template <class T>
class StreamReader : public PullRange<StreamReader<T>, T> {
 public:
  // The stream read underneath: a decoded entry, or nothing for an entry to pass over.
  using Inner = ReadRange<std::optional<T>>;
  using Open = std::function<Inner()>;

  explicit StreamReader(Open open) : open_(std::move(open)) {}
  StreamReader(StreamReader&&) noexcept = default;
  StreamReader& operator=(StreamReader&&) noexcept = default;
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // The next item, or nothing once the sequence has ended.
  std::optional<T> next() {
    if (ended_) return std::nullopt;
    try {
      if (!range_) range_.emplace(open_());
      while (std::optional<std::optional<T>> item = range_->next()) {
        if (*item) return std::move(*item);
      }
    } catch (...) {
      ended_ = true;
      throw;
    }
    ended_ = true;
    return std::nullopt;
  }

 private:
  Open open_;
  std::optional<Inner> range_;
  bool ended_ = false;
};

}  // namespace velmora
