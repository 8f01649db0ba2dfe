// StarRocks: futures snapshots over continuous contracts.
#include "velmora/dbo/sr.hpp"
#include "velmora/dbo/sr/catalogue_futures_chain.hpp"

namespace velmora {

Table StarRocks::get_future_snapshot(const SubTypes& instrument_sub_type,
                                     const TimeBound& start_date, const TimeBound& end_date,
                                     const FutureChainOptions& options) {
  // The snapshot read is asked for "CCFX" whatever the market: it takes the list and ignores it.
  return sr::chain_dominant(*this, instrument_sub_type, start_date, end_date, options,
                            [&](const sr::ContractPeriod& period) {
                              return get_future_md_snapshot(
                                  period.start_date, period.end_date,
                                  {.instruments = {period.instrument_id}, .markets = {"CCFX"}});
                            });
}

}  // namespace velmora
