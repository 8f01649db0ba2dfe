/*
 * Holds the four fixed dialect descriptions and turns their settings into SQL text and limits.
 * Callers get a reference to one of these constants, by name or by client library family, and it
 * stays valid for the whole run. Quoting and parameter limits follow the family, while the ignore
 * verb follows the dialect's own ignore form.
 */
#include "velmora/dbo/database/dialect.hpp"

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database/drivers/driver.hpp"

namespace velmora::dbo {

namespace {

using Ignore = Dialect::IgnoreForm;
using Upsert = Dialect::UpsertForm;
using Catalogue = Dialect::Catalogue;

constexpr Dialect kPostgreSQL("postgresql", SqlFamily::PostgreSQL, Ignore::OnConflict,
                              Upsert::OnConflict, Catalogue::PgCatalog, true);
constexpr Dialect kMySQL("mysql", SqlFamily::MySQL, Ignore::InsertIgnore, Upsert::OnDuplicateKey,
                         Catalogue::InformationSchema, true);
// Shares the MySQL family, so it inherits backquotes and "?" placeholders, but differs in its
// write forms and isolation levels.
constexpr Dialect kStarRocks("starrocks", SqlFamily::MySQL, Ignore::LookUp, Upsert::SelectThenWrite,
                             Catalogue::InformationSchema, false);
constexpr Dialect kSQLite("sqlite", SqlFamily::SQLite, Ignore::OrIgnore, Upsert::OrReplace,
                          Catalogue::TableInfoPragma, true);

}  // namespace

const Dialect& Dialect::named(std::string_view name) {
  for (const Dialect* d : {&kPostgreSQL, &kMySQL, &kStarRocks, &kSQLite}) {
    if (d->name() == name) return *d;
  }
  throw ValueError("unknown SQL dialect " + quote_text(name));
}

// StarRocks is never returned here, since its family is MySQL; only a look-up by name reaches it.
const Dialect& Dialect::of(SqlFamily family) noexcept {
  switch (family) {
    case SqlFamily::PostgreSQL:
      return kPostgreSQL;
    case SqlFamily::MySQL:
      return kMySQL;
    case SqlFamily::SQLite:
      break;
  }
  return kSQLite;
}

void Dialect::append_quoted(std::string& out, std::string_view name) const {
  const char quote = family_ == SqlFamily::MySQL ? '`' : '"';
  out.reserve(out.size() + name.size() + 2);
  out += quote;
  for (char c : name) {
    // Doubling keeps an inner quote from ending the identifier: a"b becomes "a""b" outside the
    // MySQL family, where a"b is merely wrapped in backquotes.
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
}

std::string Dialect::quote_identifier(std::string_view name) const {
  // Both checks run before any text is built; append_quoted has neither, so its callers must pass
  // names already known to be valid.
  if (name.empty()) throw ValueError("an SQL identifier cannot be empty");
  if (name.find('\0') != std::string_view::npos) {
    throw ValueError("an SQL identifier cannot hold a NUL character");
  }
  std::string out;
  append_quoted(out, name);
  return out;
}

const char* Dialect::ignore_verb() const noexcept {
  switch (ignore_) {
    case IgnoreForm::InsertIgnore:
      return "INSERT IGNORE";
    case IgnoreForm::OrIgnore:
      return "INSERT OR IGNORE";
    // Covers OnConflict and LookUp, whose skipping is done by a trailing clause or an earlier
    // look-up and not by the verb.
    default:
      return "INSERT";
  }
}

std::size_t Dialect::max_parameters() const {
  // PostgreSQL's protocol and MySQL's prepared statements count values in 16
  // bits; SQLite's limit is the library build's.
  return family_ == SqlFamily::SQLite ? sqlite_max_parameters() : 65535;
}

}  // namespace velmora::dbo
