// The caches host programs open: factor, risk-factor and return caches that
// fetch what a file lacks through the facade's matrix builders, and two
// high-frequency caches that only serve the files already there.
#pragma once

#include <string>
#include <vector>

#include "velmora/datacache/data_cache.hpp"

namespace velmora {

namespace detail {

// The factor caches' read by their own name: `read_from_cache` with no extra
// arguments. Whether a miss is fetched is the deriving cache's choice.
class FactorCacheBase : public DataCache {
 public:
  using DataCache::DataCache;
  [[nodiscard]] Table read_factor_from_cache(const DateTime& trade_time,
                                             const std::vector<std::string>& factors,
                                             const std::vector<std::string>& instrument_ids);
};

// The return caches' read by their own name: `adj_method` travels to the fetch
// as the one extra argument.
class ReturnCacheBase : public DataCache {
 public:
  using DataCache::DataCache;
  [[nodiscard]] Table read_return_from_cache(const DateTime& trade_time,
                                             const std::vector<std::string>& factors,
                                             const std::vector<std::string>& instrument_ids,
                                             const std::string& adj_method = "forward");
};

}  // namespace detail

class FactorDataCache : public detail::FactorCacheBase {
 public:
  using FactorCacheBase::FactorCacheBase;
  // The facade's factor matrix as a table, float64 narrowed; extras dropped.
  [[nodiscard]] Table get_data_matrix(const DateTime& trade_time,
                                      const std::vector<std::string>& factors,
                                      const std::vector<std::string>& instrument_ids,
                                      const Kwargs& extra) override;
};

// Lives in data_path/version; never cache-only.
class RiskFactorDataCache : public DataCache {
 public:
  RiskFactorDataCache(Velmora& velmora, std::string version, const std::string& data_path,
                      std::string prefix, bool update_cache = false);
  [[nodiscard]] Table get_data_matrix(const DateTime& trade_time,
                                      const std::vector<std::string>& factors,
                                      const std::vector<std::string>& instrument_ids,
                                      const Kwargs& extra) override;
  [[nodiscard]] Table read_risk_factors_from_cache(const DateTime& trade_time,
                                                   const std::vector<std::string>& factors,
                                                   const std::vector<std::string>& instrument_ids);

  std::string version;
};

class ReturnDataCache : public detail::ReturnCacheBase {
 public:
  using ReturnCacheBase::ReturnCacheBase;
  // The facade's return matrix with its default adjustment; extras dropped.
  [[nodiscard]] Table get_data_matrix(const DateTime& trade_time,
                                      const std::vector<std::string>& factors,
                                      const std::vector<std::string>& instrument_ids,
                                      const Kwargs& extra) override;
};

// Serves existing files only: a read that would fetch raises NotImplementedError.
class HFTFactorDataCache : public detail::FactorCacheBase {
 public:
  using FactorCacheBase::FactorCacheBase;
};

class HFTReturnDataCache : public detail::ReturnCacheBase {
 public:
  using ReturnCacheBase::ReturnCacheBase;
};

}  // namespace velmora
