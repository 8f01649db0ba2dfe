// Sequence factors and targets: values and statistics, to the microsecond.
#include <gtest/gtest.h>

#include "tests/dbo/sr/catalogue/reads_fixture.hpp"
#include "tests/dbo/sr/catalogue/reads_tables.hpp"

namespace velmora::testing {
namespace {

DateTime at(int second, int micro = 0) {
  return DateTime::from_parts(2024, 1, 5, 9, 30, second, micro);
}

class Sequences : public CatalogueTest {};

TEST_F(Sequences, ValueReadsTakeTheMicrosecondWindowWithoutItsEnd) {
  using Read = Table (StarRocks::*)(const TimeBound&, const TimeBound&, const SeqDataOptions&);
  const std::pair<Read, std::string> members[] = {
      {&StarRocks::get_seq_factor_data, "seq_factor_table"},
      {&StarRocks::get_future_seq_factor_data, "seq_factor_table_fut"},
      {&StarRocks::get_seq_y_data, "seq_y_table"},
  };
  std::vector<WarehouseTableDef> specs;
  for (const auto& member : members) specs.push_back(tables::sequence_values(member.second));
  hold(specs);
  for (const auto& [read, table] : members) {
    SCOPED_TRACE(table);
    tables_->execute("INSERT INTO " + table +
                     " VALUES ('A','2024-01-05 09:30:00','f1',1,NULL),"
                     "('A','2024-01-05 09:30:00.000001','f1',2,NULL),"
                     "('B','2024-01-05 09:30:00','f2',3,NULL),"
                     "('A','2024-01-05 09:30:01','f2',4,NULL)");
    const auto values = [&](const TimeBound& start, const TimeBound& end,
                            const SeqDataOptions& options = {}) {
      const Run run = both_roads([&](StarRocks& sr) { return (sr.*read)(start, end, options); });
      return std::make_pair(rows_of(run.table, {"instrument_id", "factor_id", "value"}),
                            run.statements);
    };
    const auto same = values(at(0, 1), at(0, 1));
    EXPECT_EQ(same.first, std::vector<std::string>{"A f1 2.0"});
    EXPECT_EQ(same.second, std::vector<std::string>{"SELECT * FROM " + table +
                                                    " WHERE trade_time = '2024-01-05 "
                                                    "09:30:00.000001'"});
    EXPECT_EQ(values(at(0), at(0, 1)).first, (std::vector<std::string>{"A f1 1.0", "B f2 3.0"}));
    EXPECT_EQ(values(at(0), at(1)).first,
              (std::vector<std::string>{"A f1 1.0", "A f1 2.0", "B f2 3.0"}));
    const auto filtered = values(at(0), at(2), {.factors = {"f2"}, .instruments = {"A"}});
    EXPECT_EQ(filtered.first, std::vector<std::string>{"A f2 4.0"});
    EXPECT_EQ(filtered.second,
              std::vector<std::string>{"SELECT * FROM " + table +
                                       " WHERE trade_time >= '2024-01-05 09:30:00.000000' AND "
                                       "trade_time < '2024-01-05 09:30:02.000000' AND factor_id "
                                       "IN ('f2') AND instrument_id IN ('A')"});
  }
}

TEST_F(Sequences, StatisticReadsCompareTheTypeLastAndOnlyTargetsIncludeTheirEnd) {
  using Read = Table (StarRocks::*)(const TimeBound&, const TimeBound&, std::string_view,
                                    const SeqDataOptions&);
  struct Member {
    Read read;
    std::string table;
    bool end_included;
  };
  const Member members[] = {
      {&StarRocks::get_seq_factor_stat, "seq_factor_stat_table", false},
      {&StarRocks::get_future_seq_factor_stat, "seq_factor_stat_table_fut", false},
      {&StarRocks::get_seq_y_stat, "seq_y_stat_table", true},
  };
  std::vector<WarehouseTableDef> specs;
  for (const Member& member : members) specs.push_back(tables::sequence_stats(member.table));
  hold(specs);
  for (const Member& m : members) {
    SCOPED_TRACE(m.table);
    tables_->execute("INSERT INTO " + m.table +
                     " VALUES ('A','2024-01-05 09:30:00','f1','mean_5d',1),"
                     "('A','2024-01-05 09:30:00.000001','f1','mean_5d',2),"
                     "('A','2024-01-05 09:30:00','f1','std_5d',3),"
                     "('B','2024-01-05 09:30:00.000001','f2','mean_5d',4)");
    const auto stats = [&](const TimeBound& start, const TimeBound& end, std::string_view type,
                           const SeqDataOptions& options = {}) {
      const Run run =
          both_roads([&](StarRocks& sr) { return (sr.*m.read)(start, end, type, options); });
      return std::make_pair(rows_of(run.table, {"instrument_id", "stat_type", "value"}),
                            run.statements);
    };
    EXPECT_EQ(stats(at(0), at(0), "mean_5d").first, std::vector<std::string>{"A mean_5d 1.0"});
    const auto apart = stats(at(0), at(0, 1), "mean_5d");
    EXPECT_EQ(apart.first, m.end_included ? (std::vector<std::string>{
                                                "A mean_5d 1.0", "A mean_5d 2.0", "B mean_5d 4.0"})
                                          : std::vector<std::string>{"A mean_5d 1.0"});
    const auto filtered = stats(at(0), at(1), "mean_5d", {.factors = {"f1"}, .instruments = {"A"}});
    EXPECT_EQ(filtered.first, (std::vector<std::string>{"A mean_5d 1.0", "A mean_5d 2.0"}));
    EXPECT_EQ(filtered.second,
              std::vector<std::string>{"SELECT * FROM " + m.table +
                                       " WHERE trade_time >= '2024-01-05 09:30:00.000000' AND "
                                       "trade_time " +
                                       (m.end_included ? "<=" : "<") +
                                       " '2024-01-05 09:30:01.000000' AND factor_id IN ('f1') "
                                       "AND instrument_id IN ('A') AND stat_type = 'mean_5d'"});
    EXPECT_EQ(stats(at(0), at(1), "std_5d").first, std::vector<std::string>{"A std_5d 3.0"});
    EXPECT_TRUE(stats(at(0), at(1), "").first.empty());
    EXPECT_TRUE(stats(at(0), at(1), "mean_5D").first.empty());
  }
}

}  // namespace
}  // namespace velmora::testing
