// DuckDB's logical types planned as Table columns.
#include <duckdb.h>

#include <string>

#include "velmora/core/duckdb_column_builder.hpp"
#include "velmora/core/text.hpp"

namespace velmora::frame::detail {

namespace {

// An id without a case still yields a name made from its number, so an id of 99 gives "type 99".
// The names are bare: plan_column adds width and scale to DECIMAL, while ENUM and the nested types
// stay without members.
std::string name_of(duckdb_type id) {
  switch (id) {
    case DUCKDB_TYPE_BOOLEAN:
      return "BOOLEAN";
    case DUCKDB_TYPE_TINYINT:
      return "TINYINT";
    case DUCKDB_TYPE_SMALLINT:
      return "SMALLINT";
    case DUCKDB_TYPE_INTEGER:
      return "INTEGER";
    case DUCKDB_TYPE_BIGINT:
      return "BIGINT";
    case DUCKDB_TYPE_UTINYINT:
      return "UTINYINT";
    case DUCKDB_TYPE_USMALLINT:
      return "USMALLINT";
    case DUCKDB_TYPE_UINTEGER:
      return "UINTEGER";
    case DUCKDB_TYPE_UBIGINT:
      return "UBIGINT";
    case DUCKDB_TYPE_FLOAT:
      return "FLOAT";
    case DUCKDB_TYPE_DOUBLE:
      return "DOUBLE";
    case DUCKDB_TYPE_TIMESTAMP:
      return "TIMESTAMP";
    case DUCKDB_TYPE_DATE:
      return "DATE";
    case DUCKDB_TYPE_TIME:
      return "TIME";
    case DUCKDB_TYPE_INTERVAL:
      return "INTERVAL";
    case DUCKDB_TYPE_HUGEINT:
      return "HUGEINT";
    case DUCKDB_TYPE_UHUGEINT:
      return "UHUGEINT";
    case DUCKDB_TYPE_VARCHAR:
      return "VARCHAR";
    case DUCKDB_TYPE_BLOB:
      return "BLOB";
    case DUCKDB_TYPE_DECIMAL:
      return "DECIMAL";
    case DUCKDB_TYPE_TIMESTAMP_S:
      return "TIMESTAMP_S";
    case DUCKDB_TYPE_TIMESTAMP_MS:
      return "TIMESTAMP_MS";
    case DUCKDB_TYPE_TIMESTAMP_NS:
      return "TIMESTAMP_NS";
    case DUCKDB_TYPE_ENUM:
      return "ENUM";
    case DUCKDB_TYPE_LIST:
      return "LIST";
    case DUCKDB_TYPE_STRUCT:
      return "STRUCT";
    case DUCKDB_TYPE_MAP:
      return "MAP";
    case DUCKDB_TYPE_ARRAY:
      return "ARRAY";
    case DUCKDB_TYPE_UUID:
      return "UUID";
    case DUCKDB_TYPE_UNION:
      return "UNION";
    case DUCKDB_TYPE_BIT:
      return "BIT";
    case DUCKDB_TYPE_TIME_TZ:
      return "TIME WITH TIME ZONE";
    case DUCKDB_TYPE_TIMESTAMP_TZ:
      return "TIMESTAMP WITH TIME ZONE";
    case DUCKDB_TYPE_BIGNUM:
      return "BIGNUM";
    case DUCKDB_TYPE_SQLNULL:
      return "NULL";
    default:
      return "type " + std::to_string(static_cast<int>(id));
  }
}

}  // namespace

// Only reads `type` and never destroys it, so the handle stays the caller's. Does not fail on a
// type it has no column for: that one ends as Source::Text, and the caller decides between casting
// it and throwing unheld_column.
ColumnPlan plan_column(std::string name, _duckdb_logical_type* type, std::string_view zone) {
  ColumnPlan plan;
  plan.name = std::move(name);
  const duckdb_type id = duckdb_get_type_id(type);
  plan.sql_type = name_of(id);
  // Source and column type are set as a pair: the first says how the vector's cells are laid out,
  // the second what the Table holds.
  auto set = [&](Source source, ColumnType column_type) {
    plan.source = source;
    plan.type = std::move(column_type);
  };
  switch (id) {
    case DUCKDB_TYPE_BOOLEAN:
      set(Source::Bool, DataType::Bool);
      break;
    case DUCKDB_TYPE_TINYINT:
      set(Source::Int8, DataType::Int32);
      break;
    case DUCKDB_TYPE_SMALLINT:
      set(Source::Int16, DataType::Int32);
      break;
    case DUCKDB_TYPE_INTEGER:
      set(Source::Int32, DataType::Int32);
      break;
    case DUCKDB_TYPE_UTINYINT:
      set(Source::UInt8, DataType::Int32);
      break;
    case DUCKDB_TYPE_USMALLINT:
      set(Source::UInt16, DataType::Int32);
      break;
    // The largest value, 4294967295, is past Int32's 2147483647, so this type widens to Int64
    // where the smaller unsigned ones fit Int32.
    case DUCKDB_TYPE_UINTEGER:
      set(Source::UInt32, DataType::Int64);
      break;
    case DUCKDB_TYPE_BIGINT:
      set(Source::Int64, DataType::Int64);
      break;
    // Same column type as BIGINT but its own source, because the same eight bytes mean another
    // number once the top bit is set.
    case DUCKDB_TYPE_UBIGINT:
      set(Source::UInt64, DataType::Int64);
      break;
    case DUCKDB_TYPE_FLOAT:
      set(Source::Float, DataType::Float32);
      break;
    case DUCKDB_TYPE_DOUBLE:
      set(Source::Double, DataType::Float64);
      break;
    case DUCKDB_TYPE_DECIMAL: {
      // DuckDB stores a decimal as an integer without its point, so the scale is needed to read a
      // cell: 1234 at scale 2 is 12.34.
      plan.scale = duckdb_decimal_scale(type);
      plan.sql_type = "DECIMAL(" + std::to_string(duckdb_decimal_width(type)) + "," +
                      std::to_string(plan.scale) + ")";
      // The stored integer's size follows from the declared width, and the source must match it or
      // cells would be read at the wrong stride. DECIMAL(10,2) has more digits than 32 bits can
      // hold, so it is stored as BIGINT and becomes Decimal64.
      switch (duckdb_decimal_internal_type(type)) {
        case DUCKDB_TYPE_SMALLINT:
          set(Source::Decimal16, DataType::Float64);
          break;
        case DUCKDB_TYPE_INTEGER:
          set(Source::Decimal32, DataType::Float64);
          break;
        case DUCKDB_TYPE_BIGINT:
          set(Source::Decimal64, DataType::Float64);
          break;
        default:
          set(Source::Decimal128, DataType::Float64);
          break;
      }
      break;
    }
    // 128-bit integers exceed Int64 and would lose digits in a Float64, so they are held as text.
    case DUCKDB_TYPE_HUGEINT:
      set(Source::HugeInt, DataType::String);
      break;
    case DUCKDB_TYPE_UHUGEINT:
      set(Source::UHugeInt, DataType::String);
      break;
    // Both types use DuckDB's same string layout, so one source reads them; sql_type still tells
    // them apart.
    case DUCKDB_TYPE_VARCHAR:
    case DUCKDB_TYPE_BLOB:
      set(Source::Varchar, DataType::String);
      break;
    case DUCKDB_TYPE_ENUM: {
      const std::uint32_t size = duckdb_enum_dictionary_size(type);
      plan.dictionary.reserve(size);
      // Cells of an ENUM vector are indexes into this list, so the order must be DuckDB's. A null
      // member is kept as an empty string, since leaving it out would shift all later indexes.
      for (std::uint32_t i = 0; i < size; ++i) {
        char* member = duckdb_enum_dictionary_value(type, i);
        plan.dictionary.emplace_back(member != nullptr ? member : "");
        // DuckDB allocates each member's text for the caller; it has been copied into the
        // dictionary by now.
        duckdb_free(member);
      }
      // The index size depends on the number of members: 300 members need indexes up to 299, past
      // the 255 of one byte, so their cells are two bytes and the source is Enum16.
      switch (duckdb_enum_internal_type(type)) {
        case DUCKDB_TYPE_UTINYINT:
          set(Source::Enum8, DataType::String);
          break;
        case DUCKDB_TYPE_USMALLINT:
          set(Source::Enum16, DataType::String);
          break;
        default:
          set(Source::Enum32, DataType::String);
          break;
      }
      break;
    }
    case DUCKDB_TYPE_DATE:
      set(Source::Date, DataType::Date);
      break;
    // The four zoneless timestamp types share one column type; only the source keeps the unit, and
    // a cell of 1 is a second here but a microsecond under TIMESTAMP.
    case DUCKDB_TYPE_TIMESTAMP_S:
      set(Source::TimestampSeconds, DataType::DateTime);
      break;
    case DUCKDB_TYPE_TIMESTAMP_MS:
      set(Source::TimestampMillis, DataType::DateTime);
      break;
    case DUCKDB_TYPE_TIMESTAMP:
      set(Source::TimestampMicros, DataType::DateTime);
      break;
    case DUCKDB_TYPE_TIMESTAMP_NS:
      set(Source::TimestampNanos, DataType::DateTime);
      break;
    case DUCKDB_TYPE_TIMESTAMP_TZ:
      set(Source::TimestampTz,
          ColumnType(DataType::DateTime, zone.empty() ? std::string("UTC") : std::string(zone)));
      break;
    // Takes in TIME, INTERVAL, UUID, BIT and nested types, and also ids that name_of knows only by
    // number.
    default:
      set(Source::Text, DataType::String);
      break;
  }
  return plan;
}

// Returns the error instead of throwing it, so the throw stands at the caller. The text relies on
// plan_column having filled in name and sql_type.
TypeError unheld_column(const ColumnPlan& plan) {
  return TypeError("column " + quote_text(plan.name) + " of type " + plan.sql_type +
                   " cannot be held by a Table; cast it to VARCHAR in the query");
}

}  // namespace velmora::frame::detail
