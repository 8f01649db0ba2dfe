#include "velmora/qorin/client_sdk/outgoing_queue.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace velmora::qorin::client_sdk {

OutgoingQueue::OutgoingQueue() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (wake_fd_.get() < 0) {
    throw OSError(std::string("cannot make the outgoing queue's event descriptor: ") +
                  std::strerror(errno));
  }
}

OutgoingQueue::~OutgoingQueue() = default;

void OutgoingQueue::put(ChannelType channel, std::string bytes) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    if (entries_.size() + held_.load(std::memory_order_acquire) >= kCapacity) {
      throw QueueFull("outgoing queue full: " + std::to_string(kCapacity) + " entries waiting");
    }
    was_empty = entries_.empty();
    entries_.push_back({channel, std::move(bytes)});
  }
  // Only the first entry needs the signal: the consumer clears it before it
  // takes everything, so entries behind the first are taken with it.
  if (was_empty) wake();
}

void OutgoingQueue::take_all(std::deque<QueuedMessage>& out) {
  out.clear();
  std::lock_guard lock(mutex_);
  out.swap(entries_);
  held_.fetch_add(out.size(), std::memory_order_relaxed);
}

void OutgoingQueue::put_back(std::deque<QueuedMessage>& taken, std::size_t first) {
  if (first >= taken.size()) return;
  const std::size_t n = taken.size() - first;
  std::lock_guard lock(mutex_);
  entries_.insert(entries_.begin(), std::make_move_iterator(taken.begin() + first),
                  std::make_move_iterator(taken.end()));
  held_.fetch_sub(n, std::memory_order_relaxed);
  taken.erase(taken.begin() + first, taken.end());
}

std::size_t OutgoingQueue::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size() + held_.load(std::memory_order_acquire);
}

std::vector<QueuedMessage> OutgoingQueue::snapshot() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void OutgoingQueue::clear_wake() const noexcept {
  std::uint64_t count = 0;
  // Non-blocking: fails with EAGAIN when nothing was signalled, which is fine.
  [[maybe_unused]] const ssize_t n = ::read(wake_fd_.get(), &count, sizeof count);
}

void OutgoingQueue::wake() const noexcept {
  const std::uint64_t one = 1;
  // Only fails when the counter is near overflow, when it is readable anyway.
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
}

}  // namespace velmora::qorin::client_sdk
