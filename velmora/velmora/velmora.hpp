// Velmora: the one object through which a research program reaches the
// warehouse (StarRocks), the strategy database (PostgreSQL) and the real-time
// Redis streams.
//
//   velmora::Setting setting{.redis = redis, .starrocks = warehouse};
//   velmora::Velmora hub(setting);
//   velmora::Table bars = hub.get_kline("1min", {.instruments = {"600519.XSHG"}});
//   for (auto& matrix : hub.read_factor_matrix({.block = 2000})) use(matrix);
//   hub.close();
//
// Construction builds one client per back-end record that is present, in this
// order: the warehouse client, the stream client (creating the consumer group
// `ident` on every RsTopic topic in one `ensure_group` call), the
// strategy-database client. Nothing is caught: a failure leaves the
// construction with that client's own error. No connection is opened other
// than the group creation.
//
// Ownership: the facade owns its clients for its whole life. `setting` is held
// by reference and must outlive the facade (temporaries are refused); changes
// made to it later are seen. The logger is shared with the host.
//
// Threads: the facade takes no locks of its own; its clients are used as their
// own headers allow (the warehouse and database clients by one thread at a
// time). Neither copyable nor movable.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/core/date_time.hpp"
#include "velmora/dbo/pg.hpp"
#include "velmora/dbo/redis_stream.hpp"
#include "velmora/dbo/sr.hpp"
#include "velmora/setting.hpp"
#include "velmora/utils/logger.hpp"
#include "velmora/velmora/bar_data_matrix.hpp"
#include "velmora/velmora/calendar.hpp"
#include "velmora/velmora/cron_task.hpp"
#include "velmora/velmora/errors.hpp"
#include "velmora/velmora/rs_topic.hpp"
#include "velmora/velmora/stream_reader.hpp"

namespace velmora {

class Calendar;

// What the facade takes from its surroundings; every member may stay unset.
struct VelmoraOptions {
  // Build the warehouse and strategy-database clients (tests hand in
  // stand-ins). Unset: StarRocks and Postgres from their records.
  std::function<std::unique_ptr<StarRocks>(const StarRocksSetting&)> make_starrocks;
  std::function<std::unique_ptr<Postgres>(const PostgresSetting&)> make_postgres;
  // The local wall clock (naive). Unset: DateTime::now().
  std::function<DateTime()> clock;
  // The alert target of failed task posts: a chat group or user the logger's
  // alert channel knows. A deployment value; empty unless set.
  std::string send_error_to;
  // How long a task post may take.
  std::chrono::milliseconds task_timeout{5000};
};

// ---- the options of the facade's reads that fill a missing end ----
//
// The end is optional here only: when it is absent the facade asks for the
// start plus one day (a date's next day, a time's same wall clock on the next
// day, zone kept). A given end passes unchanged, also one before the start.

struct IndicatorDataQuery {
  std::optional<TimeBound> end_time = std::nullopt;
  std::vector<std::string> indicators = {};
  std::vector<std::string> instruments = {};
  std::vector<std::string> types = {};
};

struct SeqYDataQuery {
  std::optional<TimeBound> end_time = std::nullopt;
  std::vector<std::string> factors = {};
  std::vector<std::string> instruments = {};
};

struct MdTransactionQuery {
  std::optional<TimeBound> end_date = std::nullopt;
  std::vector<std::string> instruments = {};
  std::vector<std::string> markets = {};
};

struct FactorDataQuery {
  std::optional<TimeBound> end_time = std::nullopt;
  std::vector<std::string> factors = {};
  std::vector<std::string> instruments = {};
  std::vector<std::string> types = {};
};

struct ReturnDataQuery {
  std::optional<TimeBound> end_time = std::nullopt;
  std::vector<std::string> factors = {};
  std::vector<std::string> instruments = {};
  std::optional<std::string> adj_method = "forward";  // passed on; changes nothing
};

struct MdSnapshotQuery {
  std::optional<TimeBound> end_date = std::nullopt;
  std::vector<std::string> instruments = {};
  std::vector<std::string> markets = {};
};

struct SeqSnapshotQuery {
  std::optional<TimeBound> end_date = std::nullopt;
  std::vector<std::string> instruments = {};
};

struct ResampleLobQuery {
  std::optional<TimeBound> end_date = std::nullopt;
  std::vector<std::string> instruments = {};
};

struct TradingDaysQuery {
  std::optional<TimeBound> end_date = std::nullopt;
  std::string market = "XSHG";
};

// How a facade stream reader starts.
struct StreamReadOptions {
  // Move the consumer group to this time (a zone-less time is local) and
  // acknowledge the consumer's pending entries unread; absent: deliver them first.
  std::optional<DateTime> start_time = std::nullopt;
  // Absent: the reader's own topic.
  std::optional<std::string> topic = std::nullopt;
  // Milliseconds one request for new entries waits; 0 waits for ever.
  int block = 0;
};

class Velmora {
 public:
  using Options = VelmoraOptions;

