// Velmora: the warehouse reads, forwarded to the StarRocks catalogue.
#include "velmora/velmora/velmora.hpp"

namespace velmora {
namespace {

// An absent end becomes the start plus one day, the same wall clock and zone.
TimeBound end_or_next_day(const std::optional<TimeBound>& end, const TimeBound& start) {
  return end ? *end : TimeBound(start.time().add_days(1));
}

}  // namespace

Table Velmora::get_indicator_type() {
  return starrocks().get_indicator_type();
}

Table Velmora::get_factor_type() {
  return starrocks().get_factor_type();
}

Table Velmora::get_indicator_info(const IndicatorInfoOptions& options) {
  return starrocks().get_indicator_info(options);
}

Table Velmora::get_factor_info(const FactorInfoOptions& options) {
  return starrocks().get_factor_info(options);
}

Table Velmora::get_seq_factor_info(std::string_view resample_type,
                                   const std::vector<std::string>& factors) {
  return starrocks().get_seq_factor_info(resample_type, factors);
}

Table Velmora::get_future_seq_factor_info(std::string_view resample_type,
                                          const std::vector<std::string>& factors) {
  return starrocks().get_future_seq_factor_info(resample_type, factors);
}

Table Velmora::get_seq_y_info(std::string_view resample_type,
                              const std::vector<std::string>& factors) {
  return starrocks().get_seq_y_info(resample_type, factors);
}

Table Velmora::get_indicator_data(const TimeBound& start_time, const IndicatorDataQuery& options) {
  const TimeBound end_time = end_or_next_day(options.end_time, start_time);
  // use_last and realtime keep their defaults: the stored table, every row.
  return starrocks().get_indicator_data(start_time, end_time,
                                        {.indicators = options.indicators,
                                         .instruments = options.instruments,
                                         .types = options.types});
}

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

Table Velmora::get_seq_factor_data(const TimeBound& start_time, const TimeBound& end_time,
                                   const SeqDataOptions& options) {
  return starrocks().get_seq_factor_data(start_time, end_time, options);
}

Table Velmora::get_future_seq_factor_data(const TimeBound& start_time, const TimeBound& end_time,
                                          const SeqDataOptions& options) {
  return starrocks().get_future_seq_factor_data(start_time, end_time, options);
}

Table Velmora::get_seq_y_data(const TimeBound& start_time, const SeqYDataQuery& options) {
  const TimeBound end_time = end_or_next_day(options.end_time, start_time);
  return starrocks().get_seq_y_data(
      start_time, end_time, {.factors = options.factors, .instruments = options.instruments});
}

Table Velmora::get_instrument_industry(const TimeBound& trade_date,
                                       const InstrumentIndustryOptions& options) {
  return starrocks().get_instrument_industry(trade_date, options);
}

Table Velmora::get_md_transaction(const TimeBound& start_date, const MdTransactionQuery& options) {
  const TimeBound end_date = end_or_next_day(options.end_date, start_date);
  return starrocks().get_md_transaction(
      start_date, end_date, {.instruments = options.instruments, .markets = options.markets});
}

std::vector<Date> Velmora::get_trading_days(const TimeBound& start_date,
                                            const TradingDaysQuery& options) {
  const TimeBound end_date = end_or_next_day(options.end_date, start_date);
  return starrocks().get_trading_days(start_date, end_date, options.market);
}

Table Velmora::get_factor_data(const TimeBound& start_time, const FactorDataQuery& options) {
  const TimeBound end_time = end_or_next_day(options.end_time, start_time);
  return starrocks().get_factor_data(
      start_time, end_time,
      {.factors = options.factors, .instruments = options.instruments, .types = options.types});
}
Table Velmora::get_return_data(const TimeBound& start_time, const ReturnDataQuery& options) {
  const TimeBound end_time = end_or_next_day(options.end_time, start_time);
  return starrocks().get_return_data(start_time, end_time,
                                     {.factors = options.factors,
                                      .instruments = options.instruments,
                                      .adj_method = options.adj_method});
}
Table Velmora::get_ex_factor_info(const ExRightsOptions& options) {
  return starrocks().get_ex_factor_info(options);
}
Table Velmora::get_ex_split_info(const ExRightsOptions& options) {
  return starrocks().get_ex_split_info(options);
}
Table Velmora::get_kline(std::string_view freq, const KlineOptions& options) {
  return starrocks().get_kline(freq, options);
}

}  // namespace velmora
