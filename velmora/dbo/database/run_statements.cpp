// Running built statements: one at a time, several all-or-nothing, and
// multi-row statements cut to the server's bound-value limit; walking the
// chunks of the bulk writers.
#include <algorithm>

#include "velmora/core/errors.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/database/rows.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora::detail {

// The driver gets pointers to the values, not copies, so `sql` and everything it borrows must stay
// alive until the call returns. Placeholders and pointers both follow slot order, which pairs the
// nth placeholder with the nth value.
dbo::StatementResult run(dbo::Connection& conn, const SqlText& sql, dbo::ResultShape shape) {
  const std::vector<const Value*> params = sql.params();
  return conn.run(sql.render(conn.family()), std::span<const Value* const>(params), shape);
}

void all_or_nothing(dbo::Connection& conn, const std::function<void()>& body) {
  // Inside an open transaction the body simply joins it. Committing here would end the outer unit
  // of work early, so an error just passes up to whoever opened the transaction.
  if (conn.in_transaction()) {
    body();
    return;
  }
  conn.begin_transaction(/*read_committed=*/false);
  try {
    body();
  } catch (...) {
    try {
      conn.rollback();
    } catch (...) {
      // The connection is reset (or closed) when it goes back to the pool.
    }
    // Rethrows the body's own error; a failed rollback is swallowed above so that it cannot hide
    // the cause.
    throw;
  }
  conn.commit();
}

std::int64_t run_rows(dbo::Connection& conn, std::size_t rows, std::size_t per_row,
                      std::size_t fixed,
                      const std::function<SqlText(std::size_t, std::size_t)>& build,
                      const std::function<void(const SqlText&)>& before_first) {
  const std::size_t limit = conn.max_parameters();
  std::size_t piece = rows;
  if (per_row > 0 && fixed + rows * per_row > limit) {
    // `fixed` values are bound again in each statement, so only the remainder is shared among
    // rows. With a limit of 100, 4 fixed values and 10 per row, 25 rows need 254 values: the piece
    // is 96 / 10 = 9, giving statements of 9, 9 and 7 rows.
    piece = limit > fixed ? (limit - fixed) / per_row : 0;
    if (piece == 0) {
      throw ValueError("one row binds " + std::to_string(per_row + fixed) +
                       " values; the server takes at most " + std::to_string(limit));
    }
  }
  if (piece >= rows) {
    SqlText sql = build(0, rows);
    if (before_first) before_first(sql);
    // A negative row count adds nothing to the result.
    return std::max<std::int64_t>(0, run(conn, sql).affected_rows);
  }
  std::int64_t total = 0;
  all_or_nothing(conn, [&] {
    for (std::size_t begin = 0; begin < rows; begin += piece) {
      SqlText sql = build(begin, std::min(rows, begin + piece));
      if (begin == 0 && before_first) before_first(sql);
      total += std::max<std::int64_t>(0, run(conn, sql).affected_rows);
    }
  });
  return total;
}

void for_each_chunk(std::span<const Row> rows, std::size_t size,
                    const std::function<void(std::span<const Row>)>& body) {
  // Rounds up, so 10 rows in chunks of 4 log as 3 chunks. `size` must not be zero.
  const std::size_t chunks = (rows.size() + size - 1) / size;
  std::size_t number = 0;
  for (const std::span<const Row> chunk : Chunked(rows, static_cast<std::int64_t>(size))) {
    logger.trace("Processing chunk {}/{} ({} rows)...", ++number, chunks, chunk.size());
    body(chunk);
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) noexcept {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace velmora::detail
