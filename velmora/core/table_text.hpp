// The storage of a string column: all cells' bytes in one buffer plus one
// offset per row (the layout Parquet and Arrow use), so a column costs its
// bytes plus 8 bytes per row and no heap object per cell.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora {

// A growable byte buffer whose new bytes are left unset: filling it is the
// only pass over its memory. Large buffers grow in place where the system can
// remap them.
class ByteBuffer {
 public:
  ByteBuffer() noexcept = default;
  explicit ByteBuffer(std::size_t size) { resize(size); }
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer& other);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  [[nodiscard]] char* data() noexcept { return data_; }
  [[nodiscard]] const char* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

  void reserve(std::size_t capacity);
  // New bytes are not set.
  void resize(std::size_t size);
  void append(const char* bytes, std::size_t n) {
    if (size_ + n > capacity_) grow(size_ + n);
    if (n != 0) __builtin_memcpy(data_ + size_, bytes, n);
    size_ += n;
  }
  void clear() noexcept { size_ = 0; }
  void shrink_to_fit();

 private:
  void grow(std::size_t needed);
  void reallocate(std::size_t capacity);
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class TextStorage;

// The text cells of a string column as a random-access range of string_views.
// The views stay valid while the column is not changed.
class TextView {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    iterator() = default;
    iterator(const char* bytes, const std::uint64_t* offsets, std::size_t i)
        : bytes_(bytes), offsets_(offsets), i_(i) {}
    std::string_view operator*() const { return cell(i_); }
    std::string_view operator[](difference_type n) const {
      return cell(i_ + static_cast<std::size_t>(n));
    }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      auto t = *this;
      ++i_;
      return t;
    }
    iterator& operator--() {
      --i_;
      return *this;
    }
    iterator operator--(int) {
      auto t = *this;
      --i_;
      return t;
    }
    iterator& operator+=(difference_type n) {
      i_ += static_cast<std::size_t>(n);
      return *this;
    }
    iterator& operator-=(difference_type n) {
      i_ -= static_cast<std::size_t>(n);
      return *this;
    }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.i_ <=> b.i_; }

   private:
    [[nodiscard]] std::string_view cell(std::size_t i) const {
      return {bytes_ + offsets_[i], static_cast<std::size_t>(offsets_[i + 1] - offsets_[i])};
    }
    const char* bytes_ = nullptr;
    const std::uint64_t* offsets_ = nullptr;
    std::size_t i_ = 0;
  };

  TextView() = default;
  explicit TextView(const TextStorage& cells) noexcept;

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::string_view operator[](std::size_t i) const {
    return {bytes_ + offsets_[i], static_cast<std::size_t>(offsets_[i + 1] - offsets_[i])};
  }
  [[nodiscard]] iterator begin() const { return iterator(bytes_, offsets_, 0); }
  [[nodiscard]] iterator end() const { return iterator(bytes_, offsets_, size_); }
  // The bytes of all cells, back to back, and size() + 1 offsets into them.
  [[nodiscard]] const char* bytes() const noexcept { return bytes_; }
  [[nodiscard]] const std::uint64_t* offsets() const noexcept { return offsets_; }

 private:
  static constexpr std::uint64_t kNoOffsets[1] = {0};
  const char* bytes_ = nullptr;
  const std::uint64_t* offsets_ = kNoOffsets;
  std::size_t size_ = 0;
};

// Cells as bytes plus offsets: cell i is bytes[offsets[i], offsets[i + 1]).
// Appending copies the cell's bytes once; nothing is allocated per cell.
class TextStorage {
 public:
  using value_type = std::string_view;

  TextStorage() : offsets_(1, 0) {}
  // Takes finished buffers; `offsets` holds rows + 1 ascending values from 0
  // to bytes.size().
  TextStorage(ByteBuffer bytes, std::vector<std::uint64_t> offsets);

  [[nodiscard]] std::size_t size() const noexcept { return offsets_.size() - 1; }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  [[nodiscard]] std::string_view operator[](std::size_t i) const noexcept {
    return {bytes_.data() + offsets_[i], static_cast<std::size_t>(offsets_[i + 1] - offsets_[i])};
  }
  [[nodiscard]] const char* bytes() const noexcept { return bytes_.data(); }
  [[nodiscard]] std::size_t byte_size() const noexcept { return bytes_.size(); }
  [[nodiscard]] const std::uint64_t* offsets() const noexcept { return offsets_.data(); }
  // Bytes held, spare capacity included.
  [[nodiscard]] std::size_t memory_bytes() const noexcept {
    return bytes_.capacity() + offsets_.capacity() * sizeof(std::uint64_t);
  }

  void push_back(std::string_view cell) {
    bytes_.append(cell.data(), cell.size());
    offsets_.push_back(bytes_.size());
  }
  // An empty cell (what a null row holds).
  void emplace_back() { offsets_.push_back(offsets_.back()); }
  void reserve(std::size_t rows) { offsets_.reserve(rows + 1); }
  void reserve_bytes(std::size_t bytes) { bytes_.reserve(bytes); }
  // Gives back the spare bytes (in place, without a copy); the offsets keep theirs.
  void shrink_to_fit() { bytes_.shrink_to_fit(); }
  // Appends rows [from, to) of another storage.
  void append(const TextStorage& other, std::size_t from, std::size_t to);

 private:
  ByteBuffer bytes_;
  std::vector<std::uint64_t> offsets_;
};

inline TextView::TextView(const TextStorage& cells) noexcept
    : bytes_(cells.bytes()), offsets_(cells.offsets()), size_(cells.size()) {}

}  // namespace velmora