  explicit Velmora(const Setting& setting, std::shared_ptr<Logger> custom_logger = nullptr,
                   Options options = {});
  // The facade keeps a reference to the setting: a temporary would not outlive it.
  Velmora(Setting&&, std::shared_ptr<Logger> = nullptr, Options = {}) = delete;
  Velmora(const Setting&&, std::shared_ptr<Logger> = nullptr, Options = {}) = delete;
  virtual ~Velmora();
  Velmora(const Velmora&) = delete;
  Velmora& operator=(const Velmora&) = delete;

  // ---- clients ----

  // The held client; VelmoraError "StarRocks is not set", "Postgres is not
  // set" or "Redis is not set" when its record was absent. The same object on
  // every call; nothing is checked or connected.
  [[nodiscard]] StarRocks& starrocks() const;
  [[nodiscard]] Postgres& postgres() const;
  [[nodiscard]] RedisStream& redis() const;

  // Closes the warehouse client, then the strategy-database client, each only
  // if held; a failure of the first leaves at once. The stream client stays
  // open until the facade is destroyed; the clients stay held and usable.
  void close();

  // ---- warehouse reads ----
  //
  // Each passes its arguments, in its own order, to the StarRocks operation of
  // the same name and returns that result as it comes; nothing is caught.
  // VelmoraError "StarRocks is not set" without a warehouse record. The reads
  // whose options hold an optional end fill it first (see the *Query types).

  [[nodiscard]] Table get_indicator_type();
  [[nodiscard]] Table get_factor_type();
  [[nodiscard]] Table get_indicator_info(const IndicatorInfoOptions& options = {});
  [[nodiscard]] Table get_factor_info(const FactorInfoOptions& options = {});
  [[nodiscard]] Table get_seq_factor_info(std::string_view resample_type,
                                          const std::vector<std::string>& factors = {});
  [[nodiscard]] Table get_future_seq_factor_info(std::string_view resample_type,
                                                 const std::vector<std::string>& factors = {});
  [[nodiscard]] Table get_seq_y_info(std::string_view resample_type,
                                     const std::vector<std::string>& factors = {});
  // The stored indicator table, every row of the window.
  [[nodiscard]] Table get_indicator_data(const TimeBound& start_time,
                                         const IndicatorDataQuery& options = {});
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
  [[nodiscard]] Table get_seq_factor_data(const TimeBound& start_time, const TimeBound& end_time,
                                          const SeqDataOptions& options = {});
  [[nodiscard]] Table get_future_seq_factor_data(const TimeBound& start_time,
                                                 const TimeBound& end_time,
                                                 const SeqDataOptions& options = {});
  [[nodiscard]] Table get_seq_y_data(const TimeBound& start_time,
                                     const SeqYDataQuery& options = {});
  [[nodiscard]] Table get_instrument_industry(const TimeBound& trade_date,
                                              const InstrumentIndustryOptions& options = {});
  [[nodiscard]] Table get_md_transaction(const TimeBound& start_date,
                                         const MdTransactionQuery& options = {});
  [[nodiscard]] Table get_factor_data(const TimeBound& start_time,
                                      const FactorDataQuery& options = {});
  [[nodiscard]] Table get_return_data(const TimeBound& start_time,
                                      const ReturnDataQuery& options = {});
  [[nodiscard]] Table get_ex_factor_info(const ExRightsOptions& options = {});
  [[nodiscard]] Table get_ex_split_info(const ExRightsOptions& options = {});
  // Absent bounds pass on as absent.
  [[nodiscard]] Table get_kline(std::string_view freq, const KlineOptions& options = {});
  [[nodiscard]] Table get_predictor_basket_series(const TimeBound& start_date,
                                                  const TimeBound& end_date,
                                                  const PredictorSeriesOptions& options = {});

