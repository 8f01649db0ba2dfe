// What differs between the SQL dialects, said in one place.
//
// One Dialect per dialect name: "postgresql", "mysql", "starrocks" and
// "sqlite". The engine picks its dialect once, from the URL; the statement
// builders, the filters, reflection and the drivers ask it how to write what
// they send. "starrocks" speaks MySQL's protocol and SQL (quoting,
// placeholders, binding) but has no ignore or upsert clause of its own: its
// writers look rows up first, and it takes no transaction isolation level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::dbo {

// How statements are written for a client library.
enum class SqlFamily : std::uint8_t { PostgreSQL, MySQL, SQLite };

class Dialect {
 public:
  // How insert_ignore skips a row whose keys are stored.
  enum class IgnoreForm : std::uint8_t {
    OnConflict,    // INSERT ... ON CONFLICT (keys) DO NOTHING
    InsertIgnore,  // INSERT IGNORE ...
    OrIgnore,      // INSERT OR IGNORE ...
    LookUp,        // a look-up by the keys, then a plain INSERT
  };
  // How upsert writes a row that may be stored.
  enum class UpsertForm : std::uint8_t {
    OnConflict,      // INSERT ... ON CONFLICT (keys) DO UPDATE SET ...
    OnDuplicateKey,  // INSERT ... ON DUPLICATE KEY UPDATE ...
    OrReplace,       // INSERT OR REPLACE ...
    SelectThenWrite  // a look-up by the keys, then UPDATE or INSERT
  };
  // Where a table's definition is read from.
  enum class Catalogue : std::uint8_t { PgCatalog, InformationSchema, TableInfoPragma };

  // The dialect of a name; ValueError for any other name.
  [[nodiscard]] static const Dialect& named(std::string_view name);
  // The dialect whose name is the client library's own ("postgresql", "mysql", "sqlite").
  [[nodiscard]] static const Dialect& of(SqlFamily family) noexcept;

  [[nodiscard]] std::string_view name() const noexcept { return name_; }
  [[nodiscard]] SqlFamily family() const noexcept { return family_; }

  // ---- writing statements ----

  // "name" on PostgreSQL and SQLite, `name` on MySQL, with the quote doubled
  // inside; ValueError for an empty name or one holding a NUL character.
  [[nodiscard]] std::string quote_identifier(std::string_view name) const;
  // The same quoting without the checks.
  void append_quoted(std::string& out, std::string_view name) const;
  // The placeholder of the `n`th bound value (from 1): "$n" on PostgreSQL, "?" elsewhere.
  void append_placeholder(std::string& out, std::size_t n) const {
    if (numbered_placeholders_) {
      out += '$';
      out += std::to_string(n);
    } else {
      out += '?';
    }
  }
  [[nodiscard]] bool numbered_placeholders() const noexcept { return numbered_placeholders_; }

  [[nodiscard]] IgnoreForm ignore_form() const noexcept { return ignore_; }
  // The verb of an ignoring insert: "INSERT IGNORE", "INSERT OR IGNORE" or "INSERT".
  [[nodiscard]] const char* ignore_verb() const noexcept;
  [[nodiscard]] UpsertForm upsert_form() const noexcept { return upsert_; }
  // Whether "ILIKE" matches without case; elsewhere both sides are lower-cased.
  [[nodiscard]] bool has_ilike() const noexcept { return family_ == SqlFamily::PostgreSQL; }
  // Whether nulls sort above every value (last when ascending) by default.
  [[nodiscard]] bool nulls_sort_high() const noexcept { return family_ == SqlFamily::PostgreSQL; }
  [[nodiscard]] Catalogue catalogue() const noexcept { return catalogue_; }
  // Whether a transaction may be opened at "READ COMMITTED".
  [[nodiscard]] bool has_isolation_levels() const noexcept { return isolation_levels_; }

  // ---- values ----

  // The most values one statement may bind.
  [[nodiscard]] std::size_t max_parameters() const;
  // Whether text holding a NUL character is refused before anything is sent
  // (PostgreSQL text cannot store it; the others store it exactly).
  [[nodiscard]] bool refuses_nul_text() const noexcept { return family_ == SqlFamily::PostgreSQL; }
  // Whether dates, date-times and booleans are bound as the column's declared
  // type stores them, and read back by it (SQLite stores them as text and integers).
  [[nodiscard]] bool converts_typed_values() const noexcept { return family_ == SqlFamily::SQLite; }

  constexpr Dialect(std::string_view name, SqlFamily family, IgnoreForm ignore, UpsertForm upsert,
                    Catalogue catalogue, bool isolation_levels) noexcept
      : name_(name),
        family_(family),
        ignore_(ignore),
        upsert_(upsert),
        catalogue_(catalogue),
        numbered_placeholders_(family == SqlFamily::PostgreSQL),
        isolation_levels_(isolation_levels) {}
  Dialect(const Dialect&) = delete;
  Dialect& operator=(const Dialect&) = delete;

 private:
  std::string_view name_;
  SqlFamily family_;
  IgnoreForm ignore_;
  UpsertForm upsert_;
  Catalogue catalogue_;
  bool numbered_placeholders_;
  bool isolation_levels_;
};

}  // namespace velmora::dbo
