// The facade's warehouse reads: each sends exactly the statements of the
// catalogue operation called with the arguments it should pass (missing ends
// filled with the start plus one day), and each needs a warehouse record.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmora/velmora/velmora.hpp"

namespace {

using velmora::Date;
using velmora::DateTime;
using velmora::QueryResult;
using velmora::ReturnFormat;
using velmora::Setting;
using velmora::StarRocks;
using velmora::StarRocksSetting;
using velmora::Table;
using velmora::Value;
using velmora::Velmora;
using Strings = std::vector<std::string>;

// A factor registry of two factors, so that factor reads reach their values.
Table registry() {
  // The three columns are parallel and must stay the same length: row 0 is factor 1, "f1", "alpha"
  // and row 1 is factor 2, "f2", "beta". The ids match kLabels, and "alpha" is the type that one
  // of the factor data cases filters by.
  return Table(
      {velmora::Column::from_values<std::int64_t>("factor_no", velmora::DataType::Int64, {1, 2}),
       velmora::Column::from_texts("factor_id", Strings{"f1", "f2"}),
       velmora::Column::from_texts("factor_type", Strings{"alpha", "beta"})});
}

// Records every statement and answers the registry read with `registry()`,
// every other one with a Table without rows or columns. Its clock stands still.
class RecordingWarehouse : public StarRocks {
 public:
  // The options come from a static function because they are needed before the base class, and so
  // this object, has been built.
  explicit RecordingWarehouse(const StarRocksSetting& setting)
      : StarRocks(setting, fixed_clock()) {}
  // Stands in for the query step of the client, so the catalogue code above it runs for real while
  // no server is needed. Only the SQL text is kept; the bound values and the return format are not
  // recorded and take no part in the comparison.
  QueryResult do_query(std::string_view sql, std::span<const Value>, ReturnFormat) override {
    return answer(sql);
  }
  // In the order sent and public, so that the test can compare the two clients' lists directly.
  Strings statements;

