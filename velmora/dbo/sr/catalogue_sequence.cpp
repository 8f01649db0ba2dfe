// StarRocks: sequence factors and targets, their values and their statistics.
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora {
namespace {

// Shared by the data and the statistics reads. Bounds keep their microseconds, and two equal
// bounds select that single instant whatever end_kind says. Empty factor or instrument lists leave
// their filter out, so only the time window limits the rows.
sr::Conditions series_conditions(const TimeBound& start_time, const TimeBound& end_time,
                                 const SeqDataOptions& options, sr::WindowEnd end_kind) {
  sr::Conditions conditions;
  conditions.add(sr::window("trade_time", start_time, end_time, sr::kMicrosecondMask, end_kind));
  conditions.add(sr::in_filter("factor_id", options.factors));
  conditions.add(sr::in_filter("instrument_id", options.instruments));
  return conditions;
}

// The end is excluded, so adjoining ranges such as 09:30 to 10:00 and 10:00 to 10:30 do not return
// the 10:00 row twice.
std::string data_statement(std::string_view table, const TimeBound& start_time,
                           const TimeBound& end_time, const SeqDataOptions& options) {
  return sr::select_all(table,
                        series_conditions(start_time, end_time, options, sr::WindowEnd::exclusive));
}

// Takes the end kind as a parameter because the statistics reads differ on it: both factor reads
// exclude the end, the y read includes it.
std::string stat_statement(std::string_view table, const TimeBound& start_time,
                           const TimeBound& end_time, std::string_view stat_type,
                           const SeqDataOptions& options, sr::WindowEnd end_kind) {
  // The stat_type condition is added after the shared ones and is not optional; an empty text is
  // compared as it is and does not mean all types.
  sr::Conditions conditions = series_conditions(start_time, end_time, options, end_kind);
  conditions.add(sr::equals("stat_type", stat_type));
  return sr::select_all(table, conditions);
}

}  // namespace

// Stock factors, futures factors and y values share one statement and differ only in the table. In
// the y table the ids in `options.factors` are matched against factor_id as well.
Table StarRocks::get_seq_factor_data(const TimeBound& start_time, const TimeBound& end_time,
                                     const SeqDataOptions& options) {
  return query_large_data(data_statement("seq_factor_table", start_time, end_time, options));
}

Table StarRocks::get_future_seq_factor_data(const TimeBound& start_time, const TimeBound& end_time,
                                            const SeqDataOptions& options) {
  return query_large_data(data_statement("seq_factor_table_fut", start_time, end_time, options));
}

Table StarRocks::get_seq_y_data(const TimeBound& start_time, const TimeBound& end_time,
                                const SeqDataOptions& options) {
  return query_large_data(data_statement("seq_y_table", start_time, end_time, options));
}

// A row stamped exactly at end_time is left out, unless start_time equals it.
Table StarRocks::get_seq_factor_stat(const TimeBound& start_time, const TimeBound& end_time,
                                     std::string_view stat_type, const SeqDataOptions& options) {
  return query_large_data(stat_statement("seq_factor_stat_table", start_time, end_time, stat_type,
                                         options, sr::WindowEnd::exclusive));
}

Table StarRocks::get_future_seq_factor_stat(const TimeBound& start_time, const TimeBound& end_time,
                                            std::string_view stat_type,
                                            const SeqDataOptions& options) {
  return query_large_data(stat_statement("seq_factor_stat_table_fut", start_time, end_time,
                                         stat_type, options, sr::WindowEnd::exclusive));
}

// The end is included here. With 09:30 to 10:00 a row stamped 10:00:00 is returned, while
// get_seq_factor_stat would leave it out, so adjoining ranges return the shared instant in both
// reads.
Table StarRocks::get_seq_y_stat(const TimeBound& start_time, const TimeBound& end_time,
                                std::string_view stat_type, const SeqDataOptions& options) {
  return query_large_data(stat_statement("seq_y_stat_table", start_time, end_time, stat_type,
                                         options, sr::WindowEnd::inclusive));
}

}  // namespace velmora
