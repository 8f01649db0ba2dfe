// Reads over continuous futures contracts: per sub type, the contracts that
// held the rank, one read per contract over its days at the rank, the rows
// kept on the days their own contract held it, labelled with the continuous id.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/table.hpp"
#include "velmora/dbo/sr.hpp"

namespace velmora::sr {

// One contract's days at the rank: [start_date, end_date) of whole days.
struct ContractPeriod {
  std::string instrument_id;
  Date start_date;  // its first trade_date among the dominant rows
  Date end_date;    // its last one plus a day
};

// The periods of a sub type's dominant rows, ordered by instrument_id.
[[nodiscard]] std::vector<ContractPeriod> contract_periods(const Table& domain);

// Sub type, the rank in decimal filled with "0" to four places, ".", market.
[[nodiscard]] std::string continuous_id(std::string_view sub_type, std::int64_t rank_id,
                                        std::string_view market);

// One sub type's rows: the chunks (each with instrument_id and trade_time)
// given trade_date, joined with the dominant rows on (trade_date,
// instrument_id), instrument_id_ext set to `label` and moved first.
[[nodiscard]] Table dominant_piece(std::vector<Table> chunks, const Table& domain,
                                   const std::string& label);

// The rows of one contract period.
using PeriodRead = std::function<Table(const ContractPeriod&)>;

// The whole chaining; a Table without columns when no sub type yields a piece.
[[nodiscard]] Table chain_dominant(StarRocks& client, const SubTypes& sub_types,
                                   const std::optional<TimeBound>& start_date,
                                   const std::optional<TimeBound>& end_date,
                                   const FutureChainOptions& options, const PeriodRead& read);

}  // namespace velmora::sr
