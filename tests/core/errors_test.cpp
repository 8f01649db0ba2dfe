/*
 * Pins down the exception classes that the library's areas share: who derives from whom, which
 * name each reports, and how errors are turned into text. Base relations are checked at compile
 * time, while names and messages are mostly checked through a reference to a parent, as a handler
 * would see them. The later tests cover chains of nested causes and the choice of class from an
 * errno value.
 */
#include "velmora/core/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <type_traits>

#include "velmora/core/os_error.hpp"
#include "velmora/dbo/database/errors.hpp"
#include "velmora/dbo/redis/errors.hpp"
#include "velmora/protos/errors.hpp"
#include "velmora/qorin/client_sdk/errors.hpp"
#include "velmora/utils/errors.hpp"
#include "velmora/velmora/errors.hpp"

namespace velmora {
namespace {

TEST(ErrorsTest, KindsFormOneHierarchyUnderStdRuntimeError) {
  static_assert(std::is_base_of_v<std::runtime_error, Exception>);
  static_assert(std::is_base_of_v<Exception, KeyError>);
  static_assert(std::is_base_of_v<Exception, ValueError>);
  static_assert(std::is_base_of_v<Exception, TypeError>);
  static_assert(std::is_base_of_v<Exception, IndexError>);
  static_assert(std::is_base_of_v<Exception, AssertionError>);
  static_assert(std::is_base_of_v<Exception, TimeoutError>);
  static_assert(std::is_base_of_v<RuntimeError, NotImplementedError>);
  static_assert(std::is_base_of_v<OSError, FileNotFoundError>);
  // Siblings must stay apart, or a handler for ValueError would also take a missing key.
  static_assert(!std::is_base_of_v<ValueError, KeyError>);

  try {
    throw FileNotFoundError("no such file: 'x'");
  } catch (const OSError& e) {
    EXPECT_STREQ(e.what(), "no such file: 'x'");
    // The name comes from the thrown object, not from the type the handler declares.
    EXPECT_STREQ(e.type_name(), "FileNotFoundError");
  }
  const Exception plain("raised directly");
  EXPECT_STREQ(plain.type_name(), "Exception");
  EXPECT_STREQ(Exception().what(), "");
}

TEST(ErrorsTest, TypeNamesOfEveryKind) {
  EXPECT_STREQ(KeyError("k").type_name(), "KeyError");
  EXPECT_STREQ(ValueError("v").type_name(), "ValueError");
  EXPECT_STREQ(TypeError("t").type_name(), "TypeError");
  EXPECT_STREQ(RuntimeError("r").type_name(), "RuntimeError");
  EXPECT_STREQ(NotImplementedError("n").type_name(), "NotImplementedError");
  EXPECT_STREQ(AssertionError("a").type_name(), "AssertionError");
  EXPECT_STREQ(IndexError("i").type_name(), "IndexError");
  EXPECT_STREQ(TimeoutError("t").type_name(), "TimeoutError");
  EXPECT_STREQ(OSError("o").type_name(), "OSError");
  // An exception from outside this hierarchy has no name of its own to report, so it gets a fixed
  // one.
  EXPECT_STREQ(exception_type_name(std::runtime_error("x")), "std::exception");
  EXPECT_STREQ(exception_type_name(KeyError("x")), "KeyError");
}

// Each area declares its kinds in its own errors.hpp: a kind must still be
// caught by its parent and print its own name.
template <class Kind, class Parent>
void expect_kind(const char* name) {
  // is_base_of also holds for a class and itself, so the second test rules out a pair that names
  // one class twice.
  static_assert(std::is_base_of_v<Parent, Kind> && !std::is_same_v<Parent, Kind>);
  try {
    throw Kind("text");
  } catch (const Parent& e) {
    EXPECT_STREQ(e.type_name(), name);
    // Both routes to the name must agree: the member, and the free function that accepts any
    // std::exception.
    EXPECT_STREQ(exception_type_name(e), name);
    EXPECT_STREQ(e.what(), "text");
  }
}

TEST(ErrorsTest, KindsOfEveryAreaKeepTheirNamesAndParents) {
  expect_kind<OperationalError, DatabaseError>("OperationalError");
  expect_kind<IntegrityError, DatabaseError>("IntegrityError");
  expect_kind<RedisError, Exception>("RedisError");
  expect_kind<RedisReplyError, RedisError>("RedisReplyError");
  expect_kind<RedisConnectionError, RedisError>("RedisConnectionError");
  expect_kind<RedisTimeoutError, RedisConnectionError>("RedisTimeoutError");
  expect_kind<redis::ReplyProtocolError, RedisError>("ReplyProtocolError");
  expect_kind<protos::DecodeError, Exception>("DecodeError");
  expect_kind<SSHError, Exception>("SSHError");
  expect_kind<qorin::client_sdk::StrategyError, Exception>("StrategyError");
  expect_kind<qorin::client_sdk::QueueFull, Exception>("QueueFull");
  expect_kind<VelmoraError, Exception>("VelmoraError");
  // The second argument is a code kept beside the message, not merged into it.
  EXPECT_EQ(OperationalError("lost", "08006").code(), "08006");
  // DatabaseError appears above only as a parent, so its own name is checked here.
  EXPECT_STREQ(DatabaseError("d").type_name(), "DatabaseError");
  EXPECT_STREQ(NoSuchTableError("t").type_name(), "NoSuchTableError");
}

TEST(ErrorsTest, DescribeWalksNestedCausesOutermostFirst) {
  try {
    try {
      try {
        throw KeyError("inner");
      } catch (...) {
        // throw_with_nested stores the exception being handled inside the new one, so it has to be
        // called within the catch block. The object thrown is of a type derived from ValueError,
        // yet it must still report "ValueError".
        std::throw_with_nested(ValueError("middle"));
      }
    } catch (...) {
      std::throw_with_nested(Exception("outer"));
    }
  } catch (const std::exception& e) {
    // Each level gives one "name: message" line, starting from the exception caught last and
    // following the stored causes inwards.
    EXPECT_EQ(describe_exception(e), "Exception: outer\nValueError: middle\nKeyError: inner");
  }
  // Without a message the colon is dropped too.
  EXPECT_EQ(describe_exception(RuntimeError("")), "RuntimeError");
  EXPECT_EQ(describe_exception(std::logic_error("plain")), "std::exception: plain");
}

// A missing file stays catchable as FileNotFoundError whatever the caller's wording.
TEST(ErrorsTest, SystemFailuresTakeTheirKindFromErrno) {
  const auto kind_of = [](int code) -> std::string {
    try {
      raise_os_error(code, "cannot open x");
    } catch (const OSError& e) {
      // The errno value picks the class only; the caller's wording arrives unchanged, with no
      // system text added.
      EXPECT_STREQ(e.what(), "cannot open x");
      return e.type_name();
    }
  };
  EXPECT_EQ(kind_of(ENOENT), "FileNotFoundError");
  // Only a missing file has a class of its own here. A refused permission or a directory in the
  // wrong place stays a plain OSError, so a handler for missing files does not hide it.
  for (const int code : {EACCES, EISDIR, ENOTDIR}) EXPECT_EQ(kind_of(code), "OSError") << code;
  // Callers who want the system's reason add this text themselves; number and wording are those of
  // Linux.
  EXPECT_EQ(errno_text(ENOENT), "[Errno 2] No such file or directory");
  EXPECT_EQ(errno_text(EISDIR), "[Errno 21] Is a directory");
}

}  // namespace
}  // namespace velmora