 private:
  static Options fixed_clock() {
    Options options;
    // A statement that depends on the current time must come out the same from both clients. With
    // a running clock the two calls, made one after the other, could differ for no reason that
    // matters here.
    options.clock = [] { return DateTime::from_parts(2024, 1, 8, 15, 0, 0); };
    return options;
  }
  QueryResult answer(std::string_view sql) {
    // Recorded before the answer is made, so the statement is kept even if the read fails
    // afterwards on a Table without columns. The view is copied into a string because the caller's
    // text may be gone by the time of the comparison.
    statements.emplace_back(sql);
    // The choice is made by substring: any statement that mentions "factor_info" gets the two-row
    // registry. A read that looks up its factors first can then go on to its second statement,
    // which is the one that carries the time range.
    return QueryResult(sql.find("factor_info") != std::string_view::npos ? registry() : Table());
  }
};

StarRocksSetting record() {
  // Port 1 is never contacted, since do_query is overridden; the record only has to be complete
  // enough to build a client.
  return StarRocksSetting{
      .host = "127.0.0.1", .db_port = 1, .http_port = 1, .username = "u", .password = "p"};
}

// How a call ended: "" or the text of what it raised.
template <class Client, class Call>
std::string outcome(Client& client, Call&& call) {
  // Some reads may raise once they get a Table without columns. That is no failure of the test as
  // long as both sides end alike, so the error becomes a text to compare and does not leave the
  // test.
  try {
    call(client);
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

// The start of the date-based cases. The other dates and times are placed around it, so moving it
// means moving them as well.
const Date kDay = Date::from_ymd(2024, 1, 5);
// The end the facade must fill in when only kDay is given: 2024-01-05 plus one day is 2024-01-06.
const Date kNextDay = Date::from_ymd(2024, 1, 6);
// An end before the start. It is used to show that a given end is passed on unchanged, neither
// swapped with the start nor replaced by the filled one.
const Date kDayBefore = Date::from_ymd(2024, 1, 4);
// Carries a fraction of a second and a time zone, so a fill that cut the start down to whole
// seconds or to its date, or that lost the zone, would have a chance to show in the statement.
const DateTime kTime = DateTime::from_parts(2024, 1, 5, 9, 30, 15, 250000, "Asia/Shanghai");
// The end to be filled in for kTime: the date moves on by one day while 09:30:15, the fraction and
// the zone stay as they are.
const DateTime kTimeNextDay = DateTime::from_parts(2024, 1, 6, 9, 30, 15, 250000, "Asia/Shanghai");
// On the same day as kTime but half an hour earlier, so it differs both from the start and from
// the end that would be filled in.
const DateTime kEarlier = DateTime::from_parts(2024, 1, 5, 9, 0, 0);
const Strings kIds = {"600519.XSHG", "000001.XSHE"};
// Serves as indicator names, as factor names and as the list given to get_instrument_list. For
// factor reads the names must exist in registry(), or the lookup would find nothing to read.
const Strings kLabels = {"f1", "f2"};

// One read in two forms: the call on the facade, and the call on a bare client that states what
// the facade should pass on. The label is printed when a check fails, since all the cases share
// one test body.
struct Case {
  const char* what;
  std::function<void(Velmora&)> facade;
  std::function<void(StarRocks&)> direct;
};

// The table both tests run through, so a read added here is checked for its statements and for its
// need of a warehouse record at once. The lambdas capture nothing, as they use only the constants
// above, and can safely outlive this function.
std::vector<Case> cases() {
  // Where the two calls of a case differ, the difference is the rule under test. With only kTime
  // given, the direct call spells out kTimeNextDay; with an end_time of kEarlier, it gets
  // kEarlier. The facade takes the end as an option, the client as a plain argument. Trading days
  // without a market expect "XSHG". Bars are the counterexample: both sides get the same options,
  // so absent bounds stay absent and no end is filled in.
  return {
      {"indicator types", [](Velmora& h) { (void)h.get_indicator_type(); },
       [](StarRocks& s) { (void)s.get_indicator_type(); }},
      {"factor types", [](Velmora& h) { (void)h.get_factor_type(); },
       [](StarRocks& s) { (void)s.get_factor_type(); }},
      {"indicator info",
       [](Velmora& h) { (void)h.get_indicator_info({.indicators = kLabels, .types = {"t"}}); },
       [](StarRocks& s) { (void)s.get_indicator_info({.indicators = kLabels, .types = {"t"}}); }},
      {"factor info", [](Velmora& h) { (void)h.get_factor_info({.factors = kLabels}); },
       [](StarRocks& s) { (void)s.get_factor_info({.factors = kLabels}); }},
      {"seq factor info", [](Velmora& h) { (void)h.get_seq_factor_info("1s", kLabels); },
       [](StarRocks& s) { (void)s.get_seq_factor_info("1s", kLabels); }},
      {"future seq factor info", [](Velmora& h) { (void)h.get_future_seq_factor_info("1s"); },
       [](StarRocks& s) { (void)s.get_future_seq_factor_info("1s"); }},
      {"seq y info", [](Velmora& h) { (void)h.get_seq_y_info("3s", kLabels); },
       [](StarRocks& s) { (void)s.get_seq_y_info("3s", kLabels); }},
      {"indicator data, end filled from a time",
       [](Velmora& h) {
         (void)h.get_indicator_data(kTime,
                                    {.indicators = kLabels, .instruments = kIds, .types = {"t"}});
       },
       [](StarRocks& s) {
         (void)s.get_indicator_data(kTime, kTimeNextDay,
                                    {.indicators = kLabels, .instruments = kIds, .types = {"t"}});
       }},
      {"indicator data, end filled from a date",
       [](Velmora& h) { (void)h.get_indicator_data(kDay); },
       [](StarRocks& s) { (void)s.get_indicator_data(kDay, kNextDay); }},
      {"indicator data, an earlier end kept",
       [](Velmora& h) { (void)h.get_indicator_data(kTime, {.end_time = kEarlier}); },
       [](StarRocks& s) { (void)s.get_indicator_data(kTime, kEarlier); }},
      {"seq factor stat",
       [](Velmora& h) {
         (void)h.get_seq_factor_stat(kTime, kTimeNextDay, "mean", {.factors = kLabels});
       },
       [](StarRocks& s) {
         (void)s.get_seq_factor_stat(kTime, kTimeNextDay, "mean", {.factors = kLabels});
       }},
      {"future seq factor stat",
       [](Velmora& h) { (void)h.get_future_seq_factor_stat(kDay, kNextDay, "std"); },
       [](StarRocks& s) { (void)s.get_future_seq_factor_stat(kDay, kNextDay, "std"); }},
      {"seq y stat",
       [](Velmora& h) { (void)h.get_seq_y_stat(kDay, kNextDay, "std", {.instruments = kIds}); },
       [](StarRocks& s) { (void)s.get_seq_y_stat(kDay, kNextDay, "std", {.instruments = kIds}); }},
      {"seq factor data",
       [](Velmora& h) { (void)h.get_seq_factor_data(kTime, kTimeNextDay, {.instruments = kIds}); },
       [](StarRocks& s) {
         (void)s.get_seq_factor_data(kTime, kTimeNextDay, {.instruments = kIds});
       }},
      {"future seq factor data",
       [](Velmora& h) { (void)h.get_future_seq_factor_data(kDay, kNextDay); },
       [](StarRocks& s) { (void)s.get_future_seq_factor_data(kDay, kNextDay); }},
      {"seq y data, end filled",
       [](Velmora& h) { (void)h.get_seq_y_data(kTime, {.factors = kLabels}); },
       [](StarRocks& s) { (void)s.get_seq_y_data(kTime, kTimeNextDay, {.factors = kLabels}); }},
      {"seq y data, end given",
       [](Velmora& h) { (void)h.get_seq_y_data(kDay, {.end_time = kDayBefore}); },
       [](StarRocks& s) { (void)s.get_seq_y_data(kDay, kDayBefore); }},
      {"instrument industry",
       [](Velmora& h) {
         (void)h.get_instrument_industry(kDay, {.industry_level = 2, .use_last = true});
       },
       [](StarRocks& s) {
         (void)s.get_instrument_industry(kDay, {.industry_level = 2, .use_last = true});
       }},
      {"transactions, end filled from a date",
       [](Velmora& h) {
         (void)h.get_md_transaction(kDay, {.instruments = kIds, .markets = {"XSHG"}});
       },
       [](StarRocks& s) {
         (void)s.get_md_transaction(kDay, kNextDay, {.instruments = kIds, .markets = {"XSHG"}});
       }},
      {"transactions, end filled from a time",
       [](Velmora& h) { (void)h.get_md_transaction(kTime); },
       [](StarRocks& s) { (void)s.get_md_transaction(kTime, kTimeNextDay); }},
      {"factor data, end filled from a time",
       [](Velmora& h) {
         (void)h.get_factor_data(kTime, {.factors = kLabels, .instruments = kIds});
       },
       [](StarRocks& s) {
         (void)s.get_factor_data(kTime, kTimeNextDay, {.factors = kLabels, .instruments = kIds});
       }},
      {"factor data, end filled from a date",
       [](Velmora& h) { (void)h.get_factor_data(kDay, {.types = {"alpha"}}); },
       [](StarRocks& s) { (void)s.get_factor_data(kDay, kNextDay, {.types = {"alpha"}}); }},
      {"factor data, an earlier end kept",
       [](Velmora& h) { (void)h.get_factor_data(kTime, {.end_time = kEarlier}); },
       [](StarRocks& s) { (void)s.get_factor_data(kTime, kEarlier); }},
      {"return data, end filled",
       [](Velmora& h) { (void)h.get_return_data(kTime, {.instruments = kIds}); },
       [](StarRocks& s) { (void)s.get_return_data(kTime, kTimeNextDay, {.instruments = kIds}); }},
      {"return data, end given",
       [](Velmora& h) {
         (void)h.get_return_data(kDay, {.end_time = kDayBefore, .factors = kLabels});
       },
       [](StarRocks& s) { (void)s.get_return_data(kDay, kDayBefore, {.factors = kLabels}); }},
      {"ex factors",
       [](Velmora& h) { (void)h.get_ex_factor_info({.instruments = kIds, .trade_date = kDay}); },
       [](StarRocks& s) { (void)s.get_ex_factor_info({.instruments = kIds, .trade_date = kDay}); }},
      {"ex splits", [](Velmora& h) { (void)h.get_ex_split_info({.instruments = kIds}); },
       [](StarRocks& s) { (void)s.get_ex_split_info({.instruments = kIds}); }},
      {"bars, bounds absent", [](Velmora& h) { (void)h.get_kline("1min", {.instruments = kIds}); },
       [](StarRocks& s) { (void)s.get_kline("1min", {.instruments = kIds}); }},
      {"bars, backward",
       [](Velmora& h) {
         (void)h.get_kline("1d", {.start_time = kDay, .end_time = kTime, .adj_method = "backward"});
       },
       [](StarRocks& s) {
         (void)s.get_kline("1d", {.start_time = kDay, .end_time = kTime, .adj_method = "backward"});
       }},
      {"predictor series",
       [](Velmora& h) {
         (void)h.get_predictor_basket_series(kDay, kNextDay, {.predictors = {1, 2}});
       },
       [](StarRocks& s) {
         (void)s.get_predictor_basket_series(kDay, kNextDay, {.predictors = {1, 2}});
       }},
      {"instrument list", [](Velmora& h) { (void)h.get_instrument_list(kDay, kLabels); },
       [](StarRocks& s) { (void)s.get_instrument_list(kDay, kLabels); }},
      {"instrument info",
       [](Velmora& h) {
         (void)h.get_instrument_info(kDay, {.market = "XSHG", .instrument_type = "spot"});
       },
       [](StarRocks& s) {
         (void)s.get_instrument_info(kDay, {.market = "XSHG", .instrument_type = "spot"});
       }},
      {"universe", [](Velmora& h) { (void)h.get_universe(kDay, "hs300"); },
       [](StarRocks& s) { (void)s.get_universe(kDay, "hs300"); }},
      {"snapshots, end filled",
       [](Velmora& h) { (void)h.get_md_snapshot(kDay, {.markets = {"CCFX"}}); },
       [](StarRocks& s) { (void)s.get_md_snapshot(kDay, kNextDay, {.markets = {"CCFX"}}); }},
      {"snapshots, an earlier end kept",
       [](Velmora& h) { (void)h.get_md_snapshot(kDay, {.end_date = kDayBefore}); },
       [](StarRocks& s) { (void)s.get_md_snapshot(kDay, kDayBefore); }},
      {"own snapshots, end filled",
       [](Velmora& h) { (void)h.get_seq_snapshot(kDay, {.instruments = kIds}); },
       [](StarRocks& s) { (void)s.get_seq_snapshot(kDay, kNextDay, kIds); }},
      {"order book, end filled", [](Velmora& h) { (void)h.get_resample_lob("3s", kTime); },
       [](StarRocks& s) { (void)s.get_resample_lob("3s", kTime, kTimeNextDay); }},
      {"last own snapshot",
       [](Velmora& h) { (void)h.get_last_seq_snapshot(kTime, {.is_filter_limit = true}); },
       [](StarRocks& s) { (void)s.get_last_seq_snapshot(kTime, {.is_filter_limit = true}); }},
      {"etf info", [](Velmora& h) { (void)h.get_etf_info({"510300.XSHG"}); },
       [](StarRocks& s) { (void)s.get_etf_info({"510300.XSHG"}); }},
      {"etf components",
       [](Velmora& h) { (void)h.get_etf_component(kDay, kNextDay, {.com_instrument_ids = kIds}); },
       [](StarRocks& s) {
         (void)s.get_etf_component(kDay, kNextDay, {.com_instrument_ids = kIds});
       }},
      {"etf cash components",
       [](Velmora& h) { (void)h.get_etf_cash_component(kDay, kNextDay, {"510300.XSHG"}); },
       [](StarRocks& s) { (void)s.get_etf_cash_component(kDay, kNextDay, {"510300.XSHG"}); }},
      {"dominant contracts",
       [](Velmora& h) {
         (void)h.get_future_domain_info(
             {.instrument_sub_type = "IC", .start_date = kDay, .rank_id = 2});
       },
       [](StarRocks& s) {
         (void)s.get_future_domain_info(
             {.instrument_sub_type = "IC", .start_date = kDay, .rank_id = 2});
       }},
      {"continuous futures bars",
       [](Velmora& h) {
         (void)h.get_fut_kline("1min", {"IC", "IF"}, kDay, kNextDay, {.domain_factor = "oi"});
       },
       [](StarRocks& s) {
         (void)s.get_fut_kline("1min", {"IC", "IF"}, kDay, kNextDay, {.domain_factor = "oi"});
       }},
      {"continuous futures snapshots",
       [](Velmora& h) { (void)h.get_future_snapshot("IC", kDay, kNextDay); },
       [](StarRocks& s) { (void)s.get_future_snapshot("IC", kDay, kNextDay); }},
      {"trading days, end filled", [](Velmora& h) { (void)h.get_trading_days(kDay); },
       [](StarRocks& s) { (void)s.get_trading_days(kDay, kNextDay, "XSHG"); }},
      {"trading days, end and market given",
       [](Velmora& h) { (void)h.get_trading_days(kDay, {.end_date = kNextDay, .market = "XSHE"}); },
       [](StarRocks& s) { (void)s.get_trading_days(kDay, kNextDay, "XSHE"); }},
  };
}

TEST(QueriesTest, EachReadSendsTheCatalogueStatementsOfItsArguments) {
  const Setting setting{.starrocks = record()};
  // Every case gets a new hub and a new direct client, so each list of statements holds the
  // traffic of that one case only.
  for (const Case& c : cases()) {
    // A plain pointer for looking inside: the hub owns the warehouse, so this is valid only until
    // the hub goes away at the end of the loop body.
    RecordingWarehouse* held = nullptr;
    Velmora::Options options;
    // Captures held by reference because the factory has to write to it. The factory runs inside
    // the hub's constructor, so held is set before the facade is first called.
    options.make_starrocks = [&held](const StarRocksSetting& s) {
      auto warehouse = std::make_unique<RecordingWarehouse>(s);
      // Taken before the return, which moves the ownership out of this local variable.
      held = warehouse.get();
      return warehouse;
    };
    Velmora hub(setting, nullptr, options);
    // Built from the same record and with the same fixed clock as the hub's warehouse, so only the
    // arguments passed on can make the statements differ.
    RecordingWarehouse direct(record());
    // The facade call runs on the hub's warehouse and the direct call on the other client, so
    // neither adds to the other's list.
    const std::string through_facade = outcome(hub, c.facade);
    const std::string expected = outcome(direct, c.direct);
    // Without this check a case in which neither side sent anything would pass, because two empty
    // lists are equal.
    EXPECT_FALSE(direct.statements.empty()) << c.what;
    // Compares number, order and exact text of the statements, so an extra lookup or a changed
    // default on the facade's side fails too.
    EXPECT_EQ(held->statements, direct.statements) << c.what;
    // If the read raised, the facade must report the same text as the client does; if it went
    // through, both must have gone through.
    EXPECT_EQ(through_facade, expected) << c.what;
  }
}

TEST(QueriesTest, EachReadNeedsAWarehouse) {
  // Has no warehouse record, so the hub builds no client and each read has to fail when it asks
  // for one.
  const Setting bare;
  Velmora hub(bare);
  for (const Case& c : cases()) {
    try {
      // The arguments are the valid ones from the table, so the missing record is the only thing
      // left to complain about.
      c.facade(hub);
      // Reached only if the read returned normally. It records a failure without leaving the loop,
      // so the remaining cases are still checked.
      ADD_FAILURE() << c.what << ": nothing raised";
    } catch (const velmora::VelmoraError& error) {
      // The label tells which read gave another text. An exception of another kind is not caught
      // here and ends the test as failed.
      EXPECT_STREQ(error.what(), "StarRocks is not set") << c.what;
    }
  }
}

}  // namespace
