// The facade's matrix and notice streams against the test Redis: laziness,
// start positions, the pending and live phases as readers see them, skipping,
// failures and the deleters. Tests on the fixed topics take turns through
// FixedTopics; the others use streams of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixed_topics.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_tz.hpp"
#include "tests/support/service_env.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/velmora/velmora.hpp"

namespace {

using velmora::BarDataMatrix;
using velmora::DateTime;
using velmora::RsTopic;
using velmora::Setting;
using velmora::Velmora;
using velmora::VelmoraError;
using velmora::testing::FixedTopics;
using velmora::testing::LogCapture;
using velmora::testing::ScopedTz;
using Strings = std::vector<std::string>;

// Builds a small 2 x 2 matrix that tests tell apart by its sequence number. It holds a NaN and a
// negative value, so the comparison has to cope with both.
BarDataMatrix sample(std::int64_t sequence, double first = 1.5) {
  BarDataMatrix::Matrix cells(2, 2);
  // Eigen's comma initializer fills row by row, so row 0 is first and NaN, and row 1 is 3 and -4.
  cells << first, std::numeric_limits<double>::quiet_NaN(), 3, -4;
  const DateTime time = DateTime::from_parts(2024, 1, 5, 9, 30, 0);
  return BarDataMatrix(sequence, time, time, {"600519.XSHG", "000001.XSHE"}, {"f1", "f2"}, cells);
}

// What a reader gives back for a written matrix.
void expect_delivered(const BarDataMatrix& got, const BarDataMatrix& written) {
  // The written matrix goes through the message form as well, so both sides have passed the same
  // conversion. What is compared is a stream read against a plain decode, not against the raw
  // input.
  const BarDataMatrix expected = BarDataMatrix::from_proto(written.to_proto());
  EXPECT_EQ(got.msg_sequence, expected.msg_sequence);
  EXPECT_EQ(got.trade_time, expected.trade_time);
  EXPECT_EQ(got.instrument_ids, expected.instrument_ids);
  EXPECT_EQ(got.cols, expected.cols);
  // The loop below indexes both buffers with one size, so a size mismatch has to stop here. In a
  // helper, ASSERT leaves the helper alone; the calling test goes on.
  ASSERT_EQ(got.data_matrix.size(), expected.data_matrix.size());
  for (Eigen::Index i = 0; i < got.data_matrix.size(); ++i) {
    const double a = got.data_matrix.data()[i];
    const double b = expected.data_matrix.data()[i];
    // NaN is unequal to itself, so the second cell of sample() would fail a plain comparison.
    EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << i;
  }
}

// Consumes the reader to its end and keeps the sequence numbers. Callers pass .block = 200, so
// that the loop ends once no further entry arrives. Reaching the end also acknowledges the last
// matrix.
std::vector<std::int64_t> sequences(velmora::StreamReader<BarDataMatrix>& reader) {
  std::vector<std::int64_t> out;
  for (const BarDataMatrix& matrix : reader) out.push_back(matrix.msg_sequence);
  return out;
}

// Gives each test a turn on the fixed topics and a hub connected to the same Redis. The hub writes
// and reads as a client would, while topics_ adds raw entries and looks at the pending list and
// the groups.
class StreamsTest : public ::testing::Test {
 protected:
  StreamsTest() : setting_{.redis = topics_.setting()}, hub_(setting_) {}

  // Turns a message into the bytes of a stream entry, so that a test can alter them or add them
  // under an id of its choice through topics_.add.
  std::string envelope(const google::protobuf::Message& message) {
    return velmora::client_msg::serialize(message);
  }

