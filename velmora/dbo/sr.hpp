// StarRocks: the client of the StarRocks analytic warehouse.
//
// One object stands for one warehouse and holds three ways in:
//   - SQL on a pooled MySQL-protocol connection to the database "research"
//     (inherited from Database; `query` returns a Table unless asked otherwise);
//   - the HTTP endpoint, for Stream Load of CSV files (`stream_load`);
//   - optionally an SFTP host: results that can be large are written by the
//     warehouse as Parquet files into a fresh directory the host serves and read
//     back from there (`query_large_data`, `query_with_cache`). Export
//     directories are never removed.
//
// Every statement the class runs — plain queries, the export, Broker Load
// submissions, load-status reads and the profile statements — goes through
// `query` / `query_with_session`, so a subclass that overrides `do_query` /
// `do_query_with_session` sees all of them.
//
// Nothing here catches: failures of the connection, the statement, the SFTP host
// or the HTTP endpoint reach the caller unchanged. Not synchronised: an object
// is used by one thread at a time (the SFTP client is created on first use).
// Several objects may be used on several threads, each with its own pool.
//
// Ownership: the object owns its pool (through Database) and the SFTP client it
// creates; `close` releases both and leaves the object usable.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/date_time.hpp"
#include "velmora/core/table.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/sr/errors.hpp"
#include "velmora/setting.hpp"
#include "velmora/utils/sftp.hpp"

namespace velmora {

// The optional parameters of the two Broker Load operations.
struct BrokerLoadOptions {
  // The job's "timeout" property, in seconds.
  int timeout = 3600;
  // Absent: the table name, "_" and the local time as "%Y%m%d%H%M%S".
  std::optional<std::string> label = std::nullopt;
  // Wait until the job has finished or was cancelled.
  bool is_sync = false;
};

// ---- catalogue types: bounds and options of the plain reads ----

// A window bound or a date argument of a catalogue read: a Date (that day at
// 00:00:00) or a DateTime (its wall-clock fields; a zone is written as it
// stands, never converted). Each read writes it with its own mask, so a
// DateTime passed for a date is cut to its day by the mask.
class TimeBound {
 public:
  TimeBound(Date date) : time_(DateTime::from_date(date)) {}  // NOLINT(google-explicit-constructor)
  TimeBound(DateTime time) : time_(std::move(time)) {}        // NOLINT(google-explicit-constructor)

  [[nodiscard]] std::string strftime(std::string_view mask) const { return time_.strftime(mask); }
  [[nodiscard]] const DateTime& time() const noexcept { return time_; }
  [[nodiscard]] Date date() const noexcept { return time_.date(); }

