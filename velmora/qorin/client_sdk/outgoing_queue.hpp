// The bounded hand-over from request builders (any thread) to the worker.
//
// `put` never waits: a full queue throws `QueueFull` and keeps its entries.
// Entries the consumer has taken still count toward the bound until it reports
// them sent (or puts them back), so at most `kCapacity` requests ever wait. A
// put into an empty queue also makes `wake_fd()` readable, so a worker polling
// that descriptor beside its sockets sends a new entry at once instead of after
// its poll time-out; the worker clears it with `clear_wake()` before it takes
// the entries.
// Thread-safe for any number of producers and one consumer.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/file_descriptor.hpp"
#include "velmora/qorin/client_sdk/setting.hpp"

namespace velmora::qorin::client_sdk {

struct QueuedMessage {
  ChannelType channel;
  std::string bytes;  // one encoded envelope
  bool operator==(const QueuedMessage&) const = default;
};

class OutgoingQueue {
 public:
  static constexpr std::size_t kCapacity = 10000;

  OutgoingQueue();  // throws OSError when no event descriptor can be made
  ~OutgoingQueue();
  OutgoingQueue(const OutgoingQueue&) = delete;
  OutgoingQueue& operator=(const OutgoingQueue&) = delete;

  void put(ChannelType channel, std::string bytes);

  // Moves every waiting entry, oldest first, into `out` (cleared first); they
  // stay counted until `sent` or `put_back` accounts for them.
  void take_all(std::deque<QueuedMessage>& out);
  // `n` taken entries have been handed to their socket.
  void sent(std::size_t n) noexcept { held_.fetch_sub(n, std::memory_order_release); }
  // Returns the taken entries from `first` on, unsent, to the front of the queue.
  void put_back(std::deque<QueuedMessage>& taken, std::size_t first);

  // Entries waiting, those the consumer holds unsent included.
  [[nodiscard]] std::size_t size() const;
  // A copy of the entries not yet taken, oldest first.
  [[nodiscard]] std::vector<QueuedMessage> snapshot() const;

  [[nodiscard]] int wake_fd() const noexcept { return wake_fd_.get(); }
  void clear_wake() const noexcept;
  // Makes `wake_fd()` readable without queuing anything.
  void wake() const noexcept;

 private:
  mutable std::mutex mutex_;
  std::deque<QueuedMessage> entries_;
  std::atomic<std::size_t> held_{0};  // taken, not yet sent
  FileDescriptor wake_fd_;
};

}  // namespace velmora::qorin::client_sdk
