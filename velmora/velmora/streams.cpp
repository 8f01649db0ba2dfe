// Velmora: the matrix and notice streams.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/errors.hpp"
#include "velmora/dbo/redis_stream_pieces.hpp"
#include "velmora/velmora/bar_data_matrix_wire.hpp"
#include "velmora/velmora/matrix_landing.hpp"
#include "velmora/velmora/velmora.hpp"

namespace velmora {
namespace {

// Turns a complete entry into a matrix, by the direct route if possible and by general message
// decoding otherwise. The size test must stay ahead of the type test, which needs a whole header
// to read.
std::optional<BarDataMatrix> decode_matrix(std::string_view data) {
  // A matrix in the usual layout is read straight from the entry's bytes.
  if (data.size() >= protos::kEnvelopeHeaderSize &&
      protos::envelope_type_code(data) == client_msg::MsgType::bar_matrix) {
    // An empty result here is not an error: the entry falls through to the general decoding below.
    if (std::optional<BarDataMatrix> matrix = matrix_from_body(protos::envelope_body(data))) {
      return matrix;
    }
  }
  const std::unique_ptr<google::protobuf::Message> message = client_msg::deserialize(data);
  // The cast gives null for another message class and for a null message alike. The matrix pointer
  // borrows from message, which must live until the conversion is done.
  if (const auto* matrix = dynamic_cast<const client_msg::BarMatrix*>(message.get())) {
    return BarDataMatrix::from_proto(*matrix);
  }
  return std::nullopt;  // another message class: passed over
}

// The decoding of matrices, whose cells land in place as they arrive.
struct MatrixDecode {};

// Serves the decoders that need complete entries. For a MatrixDecode argument the non-template
// overload below is the better match and is chosen instead.
template <class Decode>
auto open_read(const RedisStream& stream, std::string topic, ReadOptions options, Decode decode) {
  return stream.read({std::move(topic)}, options, decode);
}

auto open_read(const RedisStream& stream, std::string topic, ReadOptions options, MatrixDecode) {
  // Shared because two parties need the same object: the read, which places cells in it, and the
  // decoder, which claims matrices from it. The copy in the lambda keeps it alive as long as the
  // decoder.
  auto landing = std::make_shared<MatrixLanding>();
  return redis_stream::PieceReader::read(
      stream, {std::move(topic)}, options, landing,
      [landing](std::string_view data) -> std::optional<BarDataMatrix> {
        // The claim must come first. For a string whose cells were taken, data is only the kept
        // head, so decode_matrix would not see the cells.
        if (std::optional<BarDataMatrix> matrix = landing->claim(data)) return matrix;
        return decode_matrix(data);
      });
}

// The result is filled for each entry that parses, JSON null included, so StreamReader passes none
// of them over.
std::optional<nlohmann::ordered_json> decode_notice(std::string_view data) {
  try {
    return nlohmann::ordered_json::parse(data);
  } catch (const nlohmann::ordered_json::parse_error& error) {
    throw ValueError("stream entry is not JSON text (byte " + std::to_string(error.byte) + ")");
  }
}

// Whole milliseconds since the epoch, then "-0"; a zone-less time is local.
std::string position_of(const DateTime& start_time) {
  // The division drops the part below a millisecond: 1700000000123456 microseconds become
  // "1700000000123-0".
  return std::to_string(start_time.epoch_micros() / 1000) + "-0";
}

}  // namespace

// Builds the reader without touching Redis. The lambda copies the start time, topic and wait,
// since options and the topic view may be gone when the first item is asked for; the facade itself
// is held only by pointer.
template <class T, class Decode>
StreamReader<T> Velmora::open_stream(const StreamReadOptions& options, std::string_view topic,
                                     Decode decode) const {
  auto open = [this, start_time = options.start_time,
               topic = std::string(options.topic ? *options.topic : topic), block = options.block,
               decode]() -> typename StreamReader<T>::Inner {
    RedisStream& stream = redis();
    // The group is moved before the read is opened, so the read starts from the new position.
    // Without a start time the position is left alone and pending entries are kept.
    if (start_time) stream.set_position(topic, position_of(*start_time));
    return open_read(
        stream, topic,
        ReadOptions{.count = 1, .discard_pending = start_time.has_value(), .block = block}, decode);
  };
  return StreamReader<T>(std::move(open));
}

StreamReader<BarDataMatrix> Velmora::read_indicator_matrix(const StreamReadOptions& options) const {
  return open_stream<BarDataMatrix>(options, RsTopic::indicator_5min, MatrixDecode{});
}
StreamReader<BarDataMatrix> Velmora::read_factor_matrix(const StreamReadOptions& options) const {
  return open_stream<BarDataMatrix>(options, RsTopic::factor_5min, MatrixDecode{});
}
StreamReader<BarDataMatrix> Velmora::read_predictor_matrix(const StreamReadOptions& options) const {
  return open_stream<BarDataMatrix>(options, RsTopic::predictor, MatrixDecode{});
}
// A function pointer selects the template open_read, so notices are decoded from the whole entry
// with no landing.
StreamReader<nlohmann::ordered_json> Velmora::read_sbl_notify(
    const StreamReadOptions& options) const {
  return open_stream<nlohmann::ordered_json>(options, RsTopic::notify_sbl, &decode_notice);
}

void Velmora::write_matrix(const BarDataMatrix& matrix, std::string_view topic) const {
  // The message first: a facade without Redis fails only after it. The cells
  // go to the socket from the matrix itself.
  const EnvelopePieces envelope = matrix_envelope(matrix);
  // The envelope is a named local so that it outlives the append that uses its pieces.
  const auto pieces = envelope.pieces();
  redis_stream::PieceAppender::append(redis(), topic, pieces);
}

// The three writers differ only in the default topic their declarations give.
void Velmora::write_indicator_matrix(const BarDataMatrix& matrix, std::string_view topic) const {
  write_matrix(matrix, topic);
}
void Velmora::write_factor_matrix(const BarDataMatrix& matrix, std::string_view topic) const {
  write_matrix(matrix, topic);
}
void Velmora::write_predictor_matrix(const BarDataMatrix& matrix, std::string_view topic) const {
  write_matrix(matrix, topic);
}

// As with the writers, only the default topic sets the three deletions apart.
void Velmora::delete_indicator_matrix(std::string_view topic) const {
  redis().delete_(topic);
}
void Velmora::delete_factor_matrix(std::string_view topic) const {
  redis().delete_(topic);
}
void Velmora::delete_predictor_matrix(std::string_view topic) const {
  redis().delete_(topic);
}

}  // namespace velmora
