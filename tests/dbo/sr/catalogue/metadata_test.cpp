// Factor and indicator metadata, and the cached factor registry.
#include <gtest/gtest.h>

#include <thread>

#include "tests/dbo/sr/catalogue/reads_fixture.hpp"
#include "tests/dbo/sr/catalogue/reads_tables.hpp"

namespace velmora::testing {
namespace {

// Checks the statements and rows of the factor, indicator and sequence registries, then the factor
// registry that a client keeps in memory. The query tests fill held tables, run one read through
// both_roads and compare the SELECT text first and the rows after it. The cache tests drive a
// client directly, because they count its statements across several calls: the first factor_info()
// sends a SELECT, later calls return the same table, and a failed read leaves the cache unset.
// Tables must be held before they are filled, since holding recreates them empty.
class Metadata : public CatalogueTest {
 protected:
  // Values go in by position, so their order must match the column list in tables::factor_info().
  // The types are price, volume, price, which lets a type filter pick rows that are not
  // neighbours. Only alpha has times, and its creation time ends in one microsecond to expose any
  // loss of precision.
  void fill_factor_info() {
    tables_->execute(
        "INSERT INTO factor_info VALUES "
        "('alpha',1,'price','f','ann','bob','l2','2024-01-02 09:00:00.000001',"
        "'2024-01-03 09:00:00',"
        "'first',5),"
        "('beta',2,'volume','g','ann','bob','l2',NULL,NULL,'second',15),"
        "('gamma',3,'price','h','cid','dan','l1',NULL,NULL,'third',30)");
  }
};

TEST_F(Metadata, TypeListsReadTheirThreeColumns) {
  hold({tables::type_list("factor_type"), tables::type_list("indicator_type")});
  tables_->execute(
      "INSERT INTO factor_type VALUES ('price','Price','2024-01-02 00:00:00'),"
      "('volume','Volume',NULL)");
  tables_->execute("INSERT INTO indicator_type VALUES ('bar','Bars',NULL)");
  const Run factors = both_roads([](StarRocks& sr) { return sr.get_factor_type(); }, Road::small);
  EXPECT_EQ(factors.statements,
            (std::vector<std::string>{"SELECT factor_type, factor_type_desc, update_time FROM "
                                      "factor_type"}));
  // The column is looked up by name, and the rows are compared in the order they arrive, without
  // sorting.
  EXPECT_EQ(texts(factors.table, "factor_type"), (std::vector<std::string>{"price", "volume"}));
  const Run indicators =
      both_roads([](StarRocks& sr) { return sr.get_indicator_type(); }, Road::small);
  EXPECT_EQ(indicators.table.column_names(),
            (std::vector<std::string>{"indicator_type", "indicator_type_desc", "update_time"}));
}

// Each filter that is given adds one IN condition, ids before types, joined by AND. With no
// options the statement has no WHERE at all.
TEST_F(Metadata, RegistriesFilterByIdThenType) {
  hold({tables::factor_info(), tables::indicator_info()});
  fill_factor_info();
  tables_->execute(
      "INSERT INTO indicator_info VALUES ('close','bar','f','a','b','s',NULL,NULL,'c',60000),"
      "('vwap','bar','f','a','b','s',NULL,NULL,'v',60000),"
      "('spread','book','f','a','b','s',NULL,NULL,'s',500)");

  struct Case {
    FactorInfoOptions options;
    std::string statement;
    std::vector<std::string> ids;
  };
  // The third case repeats gamma: the id list goes into the statement unchanged, duplicates
  // included, yet the row comes back once. Beta matches the ids but is of type volume, so the type
  // condition removes it. The last case matches no row and must give an empty result, not an
  // error.
  const Case cases[] = {
      {{}, "SELECT * FROM factor_info", {"alpha", "beta", "gamma"}},
      {{.types = {"price"}},
       "SELECT * FROM factor_info WHERE factor_type IN ('price')",
       {"alpha", "gamma"}},
      {{.factors = {"gamma", "beta", "gamma"}, .types = {"price"}},
       "SELECT * FROM factor_info WHERE factor_id IN ('gamma', 'beta', 'gamma') AND factor_type "
       "IN ('price')",
       {"gamma"}},
      {{.factors = {"alpha"}, .types = {"nothing"}},
       "SELECT * FROM factor_info WHERE factor_id IN ('alpha') AND factor_type IN ('nothing')",
       {}},
  };
  for (const Case& c : cases) {
    // Names the failing case in the output, as the cases share the same assertions.
    SCOPED_TRACE(c.statement);
    const Run run =
        both_roads([&](StarRocks& sr) { return sr.get_factor_info(c.options); }, Road::small);
    EXPECT_EQ(run.statements, std::vector<std::string>{c.statement});
    EXPECT_EQ(texts(run.table, "factor_id"), c.ids);
  }

  // The indicator registry follows the same rule: spread is among the ids but has type book, so
  // just vwap is left.
  const Run indicators = both_roads(
      [](StarRocks& sr) {
        return sr.get_indicator_info({.indicators = {"vwap", "spread"}, .types = {"bar"}});
      },
      Road::small);
  EXPECT_EQ(indicators.statements,
            std::vector<std::string>{"SELECT * FROM indicator_info WHERE indicator_id IN ('vwap', "
                                     "'spread') AND indicator_type IN ('bar')"});
  EXPECT_EQ(texts(indicators.table, "indicator_id"), std::vector<std::string>{"vwap"});
}

// Unlike the id list, the resample type is part of the WHERE clause even when it is empty.
TEST_F(Metadata, SequenceRegistriesAlwaysCompareTheResampleType) {
  hold({tables::sequence_registry("seq_factor_info"),
        tables::sequence_registry("seq_factor_info_fut"), tables::sequence_registry("seq_y_info")});
  for (const char* table : {"seq_factor_info", "seq_factor_info_fut", "seq_y_info"}) {
    tables_->execute(std::string("INSERT INTO ") + table +
                     " VALUES ('f1','time_interval_ms_500','a'),('f2','time_interval_ms_500','b'),"
                     "('f1','tick','c'),('f3','','d')");
  }
  using Read = Table (StarRocks::*)(std::string_view, const std::vector<std::string>&);
  // The three methods share one signature, so pointers to them run the same checks on each table.
  // Default arguments do not carry over to a member pointer, hence the explicit {} for the id list
  // below.
  const std::pair<Read, const char*> members[] = {
      {&StarRocks::get_seq_factor_info, "seq_factor_info"},
      {&StarRocks::get_future_seq_factor_info, "seq_factor_info_fut"},
      {&StarRocks::get_seq_y_info, "seq_y_info"},
  };
  for (const auto& [read, table] : members) {
    SCOPED_TRACE(table);
    const Run all = both_roads(
        [&](StarRocks& sr) { return (sr.*read)("time_interval_ms_500", {}); }, Road::small);
    EXPECT_EQ(all.statements, std::vector<std::string>{std::string("SELECT * FROM ") + table +
                                                       " WHERE resample_type = "
                                                       "'time_interval_ms_500'"});
    EXPECT_EQ(texts(all.table, "factor_desc"), (std::vector<std::string>{"a", "b"}));
    // f2 exists only under time_interval_ms_500, so asking for f1 and f2 under tick leaves the
    // single row c.
    const Run one = both_roads(
        [&](StarRocks& sr) {
          return (sr.*read)("tick", {"f1", "f2"});
        },
        Road::small);
    EXPECT_EQ(one.statements, std::vector<std::string>{std::string("SELECT * FROM ") + table +
                                                       " WHERE factor_id IN ('f1', 'f2') AND "
                                                       "resample_type = 'tick'"});
    EXPECT_EQ(texts(one.table, "factor_desc"), std::vector<std::string>{"c"});
    // An empty type matches the row stored with an empty type, d, and does not mean "all types",
    // which would give four rows.
    const Run empty = both_roads([&](StarRocks& sr) { return (sr.*read)("", {}); }, Road::small);
    EXPECT_EQ(texts(empty.table, "factor_desc"), std::vector<std::string>{"d"});
    // A read without matches has no columns either, on both roads, so callers cannot count on
    // looking a column up by name.
    const Run none =
        both_roads([&](StarRocks& sr) { return (sr.*read)("nothing", {}); }, Road::small);
    EXPECT_EQ(none.table.num_columns(), 0u);
  }
}

TEST_F(Metadata, SmallReadsRefuseAResultThatIsNoTable) {
  // No tables are held here: the overridden do_query answers by itself, and without SFTP settings
  // the reads take the plain road.
  NoResultClient client(warehouse_setting(1, std::nullopt), test_options());
  const std::function<void()> reads[] = {
      [&] { (void)client.get_factor_type(); },
      [&] { (void)client.get_indicator_type(); },
      [&] { (void)client.get_factor_info(); },
      [&] { (void)client.get_indicator_info(); },
      [&] { (void)client.get_seq_factor_info("x"); },
      [&] { (void)client.get_future_seq_factor_info("x"); },
      [&] { (void)client.get_seq_y_info("x"); },
  };
  for (const auto& read : reads) {
    try {
      read();
      // A non-fatal failure, so the remaining reads are still tried when one does not throw.
      ADD_FAILURE() << "expected TypeError";
    } catch (const TypeError& error) {
      EXPECT_STREQ(error.what(), "None");
    }
  }
  // One recorded statement for each read shows that the error came from the missing result and not
  // from a check made before the query.
  EXPECT_EQ(client.statements.size(), std::size(reads));
}

TEST_F(Metadata, TheRegistryIsReadOnceAndKeptAfterClose) {
  hold({tables::factor_info()});
  fill_factor_info();
  for (const bool exported : {false, true}) {
    SCOPED_TRACE(exported ? "export road" : "plain road");
    // A new client for each road starts with an empty cache and an empty statement list, so the
    // counts below hold for both.
    auto client = exported ? export_client() : plain_client();
    const Table& first = client->factor_info();
    const Table& second = client->factor_info();
    // Equal addresses prove that the second call hands out the kept table and not an equal copy.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(selects_of(client->statements),
              std::vector<std::string>{"SELECT * FROM factor_info"});
    EXPECT_EQ(texts(first, "factor_id"), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(first.column("create_time").at(0),
              Value(DateTime::from_parts(2024, 1, 2, 9, 0, 0, 1)));

    // The cache must outlive the connection: after close the three rows are still there and no
    // further statement is sent.
    client->close();
    EXPECT_EQ(client->factor_info().num_rows(), 3u);
    EXPECT_EQ(client->statements.size(), 1u);

    // The query operation reads the table every time, never the cache.
    (void)client->get_factor_info();
    (void)client->get_factor_info({.types = {"price"}});
    // One statement from the cached read plus two from the queries makes three.
    EXPECT_EQ(client->statements.size(), 3u);
  }
}

TEST_F(Metadata, AFailedReadKeepsNothingAndAnEmptyOneIsKept) {
  hold({tables::factor_info()});
  // Dropping the held table makes the first read fail in the warehouse.
  tables_->drop("factor_info");
  auto client = plain_client();
  EXPECT_THROW((void)client->factor_info(), std::exception);
  EXPECT_FALSE(client->_factor_info.has_value());

  tables_->create(tables::factor_info());
  const Table& empty = client->factor_info();
  EXPECT_EQ(empty.num_columns(), 0u);  // the plain road's empty result
  // The failed attempt is counted too: one failed statement and one that found the table empty.
  EXPECT_EQ(client->statements.size(), 2u);

  // Rows added now must stay invisible, because an empty result fills the cache just as a full one
  // does.
  fill_factor_info();
  EXPECT_EQ(client->factor_info().num_rows(), 0u);  // never refreshed
  EXPECT_EQ(client->statements.size(), 2u);
}

TEST_F(Metadata, ConcurrentFirstReadsRunOneStatement) {
  hold({tables::factor_info()});
  fill_factor_info();
  auto client = export_client();
  // Each thread writes its own slot, so the vector needs no lock as long as it is not resized.
  std::vector<const Table*> seen(6, nullptr);
  {
    // The inner block ends the life of the jthreads, which joins them. Without it the checks below
    // could run while readers are still writing.
    std::vector<std::jthread> readers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // The index is captured by value, since the loop changes it while earlier threads may not
      // have started.
      readers.emplace_back([&, i] { seen[i] = &client->factor_info(); });
    }
  }
  EXPECT_EQ(client->statements.size(), 1u);
  for (const Table* table : seen) {
    // Stops at a null slot, so that seen[0] is known to be valid before it is dereferenced at the
    // end.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table, seen[0]);
  }
  EXPECT_EQ(seen[0]->num_rows(), 3u);
}

}  // namespace
}  // namespace velmora::testing