 private:
  DateTime time_;
};

// Filters of `get_factor_info`; an empty list adds no condition.
struct FactorInfoOptions {
  std::vector<std::string> factors = {};
  std::vector<std::string> types = {};
};

// Filters of `get_indicator_info`.
struct IndicatorInfoOptions {
  std::vector<std::string> indicators = {};
  std::vector<std::string> types = {};
};

// Filters and switches of `get_indicator_data`.
struct IndicatorDataOptions {
  std::vector<std::string> indicators = {};
  std::vector<std::string> instruments = {};
  std::vector<std::string> types = {};  // indicator types, resolved inside the statement
  bool use_last = false;                // the newest row per instrument and indicator, end included
  bool realtime = false;                // read indicator_table_realtime
};

// Filters of the sequence-series reads and their statistics.
struct SeqDataOptions {
  std::vector<std::string> factors = {};
  std::vector<std::string> instruments = {};
};

// Filters of `get_md_transaction` (instruments first, as the call takes them).
struct MdTransactionOptions {
  std::vector<std::string> instruments = {};
  std::vector<std::string> markets = {};
};

// Options of `get_instrument_industry`.
struct InstrumentIndustryOptions {
  std::string industry_source = "sws";
  std::int64_t industry_level = 1;  // 1, 2 or 3; others match nothing
  bool use_last = false;            // the latest classification on or before the date
};

// Filters of the exchange-snapshot reads. `get_future_md_snapshot` takes
// `markets` and ignores it.
struct MdSnapshotOptions {
  std::vector<std::string> instruments = {};
  std::vector<std::string> markets = {};
};

// ---- catalogue types: options of the snapshot, order-book and reference reads ----

// Options of `get_last_seq_snapshot`.
struct LastSeqSnapshotOptions {
  std::vector<std::string> instruments = {};
  // Keep only the rows lacking a best ask or a best bid price.
  bool is_filter_limit = false;
};

// Options of `get_instrument_info`; empty texts add no condition.
struct InstrumentInfoOptions {
  // Absent: trade_date, instrument_id, lot_size, price_tick, contract_unit,
  // symbol. Given: these columns in this order, each quoted as a name.
  std::optional<std::vector<std::string>> fields = std::nullopt;
  std::string market = {};
  std::string instrument_type = {};  // "option", "spot", "future" or "etf"; not checked
};

// Filters of `get_predictor_basket_series`.
struct PredictorSeriesOptions {
  std::vector<std::int64_t> predictors = {};
  std::vector<std::string> instruments = {};
};

// Filters of `get_index_weight`.
struct IndexWeightOptions {
  std::vector<std::string> index_ids = {};
  std::vector<std::string> instruments = {};
};

// Filters of `get_etf_component`.
struct EtfComponentOptions {
  std::vector<std::string> instrument_ids = {};
  std::vector<std::string> com_instrument_ids = {};
};

// ---- catalogue types: options of the factor, ex-rights and bar reads ----

// Filters of `get_factor_data`: ids and types resolve to factor numbers
// through the cached registry; an empty list adds no condition.
struct FactorDataOptions {
  std::vector<std::string> factors = {};
  std::vector<std::string> instruments = {};
  std::vector<std::string> types = {};
};

// Filters of `get_risk_factor_data`.
struct RiskFactorDataOptions {
  std::vector<std::string> factors = {};
  std::vector<std::string> instruments = {};
};

// Filters of `get_return_data`; `adj_method` is accepted and changes nothing.
struct ReturnDataOptions {
  std::vector<std::string> factors = {};
  std::vector<std::string> instruments = {};
  std::optional<std::string> adj_method = "forward";
};

// Options of `get_ex_factor_info` and `get_ex_split_info`.
struct ExRightsOptions {
  std::vector<std::string> instruments = {};      // empty: every instrument, no default rows
  std::optional<Date> trade_date = std::nullopt;  // the as-of date; absent: today
};

// Options of `get_kline`.
struct KlineOptions {
  std::vector<std::string> instruments = {};
  std::optional<TimeBound> start_time = std::nullopt;    // absent: 1900-01-01 00:00:00
  std::optional<TimeBound> end_time = std::nullopt;      // absent: now
  std::optional<std::string> adj_method = std::nullopt;  // "backward", or absent for none
};

// ---- catalogue types: options of the futures reads ----

// Options of `get_future_domain_info`.
struct FutureDomainInfoOptions {
  std::optional<std::string> instrument_sub_type = std::nullopt;  // absent or "": every sub type
  std::optional<TimeBound> start_date = std::nullopt;             // absent: 2000-01-01
  std::optional<TimeBound> end_date = std::nullopt;               // absent: today
  std::string market = "CCFX";
  std::int64_t rank_id = 1;  // 1: the dominant contract
  std::string domain_factor = "volume";
};

// Options of `_get_fut_kline`.
struct FutKlineOptions {
  std::vector<std::string> instruments = {};
  std::optional<TimeBound> start_time = std::nullopt;  // absent: 1900-01-01 00:00:00
  std::optional<TimeBound> end_time = std::nullopt;    // absent: now
};

// The ranking followed by the reads over continuous contracts.
struct FutureChainOptions {
  std::string market = "CCFX";
  std::int64_t rank_id = 1;
  std::string domain_factor = "volume";
};

// One futures sub type or several, in order, repeats kept: "IC",
// std::vector<std::string>{...} or a braced list {"IC", "IF"} (always items,
// never a text made of two pointers).
class SubTypes {
 public:
  SubTypes() = default;
  // TypeError for a null pointer.
  SubTypes(const char* one);  // NOLINT(google-explicit-constructor)
  SubTypes(std::string_view one) : items_{std::string(one)} {}  // NOLINT
  SubTypes(const std::string& one) : items_{one} {}  // NOLINT(google-explicit-constructor)
  SubTypes(std::vector<std::string> items) : items_(std::move(items)) {}  // NOLINT
  SubTypes(std::initializer_list<std::string> items) : items_(items) {}

  [[nodiscard]] const std::vector<std::string>& items() const noexcept { return items_; }

 private:
  std::vector<std::string> items_;
};

class StarRocks : public Database {
 public:
  // What the client takes from its surroundings; every member may stay unset.
  struct Options {
    // The local wall clock (naive): the date of export directories and the time
    // of default Broker Load labels. Unset: the machine's clock in the process zone.
    std::function<DateTime()> clock;
    // The 5-second pause between load-status reads of a waiting Broker Load.
    // Unset: the calling thread sleeps.
    std::function<void(std::chrono::seconds)> pause;
    // Options of the SFTP client each export builds (known hosts, retry pause).
    SFTPClient::Options sftp;
    // Receives the head of every Stream Load request exactly as it goes out
    // (request line and header lines, the Authorization line included, so keep
    // it out of logs). Unset: nothing is traced.
    std::function<void(std::string_view)> on_request_head;
  };

