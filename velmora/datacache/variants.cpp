/*
 * Gives the factor, risk-factor and return caches their fetch step and their named reads. A named
 * read forwards to the inherited read_from_cache, while get_data_matrix asks the facade for a
 * matrix, turns it into a table and narrows float64 to float32. The risk-factor cache also carries
 * a version, which picks both its directory and the data it requests.
 */
#include "velmora/datacache/variants.hpp"

#include "velmora/velmora/velmora.hpp"

namespace velmora {

namespace {

// Joins the two with one slash: "data" and "data/" with version "v1" both give "data/v1". An empty
// path gives plain "v1", not "/v1", and testing for it first keeps back() off an empty string,
// where it is undefined.
std::string version_directory(const std::string& data_path, const std::string& version) {
  return data_path.empty() || data_path.back() == '/' ? data_path + version
                                                      : data_path + "/" + version;
}

}  // namespace

Table FactorDataCache::get_data_matrix(const DateTime& trade_time,
                                       const std::vector<std::string>& factors,
                                       const std::vector<std::string>& instrument_ids,
                                       const Kwargs&) {
  return f64_to_f32(velmora.get_factor_matrix(trade_time, factors, instrument_ids).to_df());
}

// The base class is built before the version field, so version_directory reads risk_version before
// it is moved from.
RiskFactorDataCache::RiskFactorDataCache(Velmora& facade, std::string risk_version,
                                         const std::string& data_path, std::string file_prefix,
                                         bool update)
    : DataCache(facade, version_directory(data_path, risk_version), std::move(file_prefix), update,
                /*cache_only=*/false),
      version(std::move(risk_version)) {}

Table RiskFactorDataCache::get_data_matrix(const DateTime& trade_time,
                                           const std::vector<std::string>& factors,
                                           const std::vector<std::string>& instrument_ids,
                                           const Kwargs&) {
  // The directory was fixed from version at construction, so the field must keep that value for
  // fetched data to match it.
  return f64_to_f32(
      velmora.get_risk_factor_matrix(version, trade_time, factors, instrument_ids).to_df());
}

Table RiskFactorDataCache::read_risk_factors_from_cache(
    const DateTime& trade_time, const std::vector<std::string>& factors,
    const std::vector<std::string>& instrument_ids) {
  return read_from_cache(trade_time, factors, instrument_ids);
}

Table ReturnDataCache::get_data_matrix(const DateTime& trade_time,
                                       const std::vector<std::string>& factors,
                                       const std::vector<std::string>& instrument_ids,
                                       const Kwargs&) {
  return f64_to_f32(velmora.get_return_matrix(trade_time, factors, instrument_ids).to_df());
}

Table detail::FactorCacheBase::read_factor_from_cache(
    const DateTime& trade_time, const std::vector<std::string>& factors,
    const std::vector<std::string>& instrument_ids) {
  return read_from_cache(trade_time, factors, instrument_ids);
}

Table detail::ReturnCacheBase::read_return_from_cache(
    const DateTime& trade_time, const std::vector<std::string>& factors,
    const std::vector<std::string>& instrument_ids, const std::string& adj_method) {
  return read_from_cache(trade_time, factors, instrument_ids, {{"adj_method", adj_method}});
}

}  // namespace velmora
