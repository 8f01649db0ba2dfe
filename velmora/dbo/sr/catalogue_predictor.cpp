// StarRocks: predictor back-test series and index constituent weights.
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora {

Table StarRocks::get_predictor_basket_series(const TimeBound& start_date, const TimeBound& end_date,
                                             const PredictorSeriesOptions& options) {
  sr::Conditions conditions;
  // The day mask drops any time of day from the bounds, and the end day is left out. 2024-01-02 to
  // 2024-01-03 reads the 2nd only; the same day twice reads nothing, where sr::window would turn
  // it into an equality.
  conditions.add(sr::half_open_window("trade_time", start_date, end_date, sr::kDateMask));
  conditions.add(sr::in_filter("instrument_id", options.instruments));
  conditions.add(sr::in_filter("predictor_no", options.predictors));
  return query_large_data(sr::select_all("predictor_table_backtest", conditions));
}

Table StarRocks::get_index_weight(const TimeBound& start_date, const TimeBound& end_date,
                                  const IndexWeightOptions& options) {
  sr::Conditions conditions;
  // The end day is excluded here too, so reading a single day of weights takes the following day
  // as end_date.
  conditions.add(sr::half_open_window("trade_time", start_date, end_date, sr::kDateMask));
  conditions.add(sr::in_filter("index_id", options.index_ids));
  conditions.add(sr::in_filter("instrument_id", options.instruments));
  return query_large_data(sr::select_all("index_weight", conditions));
}

}  // namespace velmora
