// StarRocks: futures dominant contracts and bars over continuous contracts.
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_futures_chain.hpp"
#include "velmora/dbo/sr/catalogue_kline.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora {

// Reads the dominant-contract rows and builds bars over continuous contracts from them.
// get_fut_kline leaves the chaining to chain_dominant, which asks get_future_domain_info for the
// rows of each sub type and calls back once per contract period. The callback reads that one
// contract's bars through _get_fut_kline.
Table StarRocks::get_future_domain_info(const FutureDomainInfoOptions& options) {
  const TimeBound start = options.start_date.value_or(Date::from_ymd(2000, 1, 1));
  const TimeBound end = options.end_date.value_or(_now().date());
  sr::Conditions conditions;
  // A missing sub type and an empty one mean the same: rows of all sub types.
  if (options.instrument_sub_type && !options.instrument_sub_type->empty()) {
    conditions.add(sr::equals("instrument_sub_type", *options.instrument_sub_type));
  }
  conditions.add(sr::equals("market", options.market));
  conditions.add(sr::equals("rank_id", options.rank_id));
  conditions.add(sr::equals("domain_factor", options.domain_factor));
  conditions.add(sr::window("trade_date", start, end, sr::kCompactDateMask));
  // The table's own columns come qualified: the warehouse stand-in refuses a bare * after another.
  return sr::checked_table(
      query("SELECT CONCAT(instrument_sub_type, LPAD(rank_id, 4, '0'), '.', market) AS "
            "instrument_id_ext, future_domain_info.* FROM future_domain_info" +
                conditions.where() + " ORDER BY trade_date, instrument_id, update_time",
            ReturnFormat::dataframe));
}

Table StarRocks::_get_fut_kline(std::string_view freq, const FutKlineOptions& options) {
  // "1day" becomes "1d" here, so the ids below read kline_open_1d and so on.
  const std::string f = sr::bar_freq(freq);
  const TimeBound start = options.start_time.value_or(DateTime::from_parts(1900, 1, 1));
  const TimeBound end = options.end_time.value_or(_now());
  // The order must stay open, high, low, close, volume, amount: bar_statement names its output
  // columns by position.
  const sr::BarIds ids = {"kline_open_" + f,  "kline_high_" + f,   "kline_low_" + f,
                          "kline_close_" + f, "kline_volume_" + f, "kline_amount_" + f};
  Table bars = query_large_data(sr::bar_statement(ids, start, end, options.instruments));
  // A read without rows is returned as it came, with no trade_date added.
  if (bars.num_rows() > 0) sr::set_trade_date(bars);
  return bars;
}

Table StarRocks::get_fut_kline(std::string_view freq, const SubTypes& instrument_sub_type,
                               const std::optional<TimeBound>& start_date,
                               const std::optional<TimeBound>& end_date,
                               const FutureChainOptions& options) {
  // The callback borrows freq by reference, which holds because chain_dominant runs it before
  // returning. Each period ends the day after the contract's last day at the rank, so that day's
  // bars fall inside the read.
  return sr::chain_dominant(*this, instrument_sub_type, start_date, end_date, options,
                            [&](const sr::ContractPeriod& period) {
                              return _get_fut_kline(freq, {.instruments = {period.instrument_id},
                                                           .start_time = period.start_date,
                                                           .end_time = period.end_date});
                            });
}

}  // namespace velmora