  explicit StarRocks(StarRocksSetting setting);
  StarRocks(StarRocksSetting setting, Options options);
  ~StarRocks() override;

  // Closes and drops the SFTP client if there is one, then closes the pool.
  void close() override;

  // ---- large results ----

  // The export road when the client has SFTP settings, else `query` as a Table.
  [[nodiscard]] Table query_large_data(std::string_view sql);
  // Exports the result of `sql` as Parquet files into
  // home_path/<local date %Y%m%d>/<version-1 UUID> and reads them back in name
  // order (numbers inside names compared as numbers), stacked. No file: a Table
  // without columns. NotImplementedError (no text) without SFTP settings.
  QueryResult query_with_cache(std::string_view sql);
  QueryResult query_with_cache(std::string_view sql, ReturnFormat return_format);

  // ---- loads ----

  // PUTs the CSV file to http_url/api/<database>/<table>/_stream_load with the
  // file's first line as the column list; returns when the reply's "Status" is
  // "Success". FileNotFoundError (the path) when nothing is there; Exception
  // "<path> is not a CSV file" unless the name ends ".csv"; OSError for a
  // directory or an unreadable file; KeyError("Status") for a reply without it;
  // StreamLoadError carrying any other reply. Redirects (up to 3) are followed
  // with the credentials and the whole body sent again.
  void stream_load(std::string_view database, std::string_view table, const std::string& file_path);
  // The column names of the file's first line.
  [[nodiscard]] static std::vector<std::string> _get_csv_headers(const std::string& csv_path);

  // Submit a Broker Load job reading file:// + file_path and return its label;
  // with is_sync, wait first (RuntimeError "label=<label> error_msg=<msg>" when
  // the job is cancelled).
  std::string broker_load_parquet(std::string_view database, std::string_view table,
                                  std::span<const std::string> fields, std::string_view file_path,
                                  const BrokerLoadOptions& options = {});
  std::string broker_load_csv(std::string_view database, std::string_view table,
                              std::span<const std::string> fields, std::string_view file_path,
                              const BrokerLoadOptions& options = {});
  // The rows of information_schema.loads carrying the label.
  [[nodiscard]] Table get_loads(std::string_view label);

  // Runs `sql` and returns the warehouse's profile of that run, all on one
  // session. A profile that is NULL comes back as nullopt.
  [[nodiscard]] std::optional<std::string> get_profile(std::string_view sql);

  // ---- catalogue: metadata, indicators, sequences, calendar, transactions, industry ----

  // Catalogue reads build one SELECT from their arguments; caller values go in
  // as quoted literals. "Small" reads run `query` and raise TypeError (the
  // result written out, "None" for no result) unless a Table comes back;
  // "large" reads run `query_large_data` and return what it gives. Nothing is
  // caught.

  // The whole factor registry, read (large) on first use and kept for the
  // client's life, also after `close`; a failed read keeps nothing. Safe to
  // call from several threads: concurrent first reads run one statement.
  [[nodiscard]] const Table& factor_info();

  // Small, checked.
  [[nodiscard]] Table get_factor_type();
  [[nodiscard]] Table get_indicator_type();
  // Always reads the warehouse, never the cached registry.
  [[nodiscard]] Table get_factor_info(const FactorInfoOptions& options = {});
  [[nodiscard]] Table get_indicator_info(const IndicatorInfoOptions& options = {});
  // `resample_type =` always holds, also for "".
  [[nodiscard]] Table get_seq_factor_info(std::string_view resample_type,
                                          const std::vector<std::string>& factors = {});
  [[nodiscard]] Table get_future_seq_factor_info(std::string_view resample_type,
                                                 const std::vector<std::string>& factors = {});
  [[nodiscard]] Table get_seq_y_info(std::string_view resample_type,
                                     const std::vector<std::string>& factors = {});

  // Large. Window on trade_time to the second; with `use_last` the end is
  // included and each instrument and indicator keeps its newest row, with `rn`.
  [[nodiscard]] Table get_indicator_data(const TimeBound& start_time, const TimeBound& end_time,
                                         const IndicatorDataOptions& options = {});

