/*
 * Manages the memory behind text columns: one malloc-family block for the bytes, owned by a single
 * ByteBuffer, and an offset list that always has one entry more than there are rows. Appends go
 * through grow, which over-allocates, while reserve and resize ask for the exact size.
 */
#include "velmora/core/table_text.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace velmora {

ByteBuffer::ByteBuffer(const ByteBuffer& other) {
  resize(other.size_);
  if (size_ != 0) std::memcpy(data_, other.data_, size_);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) {
    // Copying first means a failed allocation leaves the target unchanged.
    ByteBuffer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  std::free(data_);
}

void ByteBuffer::reallocate(std::size_t capacity) {
  // realloc with size 0 may or may not return null, so the empty case frees the block itself.
  if (capacity == 0) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  // realloc moves large blocks by remapping their pages, not by copying them.
  void* moved = std::realloc(data_, capacity);
  // A failed realloc keeps the old block, and data_ still points to it.
  if (moved == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(moved);
  capacity_ = capacity;
}

void ByteBuffer::reserve(std::size_t capacity) {
  if (capacity > capacity_) reallocate(capacity);
}

void ByteBuffer::resize(std::size_t size) {
  reserve(size);
  size_ = size;
}

void ByteBuffer::grow(std::size_t needed) {
  // Growing by half keeps repeated appends cheap: at capacity 64, a need of 70 gives 96.
  reallocate(std::max(needed, std::max<std::size_t>(64, capacity_ + capacity_ / 2)));
}

void ByteBuffer::shrink_to_fit() {
  if (capacity_ != size_) reallocate(size_);
}

TextStorage::TextStorage(ByteBuffer bytes, std::vector<std::uint64_t> offsets)
    : bytes_(std::move(bytes)), offsets_(std::move(offsets)) {
  if (offsets_.empty()) offsets_.push_back(0);
}

void TextStorage::append(const TextStorage& other, std::size_t from, std::size_t to) {
  if (from >= to) return;
  const std::uint64_t first = other.offsets_[from];
  const std::uint64_t base = bytes_.size();
  bytes_.append(other.bytes_.data() + first, other.offsets_[to] - first);
  offsets_.reserve(offsets_.size() + (to - from));
  // Shifts the offsets to this buffer: with offsets 0, 3, 5, 9, rows 1 to 3 and 10 bytes already
  // here, it adds 12 and 16. The start of the first row is already the last offset.
  for (std::size_t i = from + 1; i <= to; ++i) offsets_.push_back(other.offsets_[i] - first + base);
}

}  // namespace velmora
