/*
 * Walks a protobuf message by reflection, depth first and in field order, and throws at the first
 * string that is not UTF-8. `walk` calls itself for nested messages, and each level adds a `Step`
 * on its own stack frame that points to the one above. `path_of` climbs that chain only when a
 * check fails, so a valid message costs no path building. The message is only read, and no state
 * is kept between calls.
 */
#include "velmora/qorin/client_sdk/encode.hpp"

#include <google/protobuf/descriptor.h>

#include <string>
#include <string_view>

#include "velmora/core/errors.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::qorin::client_sdk {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Where the walk is, kept on the stack: the path is only spelt out for an error.
struct Step {
  // Null at the top level; otherwise it points into a calling `walk` frame, so a Step must not
  // outlive the walk.
  const Step* parent;
  const FieldDescriptor* field;
  int index;  // in a repeated field, else -1
};

// Runs from the innermost step outwards, putting each part in front: ".instrument_id", then
// ".orders[1].instrument_id", and last the root's name before it.
std::string path_of(const Message& root, const Step& last) {
  std::string tail;
  for (const Step* s = &last; s != nullptr; s = s->parent) {
    std::string part = "." + s->field->name();
    if (s->index >= 0) part += "[" + std::to_string(s->index) + "]";
    tail.insert(0, part);
  }
  return root.GetDescriptor()->name() + tail;
}

void check_text(const Message& root, const Step& step, std::string_view text) {
  if (!valid_utf8(text)) throw ValueError(path_of(root, step) + " is not valid UTF-8");
}

void walk(const Message& root, const Message& message, const Step* parent) {
  const google::protobuf::Descriptor* d = message.GetDescriptor();
  const google::protobuf::Reflection* r = message.GetReflection();
  // Reflection may place a string here and return a reference to it, so it must outlive each
  // check. Reuse is fine because each text is checked before the next is fetched.
  std::string scratch;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // Tests `type()` because `bytes` and `string` share one C++ type in protobuf.
    const bool text = f->type() == FieldDescriptor::TYPE_STRING;
    if (!text && f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_repeated()) {
      const int n = r->FieldSize(message, f);
      for (int j = 0; j < n; ++j) {
        const Step step{parent, f, j};
        if (text) {
          check_text(root, step, r->GetRepeatedStringReference(message, f, j, &scratch));
        } else {
          walk(root, r->GetRepeatedMessage(message, f, j), &step);
        }
      }
    } else if (text) {
      check_text(root, Step{parent, f, -1}, r->GetStringReference(message, f, &scratch));
    } else if (r->HasField(message, f)) {
      // An unset submessage is skipped: reading it would give the default instance, and a message
      // type that contains itself would then recurse without end.
      const Step step{parent, f, -1};
      walk(root, r->GetMessage(message, f), &step);
    }
  }
}

}  // namespace

void check_text_fields(const Message& message) {
  walk(message, message, nullptr);
}

}  // namespace velmora::qorin::client_sdk