  // Large. Window on trade_time to the microsecond, end excluded.
  [[nodiscard]] Table get_seq_factor_data(const TimeBound& start_time, const TimeBound& end_time,
                                          const SeqDataOptions& options = {});
  [[nodiscard]] Table get_future_seq_factor_data(const TimeBound& start_time,
                                                 const TimeBound& end_time,
                                                 const SeqDataOptions& options = {});
  [[nodiscard]] Table get_seq_y_data(const TimeBound& start_time, const TimeBound& end_time,
                                     const SeqDataOptions& options = {});
  // The same on the statistics tables, for one `stat_type`; `get_seq_y_stat`
  // includes its end.
  [[nodiscard]] Table get_seq_factor_stat(const TimeBound& start_time, const TimeBound& end_time,
                                          std::string_view stat_type,
                                          const SeqDataOptions& options = {});
  [[nodiscard]] Table get_future_seq_factor_stat(const TimeBound& start_time,
                                                 const TimeBound& end_time,
                                                 std::string_view stat_type,
                                                 const SeqDataOptions& options = {});
  [[nodiscard]] Table get_seq_y_stat(const TimeBound& start_time, const TimeBound& end_time,
                                     std::string_view stat_type,
                                     const SeqDataOptions& options = {});

  // Small. The trading days of `market` in [start, end) (one day when both
  // fall on it), in arrival order; no result or no rows: an empty list.
  [[nodiscard]] std::vector<Date> get_trading_days(const TimeBound& start_date,
                                                   const TimeBound& end_date,
                                                   std::string_view market = "XSHG");

  // Large. Tick records by md_date window, then market, then instrument.
  [[nodiscard]] Table get_md_transaction(const TimeBound& start_date, const TimeBound& end_date,
                                         const MdTransactionOptions& options = {});

  // Small, unchecked. The classification of one date, source and level.
  [[nodiscard]] Table get_instrument_industry(const TimeBound& trade_date,
                                              const InstrumentIndustryOptions& options = {});

  // Large. Futures snapshots by md_date window and instrument.
  [[nodiscard]] Table get_future_md_snapshot(const TimeBound& start_date, const TimeBound& end_date,
                                             const MdSnapshotOptions& options = {});

 private:
  std::mutex _factor_info_mutex;  // held over the registry's fill

 public:
  // ---- catalogue: snapshots, order book, universe, instruments, predictors, ETFs ----

  // Large. Stock snapshots by md_date window and instrument; unless `markets`
  // names only codes other than "CCFX", the futures snapshots of the same
  // window follow, without `md_type`, stacked over the union of the columns
  // (ValueError when a shared column differs in type). A failing futures read
  // discards the first.
  [[nodiscard]] Table get_md_snapshot(const TimeBound& start_date, const TimeBound& end_date,
                                      const MdSnapshotOptions& options = {});
  // Large. The system's own snapshots by md_date window and instrument.
  [[nodiscard]] Table get_seq_snapshot(const TimeBound& start_date, const TimeBound& end_date,
                                       const std::vector<std::string>& instruments = {});
  // Large. The highest `biz_index` row of each instrument after the same day's
  // midnight plus `end_time`'s microseconds (excluded) up to `end_time`
  // (included), with its `rn`.
  [[nodiscard]] Table get_last_seq_snapshot(const DateTime& end_time,
                                            const LastSeqSnapshotOptions& options = {});
  // Large. Order-book samples of one scheme (`resample_type =` always holds).
  [[nodiscard]] Table get_resample_lob(std::string_view resample_type, const TimeBound& start_date,
                                       const TimeBound& end_date,
                                       const std::vector<std::string>& instruments = {});

  // Small, unchecked. Universe members on a date; an absent or empty
  // `universe` gives every universe.
  [[nodiscard]] Table get_universe(const TimeBound& trade_date,
                                   const std::optional<std::string>& universe = std::nullopt);
  // Small, unchecked. Reference records on a date, with the chosen columns.
  [[nodiscard]] Table get_instrument_info(const TimeBound& trade_date,
                                          const InstrumentInfoOptions& options = {});
  // Small. The distinct instruments with indicator rows from the date's
  // midnight up to the next midnight (included), in arrival order.
  [[nodiscard]] std::vector<std::string> get_instrument_list(
      const TimeBound& trade_date, const std::vector<std::string>& indicators = {});

  // Large; [start, end) on the dates, equal dates match nothing.
  [[nodiscard]] Table get_predictor_basket_series(const TimeBound& start_date,
                                                  const TimeBound& end_date,
                                                  const PredictorSeriesOptions& options = {});
  [[nodiscard]] Table get_index_weight(const TimeBound& start_date, const TimeBound& end_date,
                                       const IndexWeightOptions& options = {});

