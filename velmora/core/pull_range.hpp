// PullRange: the begin()/end() of a lazy input range that is pulled one item
// at a time through `std::optional<T> Derived::next()` (nothing: the end).
//
//   class Numbers : public PullRange<Numbers, int> {
//    public:
//     std::optional<int> next();
//   };
//   Numbers numbers;
//   for (int n : numbers) use(n);
//
// `begin()` asks for the first item, so call it at most once; the iterator
// holds the item it points at until it is advanced. One thread at a time.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>

namespace velmora {

template <class Derived, class T>
class PullRange {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using pointer = T*;

    iterator() = default;
    reference operator*() const { return *range_->current_; }
    pointer operator->() const { return &*range_->current_; }
    iterator& operator++() {
      range_->current_ = range_->derived().next();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.done(); }

   private:
    friend class PullRange;
    explicit iterator(PullRange* range) : range_(range) {}
    [[nodiscard]] bool done() const { return !range_->current_.has_value(); }
    PullRange* range_ = nullptr;
  };

  // Asks for the first item.
  iterator begin() {
    current_ = derived().next();
    return iterator(this);
  }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  Derived& derived() { return static_cast<Derived&>(*this); }
  std::optional<T> current_;
};

}  // namespace velmora
