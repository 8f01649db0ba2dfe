// Feeds arbitrary bodies to the BarMatrix reader that bypasses protobuf, and
// to protobuf's own parse. Whatever the reader takes, protobuf takes too, with
// the same values and nothing unknown; whatever protobuf writes, the reader
// takes, and the hand-written fields after the scalars are protobuf's bytes.
// The reader of a body's head, cut anywhere, agrees with the whole body's read.
#include <google/protobuf/stubs/logging.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/protos/bar_matrix_wire.hpp"
#include "velmora/protos/client_msg.hpp"

namespace {

namespace client_msg = velmora::client_msg;

// The trap stops the process in builds with NDEBUG too, where an assert would vanish, so the
// fuzzer keeps the input as a crash.
void require(bool condition) {
  if (!condition) __builtin_trap();
}

template <class Repeated>
bool same_texts(const std::vector<std::string_view>& ours, const Repeated& theirs) {
  // Sizes are compared first because the loop indexes both lists by the length of ours.
  if (ours.size() != static_cast<std::size_t>(theirs.size())) return false;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (ours[i] != theirs[static_cast<int>(i)]) return false;
  }
  return true;
}

bool same(const client_msg::BarMatrixFields& fields, const client_msg::BarMatrix& message) {
  return fields.msg_type == message.msg_type() && fields.msg_sequence == message.msg_sequence() &&
         fields.trade_time == message.trade_time() &&
         fields.last_timestamp == message.last_timestamp() &&
         fields.source == static_cast<std::int32_t>(message.source()) &&
         same_texts(fields.instrument_ids, message.instrument_ids()) &&
         same_texts(fields.cols, message.cols()) && fields.data_matrix == message.data_matrix();
}

// The head read of `body` cut at `cut` against the whole body's read.
void check_head(std::string_view body, std::size_t cut,
                const std::optional<client_msg::BarMatrixFields>& whole) {
  using State = client_msg::BarMatrixHead::State;
  // The head reader gets only the first `cut` bytes but the size of the whole body, since the
  // cells' length can only be judged against that size.
  const client_msg::BarMatrixHead head =
      client_msg::read_bar_matrix_head(body.substr(0, cut), body.size());
  // Asking for more bytes makes sense only while some are held back; with the whole body given,
  // the reader must decide.
  if (head.state == State::incomplete) require(cut < body.size());
  const bool has_cells = whole && !whole->data_matrix.empty();
  // An empty matrix is left out because its pointer need not point into the body, and the
  // subtraction below needs that.
  if (has_cells) {
    const auto cells_at = static_cast<std::size_t>(whole->data_matrix.data() - body.data());
    // The head is ready from the very byte where the cells start. With cells at offset 60 of a
    // 100-byte body, a cut at 59 must be incomplete and a cut at 60 ready.
    require(head.state == (cut < cells_at ? State::incomplete : State::ready));
  }
  if (head.state != State::ready) return;
  // A ready head promises that the whole body is readable, so a head accepted from a body that the
  // full reader refuses is a failure.
  require(whole && head.cells_at <= cut);
  // The cells are the last field and run to the end of the body, so an offset alone is enough to
  // find them.
  require(whole->data_matrix == body.substr(head.cells_at));
  client_msg::BarMatrixFields fields = head.fields;
  fields.data_matrix = whole->data_matrix;
  require(fields.msg_type == whole->msg_type && fields.msg_sequence == whole->msg_sequence &&
          fields.trade_time == whole->trade_time &&
          fields.last_timestamp == whole->last_timestamp && fields.source == whole->source &&
          fields.instrument_ids == whole->instrument_ids && fields.cols == whole->cols);
}

}  // namespace

// Protobuf reports each refused text field on stderr; here that is only noise.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<client_msg::BarMatrixFields> fields = client_msg::read_bar_matrix(body);
  // For 80 bytes the cuts are 26, 40, 70 and 80; an empty body gives 0 four times.
  for (const std::size_t cut : {size / 3, size / 2, size - size / 8, size})
    check_head(body, cut, fields);
  if (fields && !fields->data_matrix.empty()) {
    const auto cells_at = static_cast<std::size_t>(fields->data_matrix.data() - body.data());
    // Both sides of the boundary are tried. The subtraction cannot wrap, since a tag and a length
    // stand before cells that are not empty.
    check_head(body, cells_at - 1, fields);
    check_head(body, cells_at, fields);
  }
  client_msg::BarMatrix message;
  // ParseFromArray takes an int, so the size is checked before the cast, and a longer input counts
  // as not parsed.
  const bool parsed = size <= static_cast<std::size_t>(INT_MAX) &&
                      message.ParseFromArray(data, static_cast<int>(size));
  const bool unknown = parsed && !message.GetReflection()->GetUnknownFields(message).empty();
  // This holds in one direction only: the reader may refuse a body that protobuf takes.
  if (fields) {
    require(parsed && !unknown);
    require(same(*fields, message));
  }
  // Unknown fields would be written back out, and the reader is not held to taking those.
  if (!parsed || unknown) return 0;

  const std::string written = message.SerializeAsString();
  // The views in `again` point into `written`, which has to outlive them.
  const std::optional<client_msg::BarMatrixFields> again = client_msg::read_bar_matrix(written);
  require(again && same(*again, message));

  // With labels and cells cleared, protobuf writes just the scalars, which form the start of the
  // full encoding.
  client_msg::BarMatrix head = message;
  head.clear_instrument_ids();
  head.clear_cols();
  head.clear_data_matrix();
  const std::vector<std::string> ids(message.instrument_ids().begin(),
                                     message.instrument_ids().end());
  const std::vector<std::string> cols(message.cols().begin(), message.cols().end());
  std::string ours = head.SerializeAsString();
  const std::size_t at = ours.size();
  // The label writer is told the length of the cells but never gets their bytes; its size function
  // must predict its output exactly, as the check on `end` shows.
  ours.resize(at + client_msg::bar_matrix_labels_size(ids, cols, message.data_matrix().size()));
  char* end = client_msg::write_bar_matrix_labels(ours.data() + at, ids, cols,
                                                  message.data_matrix().size());
  require(end == ours.data() + ours.size());
  // Scalars, labels and raw cells joined must equal protobuf's own bytes, so the cells can be
  // appended without being encoded again.
  require(ours + message.data_matrix() == written);
  return 0;
}