  // Small; AssertionError (no text) unless a Table comes back.
  [[nodiscard]] Table get_etf_info(const std::vector<std::string>& etf_ids = {});
  // Large; [start, end) on trade_date. Component "159900" is never returned,
  // nor a null component.
  [[nodiscard]] Table get_etf_component(const TimeBound& start_date, const TimeBound& end_date,
                                        const EtfComponentOptions& options = {});
  [[nodiscard]] Table get_etf_cash_component(const TimeBound& start_date, const TimeBound& end_date,
                                             const std::vector<std::string>& instrument_ids = {});

  // ---- catalogue: factor, risk-factor and return data, ex-rights factors, bars ----

  // Large. Factor values over a trade_time window (to the second): ids and
  // types resolve to numbers through `factor_info()`; ids or types that select
  // no registry row give, without a statement, an empty Table of factor_id,
  // instrument_id, trade_time (text) and value. Values whose number the
  // registry lacks are dropped; a window without rows comes back as read.
  [[nodiscard]] Table get_factor_data(const TimeBound& start_time, const TimeBound& end_time,
                                      const FactorDataOptions& options = {});
  // Large, unchanged. The rows of one risk-model version.
  [[nodiscard]] Table get_risk_factor_data(std::string_view version, const TimeBound& start_time,
                                           const TimeBound& end_time,
                                           const RiskFactorDataOptions& options = {});
  // Large, unchanged. Forward returns.
  [[nodiscard]] Table get_return_data(const TimeBound& start_time, const TimeBound& end_time,
                                      const ReturnDataOptions& options = {});

  // Large. Per instrument its latest ex-rights event on or before the as-of
  // date, or for an asked one without such an event a row of factors 1.0 dated
  // the as-of date; one row per instrument, sorted by instrument_id. The split
  // read names its factor ex_cum_factor.
  [[nodiscard]] Table get_ex_factor_info(const ExRightsOptions& options = {});
  [[nodiscard]] Table get_ex_split_info(const ExRightsOptions& options = {});

  // Large. Stock bars of one frequency in [start, end) with trade_date added,
  // in trade_time order; "backward" scales prices by and volume against the
  // cumulative ex-rights factor of each bar's date. Exception for an unknown
  // freq or method, NotImplementedError for "forward", before any statement.
  [[nodiscard]] Table get_kline(std::string_view freq, const KlineOptions& options = {});

  // ---- catalogue: futures dominant contracts, bars and snapshots ----

  // Small, checked. The contract holding a rank per trading day, ordered by
  // trade_date, instrument_id, update_time, with the continuous contract id
  // instrument_id_ext (sub type, rank in four digits, ".", market) first.
  [[nodiscard]] Table get_future_domain_info(const FutureDomainInfoOptions& options = {});

  // Large. Futures bars of one frequency in [start, end) with trade_date
  // added; Exception for an unknown freq before any statement.
  [[nodiscard]] Table _get_fut_kline(std::string_view freq, const FutKlineOptions& options = {});

  // The bars (snapshots) of the contract holding the rank on each day, per sub
  // type, labelled with the continuous contract id and joined with that day's
  // dominant-contract row (its columns after the bar's; a name the bar side has
  // takes "_right"); sorted by instrument_id_ext, instrument_id, trade_time. No
  // row anywhere: a Table without columns. One read per contract and sub type.
  [[nodiscard]] Table get_fut_kline(std::string_view freq, const SubTypes& instrument_sub_type,
                                    const std::optional<TimeBound>& start_date,
                                    const std::optional<TimeBound>& end_date,
                                    const FutureChainOptions& options = {});
  [[nodiscard]] Table get_future_snapshot(const SubTypes& instrument_sub_type,
                                          const TimeBound& start_date, const TimeBound& end_date,
                                          const FutureChainOptions& options = {});

  // ---- state ----

  std::string db_url;
  std::string http_url;  // "http://" + host + ":" + http_port
  std::string username;
  std::string password;
  StarRocksSetting setting;
  std::string home_path;                    // "" without SFTP settings
  std::optional<SftpSetting> sftp_setting;  // decides the large-result road
  std::unique_ptr<SFTPClient> sftp_client;  // built by the first export, dropped by close
  bool force_query;
  std::optional<Table> _factor_info;  // the cache of the factor registry

 protected:
  [[nodiscard]] const Options& options() const noexcept { return options_; }
  // The injected clock, or the machine's.
  [[nodiscard]] DateTime _now() const;

 private:
  std::string _broker_load(bool csv, std::string_view database, std::string_view table,
                           std::span<const std::string> fields, std::string_view file_path,
                           const BrokerLoadOptions& options);
  void _wait_for_load(const std::string& label, std::string_view file_path);

  Options options_;
};

}  // namespace velmora
