// Required<T>: a settings field that has no default.
//
// Settings records are aggregates so they can be built by position or with
// designated initialisers. A plain member would silently default when left out;
// Required<T> has no default constructor, so leaving it out does not compile.
// It converts to and from T implicitly, so reading a field reads a T.
#pragma once

#include <concepts>
#include <ostream>
#include <type_traits>
#include <utility>

namespace velmora {

template <class T, bool = std::is_class_v<T>>
class Required;

// Class types (texts): the field is-a T, so every member of T is at hand.
template <class T>
class Required<T, true> : public T {
 public:
  Required() = delete;
  template <class U>
  requires std::constructible_from<T, U&&> Required(U&& value)
      : T(std::forward<U>(value)) {}  // NOLINT: implicit on purpose
  Required(const Required&) = default;
  Required(Required&&) noexcept = default;
  Required& operator=(const Required&) = default;
  Required& operator=(Required&&) noexcept = default;

  [[nodiscard]] const T& get() const noexcept { return *this; }
  [[nodiscard]] T& get() noexcept { return *this; }
};

namespace required_detail {

template <class T>
inline constexpr bool is_character_v =
    std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
    std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
    std::is_same_v<T, char32_t>;

// A value of U may become a T field: the conversion a braced plain field
// takes (so no narrowing: not 22.9 into an int, not a 64-bit count into 32
// bits), and neither a truth value nor a character into a number.
template <class U, class T>
concept field_value = requires(U&& u) {
  T{std::forward<U>(u)};
}
&&(std::is_same_v<std::remove_cvref_t<U>, bool> ==
   std::is_same_v<T, bool>)&&(!is_character_v<std::remove_cvref_t<U>> || is_character_v<T>);

}  // namespace required_detail

// Scalars (ports, sizes): held by value, read through a conversion.
template <class T>
class Required<T, false> {
 public:
  Required() = delete;
  template <class U>
  requires required_detail::field_value<U, T>
  constexpr Required(U&& value) : value_{std::forward<U>(value)} {}  // NOLINT: implicit on purpose

  constexpr operator T() const noexcept { return value_; }  // NOLINT: implicit on purpose
  [[nodiscard]] constexpr T get() const noexcept { return value_; }

  friend std::ostream& operator<<(std::ostream& out, const Required& field) {
    return out << field.value_;
  }

 private:
  T value_;
};

}  // namespace velmora
