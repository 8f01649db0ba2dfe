// Exchange snapshots of stocks and futures.
#include <gtest/gtest.h>

#include "tests/dbo/sr/catalogue/reads_fixture.hpp"
#include "tests/dbo/sr/catalogue/reads_tables.hpp"

namespace velmora::testing {
namespace {

Date day(int d) {
  return Date::from_ymd(2024, 1, d);
}

class Snapshots : public CatalogueTest {
 protected:
  void hold(std::string_view futures_volume = "BIGINT") {
    tables_ = std::make_unique<WarehouseTables>(std::vector<WarehouseTableSpec>{
        tables::md_snapshot(), tables::md_snapshot_fut(futures_volume)});
  }

  void fill_futures() {
    tables_->execute(
        "INSERT INTO md_snapshot_fut VALUES "
        "('2024-01-04','IF2401.CCFX','F','2024-01-04 09:30:00.5',100,7,3500.2),"
        "('2024-01-05','IF2401.CCFX','F','2024-01-05 09:30:00.5',101,8,3510.4),"
        "('2024-01-05','IC2401.CCFX','F','2024-01-05 09:30:00.5',50,NULL,5400)");
  }

  std::unique_ptr<WarehouseTables> tables_;
};

TEST_F(Snapshots, FuturesSnapshotsTakeTheTradingDayWindowAndIgnoreMarkets) {
  hold();
  fill_futures();
  struct Case {
    TimeBound start;
    TimeBound end;
    MdSnapshotOptions options;
    std::string where;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {day(5),
       day(5),
       {},
       "md_date = '20240105'",
       {"IC2401.CCFX 2024-01-05", "IF2401.CCFX 2024-01-05"}},
      {day(4),
       day(6),
       {.instruments = {"IF2401.CCFX"}, .markets = {"XSHG"}},
       "md_date >= '20240104' AND md_date < '20240106' AND instrument_id IN ('IF2401.CCFX')",
       {"IF2401.CCFX 2024-01-04", "IF2401.CCFX 2024-01-05"}},
      {DateTime::from_parts(2024, 1, 4, 9),
       DateTime::from_parts(2024, 1, 4, 15),
       {.markets = {"CCFX"}},
       "md_date = '20240104'",
       {"IF2401.CCFX 2024-01-04"}},
      {day(4),
       day(5),
       {},
       "md_date >= '20240104' AND md_date < '20240105'",
       {"IF2401.CCFX 2024-01-04"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const Run run = both_roads(
        [&](StarRocks& sr) { return sr.get_future_md_snapshot(c.start, c.end, c.options); });
    EXPECT_EQ(run.statements,
              std::vector<std::string>{"SELECT * FROM md_snapshot_fut WHERE " + c.where});
    EXPECT_EQ(rows_of(run.table, {"instrument_id", "md_date"}), c.rows);
    EXPECT_TRUE(run.table.has_column("md_type"));
    EXPECT_EQ(run.table.column("trade_time").dtype(), DataType::DateTime);
  }
  const Run none =
      both_roads([](StarRocks& sr) { return sr.get_future_md_snapshot(day(1), day(2)); });
  EXPECT_EQ(none.table.num_columns(), 0u);
}

}  // namespace
}  // namespace velmora::testing
