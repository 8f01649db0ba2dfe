// Velmora: the warehouse reads, forwarded to the StarRocks catalogue.
#include "velmora/velmora/velmora.hpp"

namespace velmora {
namespace {

// An absent end becomes the start plus one day, the same wall clock and zone.
TimeBound end_or_next_day(const std::optional<TimeBound>& end, const TimeBound& start) {
  // A start of 2024-01-31 without an end gives 2024-02-01, and 2024-01-31 09:30 gives 2024-02-01
  // 09:30. A given end is returned as it is, without comparing it with the start.
  return end ? *end : TimeBound(start.time().add_days(1));
}

}  // namespace

// The reads in this file all reach the warehouse through starrocks(), which throws when no client
// is held, so none of them needs its own check.
Table Velmora::get_indicator_type() {
  return starrocks().get_indicator_type();
}

Table Velmora::get_factor_type() {
  return starrocks().get_factor_type();
}

// The options go on whole, so a filter added to their type reaches the client without a change
// here.
Table Velmora::get_indicator_info(const IndicatorInfoOptions& options) {
  return starrocks().get_indicator_info(options);
}

Table Velmora::get_factor_info(const FactorInfoOptions& options) {
  return starrocks().get_factor_info(options);
}

// An empty factors list is handed on as empty; what it selects is for the client to decide.
Table Velmora::get_seq_factor_info(std::string_view resample_type,
                                   const std::vector<std::string>& factors) {
  return starrocks().get_seq_factor_info(resample_type, factors);
}

// Same arguments as get_seq_factor_info, but a different client operation; the two must not be
// swapped, since the compiler would accept either.
Table Velmora::get_future_seq_factor_info(std::string_view resample_type,
                                          const std::vector<std::string>& factors) {
  return starrocks().get_future_seq_factor_info(resample_type, factors);
}

Table Velmora::get_seq_y_info(std::string_view resample_type,
                              const std::vector<std::string>& factors) {
  return starrocks().get_seq_y_info(resample_type, factors);
}

// IndicatorDataQuery differs from the client's options in carrying the optional end, so the end is
// settled first and the remaining fields are copied into the client's type by name. A field added
// to the query has no effect until it is copied here too.
Table Velmora::get_indicator_data(const TimeBound& start_time, const IndicatorDataQuery& options) {
  const TimeBound end_time = end_or_next_day(options.end_time, start_time);
  // use_last and realtime keep their defaults: the stored table, every row.
  return starrocks().get_indicator_data(start_time, end_time,
                                        {.indicators = options.indicators,
                                         .instruments = options.instruments,
                                         .types = options.types});
}

// Both bounds are required by the signature, so no default window is applied. start_time and
// end_time have the same type: exchanging them in the call would still compile.
Table Velmora::get_seq_factor_stat(const TimeBound& start_time, const TimeBound& end_time,
                                   std::string_view stat_type, const SeqDataOptions& options) {
  return starrocks().get_seq_factor_stat(start_time, end_time, stat_type, options);
}

Table Velmora::get_future_seq_factor_stat(const TimeBound& start_time, const TimeBound& end_time,
                                          std::string_view stat_type,
                                          const SeqDataOptions& options) {
  return starrocks().get_future_seq_factor_stat(start_time, end_time, stat_type, options);
}

Table Velmora::get_seq_y_stat(const TimeBound& start_time, const TimeBound& end_time,
                              std::string_view stat_type, const SeqDataOptions& options) {
  return starrocks().get_seq_y_stat(start_time, end_time, stat_type, options);
}

// Takes the same window and options as get_seq_factor_stat but no stat_type.
Table Velmora::get_seq_factor_data(const TimeBound& start_time, const TimeBound& end_time,
                                   const SeqDataOptions& options) {
  return starrocks().get_seq_factor_data(start_time, end_time, options);
}

Table Velmora::get_future_seq_factor_data(const TimeBound& start_time, const TimeBound& end_time,
                                          const SeqDataOptions& options) {
  return starrocks().get_future_seq_factor_data(start_time, end_time, options);
}

// The end is optional here, unlike in get_seq_factor_data and get_future_seq_factor_data, so it is
// filled before the call.
Table Velmora::get_seq_y_data(const TimeBound& start_time, const SeqYDataQuery& options) {
  const TimeBound end_time = end_or_next_day(options.end_time, start_time);
  // Designated initialisers must follow the declaration order of the client's option type; fields
  // not named keep that type's defaults.
  return starrocks().get_seq_y_data(
      start_time, end_time, {.factors = options.factors, .instruments = options.instruments});
}

// Takes a single trade date, so there is no end to fill in.
Table Velmora::get_instrument_industry(const TimeBound& trade_date,
                                       const InstrumentIndustryOptions& options) {
  return starrocks().get_instrument_industry(trade_date, options);
}

// Without an end the window runs from start_date to the same point one day later. For a start of
// 2024-03-05 the client is given 2024-03-05 and 2024-03-06.
Table Velmora::get_md_transaction(const TimeBound& start_date, const MdTransactionQuery& options) {
  const TimeBound end_date = end_or_next_day(options.end_date, start_date);
  return starrocks().get_md_transaction(
      start_date, end_date, {.instruments = options.instruments, .markets = options.markets});
}

// The market comes from TradingDaysQuery, whose default is "XSHG", so a caller who names none
// still sends one. The result is a list of dates, not a Table.
std::vector<Date> Velmora::get_trading_days(const TimeBound& start_date,
                                            const TradingDaysQuery& options) {
  const TimeBound end_date = end_or_next_day(options.end_date, start_date);
  return starrocks().get_trading_days(start_date, end_date, options.market);
}

// The filters are copied one by one because the query type also holds the end, which goes to the
// client as an argument of its own.
Table Velmora::get_factor_data(const TimeBound& start_time, const FactorDataQuery& options) {
  const TimeBound end_time = end_or_next_day(options.end_time, start_time);
  return starrocks().get_factor_data(
      start_time, end_time,
      {.factors = options.factors, .instruments = options.instruments, .types = options.types});
}
// adj_method is "forward" unless the caller changes it. An explicitly absent value is copied as
// absent; no default is put back here.
Table Velmora::get_return_data(const TimeBound& start_time, const ReturnDataQuery& options) {
  const TimeBound end_time = end_or_next_day(options.end_time, start_time);
  return starrocks().get_return_data(start_time, end_time,
                                     {.factors = options.factors,
                                      .instruments = options.instruments,
                                      .adj_method = options.adj_method});
}
// No window is derived for either of the two ex-rights reads: their options go to the client
// untouched.
Table Velmora::get_ex_factor_info(const ExRightsOptions& options) {
  return starrocks().get_ex_factor_info(options);
}
Table Velmora::get_ex_split_info(const ExRightsOptions& options) {
  return starrocks().get_ex_split_info(options);
}
// The bounds live inside KlineOptions, so end_or_next_day is not applied: a missing end is not
// turned into a one-day window, as it would be in get_factor_data.
Table Velmora::get_kline(std::string_view freq, const KlineOptions& options) {
  return starrocks().get_kline(freq, options);
}

Table Velmora::get_predictor_basket_series(const TimeBound& start_date, const TimeBound& end_date,
                                           const PredictorSeriesOptions& options) {
  return starrocks().get_predictor_basket_series(start_date, end_date, options);
}

// Gives plain strings rather than a Table.
std::vector<std::string> Velmora::get_instrument_list(const TimeBound& trade_date,
                                                      const std::vector<std::string>& indicators) {
  return starrocks().get_instrument_list(trade_date, indicators);
}

Table Velmora::get_instrument_info(const TimeBound& trade_date,
                                   const InstrumentInfoOptions& options) {
  return starrocks().get_instrument_info(trade_date, options);
}

// An absent universe is passed on as absent; no default name is substituted here.
Table Velmora::get_universe(const TimeBound& trade_date,
                            const std::optional<std::string>& universe) {
  return starrocks().get_universe(trade_date, universe);
}

// Same filling of the end and same two filters as get_md_transaction, read from a different client
// operation.
Table Velmora::get_md_snapshot(const TimeBound& start_date, const MdSnapshotQuery& options) {
  const TimeBound end_date = end_or_next_day(options.end_date, start_date);
  return starrocks().get_md_snapshot(
      start_date, end_date, {.instruments = options.instruments, .markets = options.markets});
}

// Once the end is settled only the instruments remain in the query, so they go as a plain argument
// rather than in an options struct.
Table Velmora::get_seq_snapshot(const TimeBound& start_date, const SeqSnapshotQuery& options) {
  const TimeBound end_date = end_or_next_day(options.end_date, start_date);
  return starrocks().get_seq_snapshot(start_date, end_date, options.instruments);
}

// resample_type comes before the window, in the client call as well as here.
Table Velmora::get_resample_lob(std::string_view resample_type, const TimeBound& start_date,
                                const ResampleLobQuery& options) {
  const TimeBound end_date = end_or_next_day(options.end_date, start_date);
  return starrocks().get_resample_lob(resample_type, start_date, end_date, options.instruments);
}

// Works from one end time, not a window, so no start is derived from it.
Table Velmora::get_last_seq_snapshot(const DateTime& end_time,
                                     const LastSeqSnapshotOptions& options) {
  return starrocks().get_last_seq_snapshot(end_time, options);
}

Table Velmora::get_etf_info(const std::vector<std::string>& etf_ids) {
  return starrocks().get_etf_info(etf_ids);
}

// Both bounds must be given for the two ETF component reads; unlike get_md_snapshot, neither
// supplies a next-day end.
Table Velmora::get_etf_component(const TimeBound& start_date, const TimeBound& end_date,
                                 const EtfComponentOptions& options) {
  return starrocks().get_etf_component(start_date, end_date, options);
}

Table Velmora::get_etf_cash_component(const TimeBound& start_date, const TimeBound& end_date,
                                      const std::vector<std::string>& instrument_ids) {
  return starrocks().get_etf_cash_component(start_date, end_date, instrument_ids);
}

Table Velmora::get_future_domain_info(const FutureDomainInfoOptions& options) {
  return starrocks().get_future_domain_info(options);
}
// Although the end may be absent, it is not filled in: absent bounds reach the client as absent,
// and a start alone does not become a one-day window.
Table Velmora::get_fut_kline(std::string_view freq, const SubTypes& instrument_sub_type,
                             const std::optional<TimeBound>& start_date,
                             const std::optional<TimeBound>& end_date,
                             const FutureChainOptions& options) {
  return starrocks().get_fut_kline(freq, instrument_sub_type, start_date, end_date, options);
}
// Here the sub-types lead and both bounds are required, while get_fut_kline puts freq first and
// accepts absent bounds.
Table Velmora::get_future_snapshot(const SubTypes& instrument_sub_type, const TimeBound& start_date,
                                   const TimeBound& end_date, const FutureChainOptions& options) {
  return starrocks().get_future_snapshot(instrument_sub_type, start_date, end_date, options);
}

}  // namespace velmora
