// Errors raised by the database layer.
//
// A failure reported by a database server or its client library reaches the
// caller as a DatabaseError (or one of its kinds) carrying the driver's text
// and, where the driver has one, its error code (SQLSTATE for PostgreSQL, the
// server error number for MySQL, the result code for SQLite). Texts never
// hold a password: connection URLs in them are redacted.
#pragma once

#include <string>
#include <utility>

#include "velmora/core/errors.hpp"

namespace velmora {

class DatabaseError : public Exception {
 public:
  explicit DatabaseError(const std::string& message, std::string code = {})
      : Exception(message), code_(std::move(code)) {}
  [[nodiscard]] const char* type_name() const noexcept override { return "DatabaseError"; }
  // SQLSTATE, server error number or SQLite result code; empty when unknown.
  [[nodiscard]] const std::string& code() const noexcept { return code_; }

 private:
  std::string code_;
};

// The connection could not be opened or was lost.
VELMORA_ERROR_KIND(OperationalError, DatabaseError);

// A constraint refused the statement (unique, not null, foreign key, check).
VELMORA_ERROR_KIND(IntegrityError, DatabaseError);

// Table reflection found no table of the name; the text names it.
class NoSuchTableError : public DatabaseError {
 public:
  explicit NoSuchTableError(const std::string& table_name)
      : DatabaseError("no such table: " + table_name), table_name_(table_name) {}
  [[nodiscard]] const char* type_name() const noexcept override { return "NoSuchTableError"; }
  [[nodiscard]] const std::string& table_name() const noexcept { return table_name_; }

 private:
  std::string table_name_;
};

}  // namespace velmora