  [[nodiscard]] std::vector<std::string> get_instrument_list(
      const TimeBound& trade_date, const std::vector<std::string>& indicators = {});
  [[nodiscard]] Table get_instrument_info(const TimeBound& trade_date,
                                          const InstrumentInfoOptions& options = {});
  [[nodiscard]] Table get_universe(const TimeBound& trade_date,
                                   const std::optional<std::string>& universe = std::nullopt);
  [[nodiscard]] Table get_md_snapshot(const TimeBound& start_date,
                                      const MdSnapshotQuery& options = {});
  [[nodiscard]] Table get_seq_snapshot(const TimeBound& start_date,
                                       const SeqSnapshotQuery& options = {});
  [[nodiscard]] Table get_resample_lob(std::string_view resample_type, const TimeBound& start_date,
                                       const ResampleLobQuery& options = {});
  [[nodiscard]] Table get_last_seq_snapshot(const DateTime& end_time,
                                            const LastSeqSnapshotOptions& options = {});
  [[nodiscard]] Table get_etf_info(const std::vector<std::string>& etf_ids = {});
  [[nodiscard]] Table get_etf_component(const TimeBound& start_date, const TimeBound& end_date,
                                        const EtfComponentOptions& options = {});
  [[nodiscard]] Table get_etf_cash_component(const TimeBound& start_date, const TimeBound& end_date,
                                             const std::vector<std::string>& instrument_ids = {});
  [[nodiscard]] Table get_future_domain_info(const FutureDomainInfoOptions& options = {});
  [[nodiscard]] Table get_fut_kline(std::string_view freq, const SubTypes& instrument_sub_type,
                                    const std::optional<TimeBound>& start_date,
                                    const std::optional<TimeBound>& end_date,
                                    const FutureChainOptions& options = {});
  [[nodiscard]] Table get_future_snapshot(const SubTypes& instrument_sub_type,
                                          const TimeBound& start_date, const TimeBound& end_date,
                                          const FutureChainOptions& options = {});
  [[nodiscard]] std::vector<Date> get_trading_days(const TimeBound& start_date,
                                                   const TradingDaysQuery& options = {});

  // ---- bulk load, strategy lists and index weights ----
  //
  // Every failure, a missing back end included, leaves as a VelmoraError with
  // the failure's text and the failure nested inside as its cause.

  // Stream Load of one CSV file into `database`.`table`.
  void upsert_from_file(std::string_view database, std::string_view table,
                        const std::string& file_path);
  // The latest entries of each blacklist on or before `end_date` (absent: today).
  [[nodiscard]] Table get_blacklist(const std::vector<std::string>& blacklist_ids,
                                    std::optional<Date> end_date = std::nullopt);
  // The day's first securities-lending batch of the latest date in the window.
  [[nodiscard]] Table get_sbl_list(std::vector<std::string> brokers = {},
                                   std::vector<std::string> sbl_ids = {},
                                   std::optional<Date> start_date = std::nullopt,
                                   std::optional<Date> end_date = std::nullopt);
  // Index constituent weights in [start, end) of the dates.
  [[nodiscard]] Table get_index_weight(const TimeBound& start_date, const TimeBound& end_date,
                                       const IndexWeightOptions& options = {});

  // ---- matrix streams ----
  //
  // Readers return a lazy sequence (see stream_reader.hpp): nothing reaches
  // Redis before its first item. Matrix readers hand on the BarMatrix messages
  // of their topic as BarDataMatrix values and pass over other messages; the
  // notice reader hands on every entry's JSON value. Default topics:
  // "indicator:5min", "factor:5min", "predictor", "NOTIFY:SBL".
  [[nodiscard]] StreamReader<BarDataMatrix> read_indicator_matrix(
      const StreamReadOptions& options = {}) const;
  [[nodiscard]] StreamReader<BarDataMatrix> read_factor_matrix(
      const StreamReadOptions& options = {}) const;
  [[nodiscard]] StreamReader<BarDataMatrix> read_predictor_matrix(
      const StreamReadOptions& options = {}) const;
  [[nodiscard]] StreamReader<nlohmann::ordered_json> read_sbl_notify(
      const StreamReadOptions& options = {}) const;

  // Append the matrix's message form as one entry ("Redis is not set" comes
  // after the message is built).
  void write_indicator_matrix(const BarDataMatrix& matrix,
                              std::string_view topic = RsTopic::indicator_5min) const;
  void write_factor_matrix(const BarDataMatrix& matrix,
                           std::string_view topic = RsTopic::factor_5min) const;
  void write_predictor_matrix(const BarDataMatrix& matrix,
                              std::string_view topic = RsTopic::predictor) const;

