/*
 * Builds SQL whose values stay outside the text. Each slot records the position where a
 * placeholder belongs and either a borrowed pointer or an index into the held values. Binding and
 * appending add slots in text order, so rendering can insert placeholders in one pass and the
 * parameter list comes out in matching order.
 */
#include "velmora/dbo/database/sql.hpp"

namespace velmora {

SqlText& SqlText::bind(Value value) {
  slots_.push_back({text_.size(), nullptr, owned_.size()});
  owned_.push_back(std::move(value));
  return *this;
}

SqlText& SqlText::bind_ref(const Value& value) {
  slots_.push_back({text_.size(), &value, 0});
  return *this;
}

SqlText& SqlText::operator+=(const SqlText& other) {
  const std::size_t base = text_.size();
  const std::size_t owned_base = owned_.size();
  text_ += other.text_;
  owned_.insert(owned_.end(), other.owned_.begin(), other.owned_.end());
  for (const Slot& s : other.slots_) {
    // Appending shifts both positions: a slot at 5 added to a 20-byte text moves to 25, and held
    // values are renumbered past those already present.
    slots_.push_back({base + s.offset, s.ref, s.ref == nullptr ? owned_base + s.owned : 0});
  }
  return *this;
}

std::string SqlText::render(const dbo::Dialect& dialect) const {
  std::string out;
  out.reserve(text_.size() + slots_.size() * (dialect.numbered_placeholders() ? 6 : 1));
  std::size_t at = 0;
  std::size_t n = 0;
  for (const Slot& s : slots_) {
    out.append(text_, at, s.offset - at);
    at = s.offset;
    dialect.append_placeholder(out, ++n);
  }
  out.append(text_, at, std::string::npos);
  return out;
}

std::vector<const Value*> SqlText::params() const {
  std::vector<const Value*> out;
  out.reserve(slots_.size());
  // Pointers to held values last only until this text is changed or destroyed.
  for (const Slot& s : slots_) out.push_back(s.ref != nullptr ? s.ref : &owned_[s.owned]);
  return out;
}

}  // namespace velmora
