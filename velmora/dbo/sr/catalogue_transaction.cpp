// StarRocks: tick-by-tick market transactions.
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora {

// Rows must pass the date window and both filters. Fetching goes through query_large_data, which
// exports over SFTP when sftp_setting is set, queries directly otherwise, and turns a non-table
// result into an empty Table.
Table StarRocks::get_md_transaction(const TimeBound& start_date, const TimeBound& end_date,
                                    const MdTransactionOptions& options) {
  sr::Conditions conditions;
  conditions.add(sr::window("md_date", start_date, end_date, sr::kCompactDateMask));
  conditions.add(sr::in_filter("market", options.markets));
  conditions.add(sr::in_filter("instrument_id", options.instruments));
  return query_large_data(sr::select_all("md_transaction", conditions));
}

}  // namespace velmora
