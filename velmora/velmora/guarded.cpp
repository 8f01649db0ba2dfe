// Velmora: the operations that report every failure as VelmoraError, the
// failure itself kept as the nested cause.
#include <exception>
#include <utility>

#include "velmora/velmora/velmora.hpp"

namespace velmora {
namespace {

template <class Body>
auto guarded(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& error) {
    std::throw_with_nested(VelmoraError(error.what()));
  }
}

}  // namespace

void Velmora::upsert_from_file(std::string_view database, std::string_view table,
                               const std::string& file_path) {
  guarded([&] { starrocks().stream_load(database, table, file_path); });
}

Table Velmora::get_blacklist(const std::vector<std::string>& blacklist_ids,
                             std::optional<Date> end_date) {
  return guarded([&] { return postgres().get_blacklist(blacklist_ids, end_date); });
}

Table Velmora::get_sbl_list(std::vector<std::string> brokers, std::vector<std::string> sbl_ids,
                            std::optional<Date> start_date, std::optional<Date> end_date) {
  return guarded([&] {
    // The client's own version default (the day's first batch) applies.
    SblListOptions options;
    options.brokers = std::move(brokers);
    options.sbl_ids = std::move(sbl_ids);
    options.start_date = start_date;
    options.end_date = end_date;
    return postgres().get_sbl_list(options);
  });
}

Table Velmora::get_index_weight(const TimeBound& start_date, const TimeBound& end_date,
                                const IndexWeightOptions& options) {
  return guarded([&] { return starrocks().get_index_weight(start_date, end_date, options); });
}

}  // namespace velmora
