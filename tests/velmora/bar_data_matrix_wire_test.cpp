// BarDataMatrix straight to and from its envelope: the bytes of the message
// form's encoding, and the values of its decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/scoped_tz.hpp"
#include "velmora/protos/client_msg.hpp"
#include "velmora/velmora/bar_data_matrix_wire.hpp"

namespace {

using velmora::BarDataMatrix;
using velmora::DateTime;
using velmora::testing::ScopedTz;
using Matrix = BarDataMatrix::Matrix;
using Strings = std::vector<std::string>;
namespace client_msg = velmora::client_msg;

// The matrix takes its size from the label lists, so it must be built before they are moved from
// in the return statement. Either list may be empty; the matrix then has no cells and the loop
// does not run.
BarDataMatrix sample(Strings ids, Strings cols) {
  Matrix cells(static_cast<Eigen::Index>(ids.size()), static_cast<Eigen::Index>(cols.size()));
  for (Eigen::Index i = 0; i < cells.size(); ++i) {
    // Filling through data() follows storage order. A 2x3 sample holds NaN, -0.75, -0.5, NaN, 0,
    // 0.25, so the byte comparisons cover NaN as well as ordinary values.
    cells.data()[i] = i % 3 == 0 ? std::numeric_limits<double>::quiet_NaN() : 0.25 * i - 1;
  }
  const DateTime time = DateTime::from_parts(2024, 1, 5, 9, 30, 15, 900000);
  // The two times differ by one second, so swapping them would show in the comparisons.
  return BarDataMatrix(42, time, time.add_seconds(-1), std::move(ids), std::move(cols), cells);
}

TEST(MatrixEnvelope, IsTheMessageFormsEncodingByteForByte) {
  ScopedTz tz("Asia/Shanghai");
  // The last entry gathers edge values: sequence 0, a time just before 1970, and -0.0, which
  // equals 0.0 as a number but not in its bytes.
  const std::vector<BarDataMatrix> matrices = {
      sample({"600519.XSHG", "000001.XSHE"}, {"f1", "f2", "f3"}),
      sample({}, {}),
      sample({"a"}, {}),
      // Labels that are not UTF-8 take the message form's road.
      sample({"\xff\xfe"}, {"x"}),
      BarDataMatrix(0, DateTime::from_parts(2024, 1, 5, 9, 30, 0, 0, "UTC"),
                    DateTime::from_parts(1969, 12, 31, 23, 59, 59, 1, "UTC"), {"a"}, {"b"},
                    Matrix::Constant(1, 1, -0.0)),
  };
  for (const BarDataMatrix& m : matrices) {
    const velmora::EnvelopePieces envelope = velmora::matrix_envelope(m);
    EXPECT_EQ(envelope.head + std::string(envelope.cells), client_msg::serialize(m.to_proto()))
        << m.instrument_ids.size() << "x" << m.cols.size();
  }
}

TEST(MatrixFromBody, GivesWhatFromProtoGives) {
  ScopedTz tz("Asia/Shanghai");
  const BarDataMatrix m = sample({"600519.XSHG", "000001.XSHE"}, {"f1", "f2", "f3"});
  const client_msg::BarMatrix message = m.to_proto();
  const auto read = velmora::matrix_from_body(message.SerializeAsString());
  // Stops the test here on a refusal, since the lines below dereference the result.
  ASSERT_TRUE(read);
  const BarDataMatrix expected = BarDataMatrix::from_proto(message);
  EXPECT_EQ(read->msg_sequence, expected.msg_sequence);
  EXPECT_EQ(read->trade_time, expected.trade_time);
  EXPECT_EQ(read->last_timestamp, expected.last_timestamp);
  EXPECT_EQ(read->instrument_ids, expected.instrument_ids);
  EXPECT_EQ(read->cols, expected.cols);
  ASSERT_EQ(read->data_matrix.rows(), 2);
  ASSERT_EQ(read->data_matrix.cols(), 3);
  // Compared as bytes because NaN is not equal to itself. The 48 bytes are 2 x 3 doubles of 8,
  // which is why the shape is asserted first.
  EXPECT_EQ(std::memcmp(read->data_matrix.data(), expected.data_matrix.data(), 48), 0);

  // Cells that do not fit the labels, and another layout: left to the message form.
  client_msg::BarMatrix short_cells = message;
  // Leaves 5 cells for 2 x 3 labels.
  short_cells.mutable_data_matrix()->pop_back();
  EXPECT_FALSE(velmora::matrix_from_body(short_cells.SerializeAsString()));
  EXPECT_FALSE(velmora::matrix_from_body(message.SerializeAsString() + "\x08\x01"));
}

}  // namespace
