// StarRocks: the system's own snapshot series, its latest rows, and
// resampled order-book samples.
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora {

// Bounds are compared as whole days. 20240102 to 20240105 reads the 2nd through the 4th, while
// equal days turn into an equality and read that one day.
Table StarRocks::get_seq_snapshot(const TimeBound& start_date, const TimeBound& end_date,
                                  const std::vector<std::string>& instruments) {
  sr::Conditions conditions;
  conditions.add(sr::window("md_date", start_date, end_date, sr::kCompactDateMask));
  conditions.add(sr::in_filter("instrument_id", instruments));
  return query_large_data(sr::select_all("seq_snapshot", conditions));
}

Table StarRocks::get_last_seq_snapshot(const DateTime& end_time,
                                       const LastSeqSnapshotOptions& options) {
  const std::string end = end_time.strftime(sr::kMicrosecondMask);
  // The same day's midnight plus the end's fraction of a second, excluded.
  const std::string start = DateTime::from_date(end_time.date(), end_time.zone())
                                .add_micros(end_time.microsecond())
                                .strftime(sr::kMicrosecondMask);
  sr::Conditions conditions;
  // For an end of 2024-01-02 10:30:00.250000 the rows lie after 2024-01-02 00:00:00.250000 and up
  // to the end itself, so no row of the previous day can be picked as the latest.
  conditions.add("trade_time <= " + sr::literal(end));
  conditions.add("trade_time > " + sr::literal(start));
  conditions.add(sr::in_filter("instrument_id", options.instruments));
  // The conditions sit inside the subquery, so rows are ranked only among those in the time range.
  // "Latest" means the highest biz_index, not the highest trade_time. The outer SELECT * also
  // returns the helper column rn.
  Table latest = query_large_data(
      "SELECT * FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY instrument_id ORDER BY biz_index "
      "DESC) AS rn FROM seq_snapshot" +
      conditions.where() + ") t WHERE rn = 1");
  // An empty result goes back before the price columns are looked up.
  if (!options.is_filter_limit || latest.num_rows() == 0) return latest;
  const Column& ask = latest.column("ask_price1");
  const Column& bid = latest.column("bid_price1");
  std::vector<std::size_t> keep;
  for (std::size_t i = 0; i < latest.num_rows(); ++i) {
    // One null side is enough to keep a row; a row with both prices present is dropped. A price of
    // zero is not null and counts as present.
    if (ask.is_null(i) || bid.is_null(i)) keep.push_back(i);
  }
  return latest.take(keep);
}

// Unlike the instrument list, resample_type is not optional: an empty text is still compared.
Table StarRocks::get_resample_lob(std::string_view resample_type, const TimeBound& start_date,
                                  const TimeBound& end_date,
                                  const std::vector<std::string>& instruments) {
  sr::Conditions conditions;
  conditions.add(sr::equals("resample_type", resample_type));
  conditions.add(sr::window("md_date", start_date, end_date, sr::kCompactDateMask));
  conditions.add(sr::in_filter("instrument_id", instruments));
  return query_large_data(sr::select_all("resample_lob", conditions));
}

}  // namespace velmora