  // Declaration order matters: setting_ is filled from topics_, and hub_ is built from setting_.
  // Destruction runs the other way, so the hub is gone before the topics are given up.
  FixedTopics topics_;
  Setting setting_;
  Velmora hub_;
};

TEST(FixedTopicsTest, TheLockLiesInTheServersFolderAlsoWhenNoneIsNamed) {
  const char* named = std::getenv("VELMORA_SERVICES_DIR");
  // The text is copied because the pointer from getenv may no longer be valid after unsetenv.
  const std::optional<std::string> saved =
      named != nullptr ? std::optional<std::string>(named) : std::nullopt;
  ::unsetenv("VELMORA_SERVICES_DIR");
  // Both paths are taken while the variable is unset. It is put back before the check, so a failed
  // expectation does not change the environment of later tests.
  const std::string folder = velmora::testing::services_dir();
  const std::string lock = FixedTopics::lock_path();
  if (saved) ::setenv("VELMORA_SERVICES_DIR", saved->c_str(), 1);
  EXPECT_EQ(lock, folder + "/fixed-topics.lock");  // where a plain ctest finds the servers
}

TEST(StreamsLazyTest, WithoutRedisTheFirstItemFails) {
  const Setting setting;
  Velmora hub(setting);
  // Creating a reader succeeds without Redis, even with a start time; the error waits for the
  // first item. The write and delete calls further down have no such delay and throw at once.
  auto reader = hub.read_factor_matrix({.start_time = DateTime::from_parts(2024, 1, 5)});
  auto notices = hub.read_sbl_notify();
  try {
    (void)reader.next();
    FAIL() << "no error";
  } catch (const VelmoraError& error) {
    EXPECT_STREQ(error.what(), "Redis is not set");
  }
  // The error is raised once. After that the reader counts as ended and gives no item instead of
  // throwing again.
  EXPECT_FALSE(reader.next().has_value());  // ended
  // In a range-for loop the first fetch happens in begin(), so that is where the error comes out.
  EXPECT_THROW((void)notices.begin(), VelmoraError);
  EXPECT_THROW(hub.write_indicator_matrix(sample(1)), VelmoraError);
  EXPECT_THROW(hub.delete_predictor_matrix(), VelmoraError);
}

TEST_F(StreamsTest, NothingIsSentBeforeTheFirstItem) {
  LogCapture capture;
  auto reader = hub_.read_indicator_matrix(
      {.start_time = DateTime::from_parts(2024, 1, 5, 9, 30, 0, 0, "UTC"), .block = 200});
  // The reader exists by now, but the group has not been moved. The same capture must show the
  // move after next().
  EXPECT_FALSE(capture.contains_text("INFO", "Set indicator:5min"));
  EXPECT_FALSE(reader.next().has_value());
  // 2024-01-05 09:30 UTC is 1704447000 seconds after the epoch. In milliseconds that is the first
  // half of the Redis stream id, with sequence 0 behind it.
  EXPECT_TRUE(capture.contains("INFO", "Set indicator:5min to 1704447000000-0"));
}

TEST_F(StreamsTest, StartTimesMoveTheGroupToWholeMilliseconds) {
  ScopedTz tz("Asia/Shanghai");
  // 0.6789 s after the epoch, zoned and as the same local wall clock.
  const DateTime zoned = DateTime::from_parts(1970, 1, 1, 8, 0, 0, 678900, "Asia/Shanghai");
  // Drops the zone and keeps the wall clock at 08:00. It names the same instant just because the
  // process zone is set to Asia/Shanghai above.
  const DateTime naive = zoned.with_zone({});
  for (const DateTime& start : {zoned, naive}) {
    // Empties the topic so that the second round does not meet entries of the first.
    hub_.delete_indicator_matrix();
    topics_.add(RsTopic::indicator_5min, envelope(sample(1).to_proto()), "678-0");
    topics_.add(RsTopic::indicator_5min, envelope(sample(2).to_proto()), "678-1");
    LogCapture capture;
    auto reader = hub_.read_indicator_matrix({.start_time = start, .block = 200});
    // 678900 microseconds are cut to 678 ms, and a group set to 678-0 delivers what comes after
    // that id. So 678-0 is passed by and 678-1 arrives. Rounding up to 679 would lose both.
    EXPECT_EQ(sequences(reader), std::vector<std::int64_t>{2}) << start.iso();
    EXPECT_TRUE(capture.contains("INFO", "Set indicator:5min to 678-0"));
  }
}

TEST_F(StreamsTest, EachFamilyRoundTripsOnItsDefaultTopicAndAcrossByTopic) {
  hub_.write_indicator_matrix(sample(1));
  hub_.write_factor_matrix(sample(2));
  hub_.write_predictor_matrix(sample(3));
  hub_.write_indicator_matrix(sample(4), RsTopic::indicator_1min);

  auto indicators = hub_.read_indicator_matrix({.block = 200});
  auto factors = hub_.read_factor_matrix({.block = 200});
  auto predictors = hub_.read_predictor_matrix({.block = 200});
  const auto first = indicators.next();
  ASSERT_TRUE(first.has_value());
  expect_delivered(*first, sample(1));
  // Sequence 4 went to the one-minute topic, so the default indicator topic has nothing after
  // sequence 1.
  EXPECT_FALSE(indicators.next().has_value());
  EXPECT_EQ(sequences(factors), std::vector<std::int64_t>{2});
  EXPECT_EQ(sequences(predictors), std::vector<std::int64_t>{3});

  // The family only picks the default topic.
  hub_.write_factor_matrix(sample(5));
  auto across =
      hub_.read_indicator_matrix({.topic = std::string(RsTopic::factor_5min), .block = 200});
  // Sequence 2 was acknowledged when the factor reader ran to its end, which leaves 5 as the one
  // entry to deliver.
  EXPECT_EQ(sequences(across), std::vector<std::int64_t>{5});
  auto one_minute =
      hub_.read_predictor_matrix({.topic = std::string(RsTopic::indicator_1min), .block = 200});
  EXPECT_EQ(sequences(one_minute), std::vector<std::int64_t>{4});
}

TEST_F(StreamsTest, OtherMessagesArePassedOverAndAcknowledged) {
  velmora::client_msg::MDSnapshot snapshot;
  snapshot.set_msg_type(velmora::client_msg::MsgType::md_snapshot);
  // The snapshot is added first, so the reader has to get past it to reach the matrix. Its id is
  // kept for the check on the pending list.
  const std::string skipped = topics_.add(RsTopic::factor_5min, envelope(snapshot));
  hub_.write_factor_matrix(sample(7));
  LogCapture capture(velmora::LogLevel::INFO);

  auto reader = hub_.read_factor_matrix({.block = 200});
  const auto matrix = reader.next();
  ASSERT_TRUE(matrix.has_value());
  EXPECT_EQ(matrix->msg_sequence, 7);
  // Only the matrix is still pending: the snapshot was acknowledged on the way.
  const Strings pending = topics_.pending(RsTopic::factor_5min);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_NE(pending[0], skipped);
  // Passing over a message of another type leaves no trace in the captured log.
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(StreamsTest, ATakenMatrixIsDeliveredAgainUnlessAStartTimeDropsIt) {
  hub_.write_predictor_matrix(sample(1));
  hub_.write_predictor_matrix(sample(2));
  {
    // No .block is needed here, as two entries are already waiting.
    auto reader = hub_.read_predictor_matrix();
    ASSERT_EQ(reader.next()->msg_sequence, 1);
  }  // dropped: sequence 1 stays pending
  {
    auto again = hub_.read_predictor_matrix({.block = 200});
    ASSERT_EQ(again.next()->msg_sequence, 1);  // the pending entry first
  }
  // A start time before both entries: the pending one is dropped, both come anew.
  auto restart = hub_.read_predictor_matrix(
      {.start_time = DateTime::from_parts(2000, 1, 1, 0, 0, 0, 0, "UTC"), .block = 200});
  EXPECT_EQ(sequences(restart), (std::vector<std::int64_t>{1, 2}));
  // A matrix is acknowledged when the next item is asked for. The last call found nothing more and
  // so settled sequence 2.
  EXPECT_TRUE(topics_.pending(RsTopic::predictor).empty());
}

TEST_F(StreamsTest, ACorruptEntryEndsTheReadAndStaysPending) {
  // The length is passed because the bytes begin with zeros; without it the string would end at
  // the first one and be empty.
  const std::string bad =
      topics_.add(RsTopic::indicator_5min, std::string("\0\0\0\x09\0\0\x13\xeb\xff", 9));
  hub_.write_indicator_matrix(sample(1));
  auto reader = hub_.read_indicator_matrix({.block = 200});
  EXPECT_ANY_THROW((void)reader.next());
  // The good matrix behind the corrupt entry is not reached: after a failure the reader is over.
  EXPECT_FALSE(reader.next().has_value());
  // The valid matrix is not in the list, since it was never taken from the stream.
  EXPECT_EQ(topics_.pending(RsTopic::indicator_5min), Strings{bad});
  // A reader without a start time meets it first again.
  auto again = hub_.read_indicator_matrix({.block = 200});
  EXPECT_ANY_THROW((void)again.next());
  // A matrix message whose cells do not fit its labels fails the same way.
  hub_.delete_indicator_matrix();
  auto short_cells = sample(2).to_proto();
  // Four doubles take 32 bytes, so 31 cuts into the last cell while the labels still describe 2 x
  // 2.
  short_cells.mutable_data_matrix()->resize(31);
  const std::string bad_matrix = topics_.add(RsTopic::indicator_5min, envelope(short_cells));
  auto third = hub_.read_indicator_matrix({.block = 200});
  EXPECT_THROW((void)third.next(), velmora::ValueError);
  EXPECT_EQ(topics_.pending(RsTopic::indicator_5min), Strings{bad_matrix});
}

// Fields out of number order, one of them twice: read as the message form reads
// them, the later value winning.
TEST_F(StreamsTest, AMatrixInAnotherValidLayoutReadsAsTheMessageForm) {
  const BarDataMatrix written = sample(3);
  std::string entry = envelope(written.to_proto()) + "\x10\x05";  // msg_sequence 5, at the end
  // The entry's size byte must count the two appended bytes, so it is set after the append. One
  // byte is enough as long as the entry stays below 256 bytes.
  entry[3] = static_cast<char>(entry.size());
  topics_.add(RsTopic::factor_5min, entry);
  auto reader = hub_.read_factor_matrix({.block = 200});
  const auto matrix = reader.next();
  ASSERT_TRUE(matrix.has_value());
  // The first value in the entry is 3, from sample(3). Protobuf lets a single-valued field occur
  // twice and keeps the last.
  EXPECT_EQ(matrix->msg_sequence, 5);
  BarDataMatrix expected = written;
  expected.msg_sequence = 5;
  expect_delivered(*matrix, expected);
}

TEST_F(StreamsTest, NoticesAreHandedOnAsParsedJson) {
  const std::string notice =
      R"({"trade_date": "20240105", "broker": "b1", "account_id": "a1", "status": 1, "version": 2})";
  topics_.add(RsTopic::notify_sbl, notice);
  // The second notice is an array, which shows that a notice need not be an object.
  topics_.add(RsTopic::notify_sbl, "[1, 2]");
  auto reader = hub_.read_sbl_notify({.block = 200});
  const auto first = reader.next();
  ASSERT_TRUE(first.has_value());
  Strings keys;
  for (const auto& item : first->items()) keys.push_back(item.key());
  // The keys come back in the order of the text. A sorted map would put account_id first.
  EXPECT_EQ(keys, (Strings{"trade_date", "broker", "account_id", "status", "version"}));
  EXPECT_EQ((*first)["status"], 1);
  const auto second = reader.next();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->is_array());
  EXPECT_FALSE(reader.next().has_value());

  topics_.add(RsTopic::notify_sbl, "{not json");
  // The first two notices were acknowledged by the calls that followed them, so the broken one is
  // the first this reader meets.
  auto broken = hub_.read_sbl_notify({.block = 200});
  EXPECT_THROW((void)broken.next(), velmora::ValueError);
}

TEST_F(StreamsTest, DeletersEmptyTheStreamAndKeepItsGroup) {
  hub_.write_factor_matrix(sample(1));
  auto reader = hub_.read_factor_matrix();
  // The entry is taken but not acknowledged, so the group still lists it when the stream is
  // emptied.
  ASSERT_TRUE(reader.next().has_value());  // left pending
  hub_.delete_factor_matrix();
  EXPECT_EQ(topics_.raw().command({"XLEN", RsTopic::factor_5min}).view().integer(), 0);
  // Deleting the key itself would take the group with it, and later reads would fail as in the
  // test on a topic without a group.
  EXPECT_EQ(topics_.groups(RsTopic::factor_5min), Strings{topics_.ident()});
  hub_.write_factor_matrix(sample(2));
  auto after = hub_.read_factor_matrix({.block = 200});
  // Sequence 1 was pending when its entry was removed, and it does not come back.
  EXPECT_EQ(sequences(after), std::vector<std::int64_t>{2});
}

TEST_F(StreamsTest, ATopicWithoutAGroupFailsAtTheFirstItem) {
  // The process id keeps test runs that go on at the same time apart, as this topic is not covered
  // by the FixedTopics turn.
  const std::string topic = "velmora-test:no-group:" + std::to_string(::getpid());
  hub_.write_indicator_matrix(sample(1), topic);  // writing creates the stream
  auto reader = hub_.read_indicator_matrix({.topic = topic, .block = 200});
  EXPECT_THROW((void)reader.next(), velmora::RedisReplyError);
  (void)topics_.raw().command({"DEL", topic});
}

// A matrix whose entry is long enough for its cells to be received straight
// into the matrix: NaN in every seventh cell.
BarDataMatrix large(std::int64_t sequence, int rows, int columns) {
  BarDataMatrix::Matrix cells(rows, columns);
  for (Eigen::Index i = 0; i < cells.size(); ++i) {
    // Cells differ from their neighbours and shift with the sequence, so a misplaced or mixed-up
    // cell shows. With sequence 1, cell 0 is NaN, cell 1 is -0.5 and cell 3 is 0.5.
    cells.data()[i] = i % 7 == 0 ? std::numeric_limits<double>::quiet_NaN() : 0.5 * i - sequence;
  }
  Strings ids, cols;
  for (int i = 0; i < rows; ++i) ids.push_back(std::to_string(600000 + i) + ".XSHG");
  for (int j = 0; j < columns; ++j) cols.push_back("f" + std::to_string(j));
  const DateTime time = DateTime::from_parts(2024, 1, 5, 9, 30, 0);
  return BarDataMatrix(sequence, time, time, ids, cols, cells);
}

TEST_F(StreamsTest, LargeMatricesReadAsTheMessageFormInEveryPhase) {
  // The shapes cover a wide block, a single row and a tall block. The small sample sits between
  // them, so the reader has to change between long and short entries in one run.
  const std::vector<BarDataMatrix> written = {large(1, 300, 40), sample(2), large(3, 1, 9000),
                                              large(4, 4000, 3)};
  for (const BarDataMatrix& m : written) hub_.write_factor_matrix(m);
  const auto since_2000 = DateTime::from_parts(2000, 1, 1, 0, 0, 0, 0, "UTC");
  // Takes the reader by value, so it is destroyed when the check is done. A failed ASSERT leaves
  // the lambda, not the test.
  auto read_all = [&](velmora::StreamReader<BarDataMatrix> reader) {
    for (const BarDataMatrix& m : written) {
      const auto got = reader.next();
      ASSERT_TRUE(got.has_value()) << m.msg_sequence;
      expect_delivered(*got, m);
    }
    EXPECT_FALSE(reader.next().has_value());
  };
  // The temporary reader is dropped at the end of the statement, before the matrix is
  // acknowledged.
  ASSERT_TRUE(hub_.read_factor_matrix().next().has_value());  // the first left pending
  read_all(hub_.read_factor_matrix({.block = 200}));          // pending, then new
  // The previous pass acknowledged everything, so the start time is needed to bring the first
  // matrix back and leave it pending again.
  ASSERT_TRUE(hub_.read_factor_matrix({.start_time = since_2000}).next().has_value());
  // The pending one acknowledged unread, then all of them anew.
  read_all(hub_.read_factor_matrix({.start_time = since_2000, .block = 200}));
}

// Long entries that are not what an encoder writes, or whose cells do not fit
// their labels, are read or refused as the message form reads or refuses them.
TEST_F(StreamsTest, LargeMatricesInOtherLayoutsReadAsTheMessageForm) {
  const BarDataMatrix written = large(3, 300, 40);
  std::string entry = envelope(written.to_proto()) + "\x10\x05";  // msg_sequence 5, at the end
  topics_.add(RsTopic::factor_5min, entry);
  auto reader = hub_.read_factor_matrix({.block = 200});
  const auto matrix = reader.next();
  ASSERT_TRUE(matrix.has_value());
  BarDataMatrix expected = written;
  expected.msg_sequence = 5;
  expect_delivered(*matrix, expected);

  // The matrix read above is still pending and would otherwise be delivered first.
  hub_.delete_factor_matrix();
  auto short_cells = written.to_proto();
  // Takes off one whole double: 11999 cells remain for 300 x 40 labels, which need 12000.
  short_cells.mutable_data_matrix()->resize(short_cells.data_matrix().size() - 8);
  const std::string bad = topics_.add(RsTopic::factor_5min, envelope(short_cells));
  auto refused = hub_.read_factor_matrix({.block = 200});
  EXPECT_THROW((void)refused.next(), velmora::ValueError);
  EXPECT_EQ(topics_.pending(RsTopic::factor_5min), Strings{bad});
}

}  // namespace
