// `timer_decorator`: wraps an operation so that each call that returns logs
// one INFO line with its arguments, start and end time and elapsed seconds.
//
//   auto load = velmora::timer_decorator("load", [](int day, const std::string& code) {...});
//   load(20240102, "600519.XSHG");
//   // 调用函数 load | 参数: args=(20240102, '600519.XSHG'), kwargs={  },load,开始时间:...
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "velmora/core/text.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {

namespace detail {

// An argument as a developer reads it: texts quoted ('abc'), True/False, None,
// numbers in their shortest form, sequences as [a, b].
template <class T>
std::string argument_repr(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, bool>) {
    return value ? "True" : "False";
  } else if constexpr (std::is_same_v<V, char>) {
    return quote_text(std::string_view(&value, 1));
  } else if constexpr (std::is_same_v<V, std::nullptr_t> || std::is_same_v<V, std::nullopt_t>) {
    return "None";
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return quote_text(std::string_view(value));
  } else if constexpr (std::is_floating_point_v<V>) {
    return format_float(static_cast<double>(value));
  } else if constexpr (std::is_arithmetic_v<V>) {
    return fmt::format("{}", value);
  } else if constexpr (requires { value.repr(); }) {
    return value.repr();
  } else if constexpr (requires {
                         value.has_value();
                         *value;
                       }) {
    return value.has_value() ? argument_repr(*value) : std::string("None");
  } else if constexpr (std::ranges::input_range<const V>) {
    std::string text = "[";
    bool first = true;
    for (const auto& item : value) {
      if (!first) text += ", ";
      first = false;
      text += argument_repr(item);
    }
    return text + "]";
  } else {
    return fmt::format("{}", value);
  }
}

inline double system_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The line of one timed call; C++ has no keyword arguments, so kwargs are empty.
inline std::string timer_message(std::string_view name, std::string_view args, double start,
                                 double end) {
  return fmt::format(
      "调用函数 {} | 参数: args=({}), kwargs={{  }},{},开始时间:{},结束时间{}, 操作耗时 {:.3f} 秒",
      name, args, name, static_cast<long long>(start), static_cast<long long>(end), end - start);
}

}  // namespace detail

// Seconds since the Unix epoch, with the fraction; the wrapper's clock.
using TimerClock = std::function<double()>;

template <class F>
class Timed {
 public:
  Timed(std::string name, F func, TimerClock clock)
      : name_(std::move(name)), func_(std::move(func)), clock_(std::move(clock)) {}

  // The wrapped operation's name, which the wrapper presents as its own.
  [[nodiscard]] const std::string& name() const noexcept { return name_; }

  template <class... Args>
  decltype(auto) operator()(Args&&... args) {
    return call(func_, std::forward<Args>(args)...);
  }
  template <class... Args>
  decltype(auto) operator()(Args&&... args) const {
    return call(func_, std::forward<Args>(args)...);
  }

 private:
  template <class G, class... Args>
  decltype(auto) call(G& func, Args&&... args) const {
    const double start = clock_();
    std::string args_text;
    [[maybe_unused]] std::size_t index = 0;
    ((args_text += index++ == 0 ? "" : ", ", args_text += detail::argument_repr(args)), ...);
    using Result = std::invoke_result_t<G&, Args...>;
    if constexpr (std::is_void_v<Result>) {
      std::invoke(func, std::forward<Args>(args)...);
      logger.info(detail::timer_message(name_, args_text, start, clock_()));
    } else {
      Result result = std::invoke(func, std::forward<Args>(args)...);
      logger.info(detail::timer_message(name_, args_text, start, clock_()));
      if constexpr (std::is_reference_v<Result>) {
        return static_cast<Result>(result);
      } else {
        return result;
      }
    }
  }

  std::string name_;
  F func_;
  TimerClock clock_;
};

// Wraps `func` under `name`; `clock` is read before and after each call.
template <class F>
Timed<std::decay_t<F>> timer_decorator(std::string name, F&& func,
                                       TimerClock clock = detail::system_seconds) {
  return Timed<std::decay_t<F>>(std::move(name), std::forward<F>(func), std::move(clock));
}

}  // namespace velmora