  // Empty the stream: its entries and pending lists go, its consumer groups
  // are made again at "0", so readers keep working.
  void delete_indicator_matrix(std::string_view topic = RsTopic::indicator_5min) const;
  void delete_factor_matrix(std::string_view topic = RsTopic::factor_5min) const;
  void delete_predictor_matrix(std::string_view topic = RsTopic::predictor) const;

  // ---- task-status posts ----

  // POSTs the task's JSON form to http://<cron_server.host>:<port>/update_task/
  // and returns the reply's JSON. VelmoraError "cron_server url is not set"
  // without a scheduling-server record, before anything else. A failure to
  // encode, send or be accepted (a status outside 200-299) is reported, with
  // its kind, text and causes, to `send_error_to` through the logger's alert
  // channel (or as an ERROR line when there is none), and an empty object is
  // returned; the alert channel's own ValueErrors reach the caller. A 2xx
  // reply that is not JSON raises ValueError, unreported.
  nlohmann::ordered_json post_task(const CronTask& task);  // to Options::send_error_to
  nlohmann::ordered_json post_task(const CronTask& task, std::string_view send_error_to);

  // ---- trading calendar and matrix builders ----

  // The trading calendar, built on the first read (one warehouse read) and
  // kept; a failed build leaves none, so the next read tries again. Safe to
  // read from several threads.
  [[nodiscard]] Calendar& calendar();

  // The latest value of each indicator and instrument from midnight of the
  // trading day `expire_days` days before `trade_time` up to `trade_time`.
  // Rows follow `instrument_ids`, columns `indicators` (empty: the ids found,
  // in code-point order); NaN where nothing is stored. No rows: all NaN, a
  // zone-less `trade_time` given `setting.timezone`. KeyError for a missing
  // column, ValueError naming a repeated (instrument, id) pair.
  [[nodiscard]] BarDataMatrix get_indicator_matrix(const DateTime& trade_time,
                                                   const std::vector<std::string>& indicators,
                                                   const std::vector<std::string>& instrument_ids,
                                                   std::int64_t expire_days = 1,
                                                   bool realtime = false);
  // The values stamped exactly `trade_time`, shaped as above.
  [[nodiscard]] virtual BarDataMatrix get_factor_matrix(
      const DateTime& trade_time, const std::vector<std::string>& factors,
      const std::vector<std::string>& instrument_ids);
  [[nodiscard]] virtual BarDataMatrix get_risk_factor_matrix(
      const std::string& version, const DateTime& trade_time,
      const std::vector<std::string>& factors, const std::vector<std::string>& instrument_ids);
  // Forward returns; the adjustment is passed on and changes nothing.
  [[nodiscard]] virtual BarDataMatrix get_return_matrix(
      const DateTime& trade_time, const std::vector<std::string>& factors,
      const std::vector<std::string>& instrument_ids);
  [[nodiscard]] virtual BarDataMatrix get_return_matrix(
      const DateTime& trade_time, const std::vector<std::string>& factors,
      const std::vector<std::string>& instrument_ids, const std::string& adj_method);
  // One matrix per stored bar time from midnight of `start_date` up to (not
  // including) midnight of `end_date`, ascending, from one query whose window
  // opens at the trading day `expire_days` days before `start_date`.
  // AssertionError "<widened start>~<end_date> > 30 days" for longer spans.
  [[nodiscard]] std::vector<BarDataMatrix> get_indicator_matrix_list(
      const Date& start_date, const Date& end_date, const std::vector<std::string>& indicators,
      const std::vector<std::string>& instrument_ids, std::int64_t expire_days = 1);

  // ---- state ----

  const Setting& setting;
  // The logger failures are reported through; null stands for the process-wide `logger`.
  std::shared_ptr<Logger> custom_logger;

 protected:
  [[nodiscard]] const Options& options() const noexcept { return options_; }
  // The injected clock, or the machine's (naive local time).
  [[nodiscard]] DateTime _now() const;

 private:
  template <class T, class Decode>
  [[nodiscard]] StreamReader<T> open_stream(const StreamReadOptions& options,
                                            std::string_view topic, Decode decode) const;
  void write_matrix(const BarDataMatrix& matrix, std::string_view topic) const;

  Options options_;
  std::unique_ptr<StarRocks> _starrocks;
  std::unique_ptr<RedisStream> _redis;
  std::unique_ptr<Postgres> _postgres;

  // ---- trading calendar: its lock and the calendar built on first use ----
  friend class Calendar;  // "today" is the facade's clock
  [[nodiscard]] Date _today() const { return _now().date(); }
  std::mutex _calendar_mutex;
  std::unique_ptr<Calendar> _calendar;
};

}  // namespace velmora
