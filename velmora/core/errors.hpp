// Error kinds raised across velmora.
//
// Every kind derives from `velmora::Exception`, which itself is a
// std::runtime_error, so a caller can catch one kind, any velmora error, or any
// std::exception. The general `Exception` is also raised directly with a text.
// `type_name()` gives the kind's name for log lines that print it. A cause that
// is kept travels as a nested exception (std::throw_with_nested).
#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

class Exception : public std::runtime_error {
 public:
  Exception() : std::runtime_error("") {}
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  [[nodiscard]] virtual const char* type_name() const noexcept { return "Exception"; }
};

// Declares the error kind `Name` under `Base`, with Base's constructors and the
// type name "Name". Each area's errors.hpp declares its plain kinds with it.
#define VELMORA_ERROR_KIND(Name, Base)                                              \
  class Name : public Base {                                                        \
   public:                                                                          \
    using Base::Base;                                                               \
    [[nodiscard]] const char* type_name() const noexcept override { return #Name; } \
  }

VELMORA_ERROR_KIND(KeyError, Exception);
VELMORA_ERROR_KIND(ValueError, Exception);
VELMORA_ERROR_KIND(TypeError, Exception);
VELMORA_ERROR_KIND(RuntimeError, Exception);
VELMORA_ERROR_KIND(NotImplementedError, RuntimeError);
VELMORA_ERROR_KIND(AssertionError, Exception);
VELMORA_ERROR_KIND(IndexError, Exception);
VELMORA_ERROR_KIND(TimeoutError, Exception);
// A failure status reported by a server or the operating system.
VELMORA_ERROR_KIND(OSError, Exception);
VELMORA_ERROR_KIND(FileNotFoundError, OSError);

// The type name of any exception: a velmora kind's own name, else "std::exception".
[[nodiscard]] const char* exception_type_name(const std::exception& error) noexcept;

// "Type: text" of the error and each nested cause, outermost first, one per line.
[[nodiscard]] std::string describe_exception(const std::exception& error);

}  // namespace velmora
