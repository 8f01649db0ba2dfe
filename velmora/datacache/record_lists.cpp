#include "velmora/datacache/record_lists.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "velmora/core/errors.hpp"
#include "velmora/datacache/kv_json_text.hpp"

namespace velmora::detail {

namespace {

// One of the record's lists of names, refused in our own terms when the record
// was written by hand or by something else.
std::vector<std::string> record_list(const KVJsonDB::Json& record, const char* key,
                                     const std::string& path) {
  if (!record.is_object()) throw TypeError("the record of " + path + " is not a JSON object");
  const auto it = record.find(key);
  if (it == record.end()) throw KeyError("the record of " + path + " has no " + key);
  if (!it->is_array()) throw TypeError("the record of " + path + " holds no list in " + key);
  std::vector<std::string> out;
  out.reserve(it->size());
  for (const auto& item : *it) {
    if (!item.is_string()) {
      throw TypeError("the record of " + path + " holds a non-text entry in " + key);
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Reads a record laid out as the cache writes it, without building the JSON
// value: most of a hit went into making and freeing one value per instrument.
// It takes only an object whose members hold text without escapes, integers,
// true, false, null or flat lists of those, with both lists present once and
// made of text. Whatever it takes is JSON that the full parser reads to the
// same lists; anything else it declines, and the full parser has the last word.
// The names it gives view the text.
class RecordScanner {
 public:
  explicit RecordScanner(std::string_view text) : p_(text.data()), end_(p_ + text.size()) {}

  std::optional<RecordLists> scan() {
    std::optional<std::vector<std::string_view>> factors, instruments;
    if (!take('{')) return std::nullopt;
    if (!take('}')) {
      do {
        std::string_view key;
        if (!text(key) || !take(':')) return std::nullopt;
        auto* list = key == "factor_list"       ? &factors
                     : key == "instrument_list" ? &instruments
                                                : nullptr;
        if (list == nullptr) {
          if (!(peek('[') ? array([this] { return scalar(); }) : scalar())) return std::nullopt;
          continue;
        }
        // A repeated key: which one counts is the full parser's to say.
        if (list->has_value() || !peek('[')) return std::nullopt;
        auto& names = list->emplace();
        const bool read = array([this, &names] {
          std::string_view name;
          if (!text(name)) return false;
          names.emplace_back(name);
          return true;
        });
        if (!read) return std::nullopt;
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    skip_space();
    if (p_ != end_ || !factors || !instruments) return std::nullopt;
    return RecordLists{std::move(*factors), std::move(*instruments), nullptr};
  }

 private:
  // The cursor is copied into locals in the loops, where the compiler keeps
  // it in a register rather than in the object.
  void skip_space() {
    const char* p = p_;
    while (p != end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    p_ = p;
  }
  bool peek(char c) {
    skip_space();
    return p_ != end_ && *p_ == c;
  }
  bool take(char c) {
    if (!peek(c)) return false;
    ++p_;
    return true;
  }
  // Text without escapes or control characters (the bytes are UTF-8 already).
  bool text(std::string_view& out) {
    if (!take('"')) return false;
    const char* const start = p_;
    for (const char* p = start; p != end_; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p - start));
        p_ = p + 1;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w)
      return false;
    p_ += w.size();
    return true;
  }
  // An integer of at most 18 digits, which no parser reads as anything else;
  // a fraction or an exponent after it is declined where a separator is due.
  bool integer() {
    if (p_ != end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const auto n = p_ - digits;
    return n > 0 && n <= 18 && (*digits != '0' || n == 1);
  }
  bool scalar() {
    skip_space();
    if (p_ == end_) return false;
    std::string_view ignored;
    switch (*p_) {
      case '"':
        return text(ignored);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return integer();
    }
  }
  template <class Element>
  bool array(Element&& element) {
    if (!take('[')) return false;
    if (take(']')) return true;
    do {
      if (!element()) return false;
    } while (take(','));
    return take(']');
  }

  const char* p_;
  const char* end_;
};

// The lists, viewing one text that holds their names one after another.
RecordLists gathered(const std::vector<std::string>& factors,
                     const std::vector<std::string>& instruments) {
  auto text = std::make_unique<std::string>();
  for (const auto* list : {&factors, &instruments}) {
    for (const std::string& name : *list) text->append(name);
  }
  RecordLists out;
  std::size_t at = 0;
  for (auto [from, to] :
       {std::pair{&factors, &out.factor_list}, std::pair{&instruments, &out.instrument_list}}) {
    to->reserve(from->size());
    for (const std::string& name : *from) {
      to->emplace_back(text->data() + at, name.size());
      at += name.size();
    }
  }
  out.text = std::move(text);
  return out;
}

}  // namespace

std::optional<RecordLists> read_record_lists(const KVJsonDB& meta_db, const std::string& path) {
  std::optional<std::string> read = read_kv_json_text(kv_json_file(meta_db.db_path, path));
  if (!read) return std::nullopt;
  // On the heap, so that the names viewing it stay where they are.
  auto text = std::make_unique<const std::string>(std::move(*read));
  if (auto lists = RecordScanner(*text).scan()) {
    lists->text = std::move(text);
    return lists;
  }
  const auto record = KVJsonDB::Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (record.is_discarded() || record.is_null()) return std::nullopt;
  const std::vector<std::string> factors = record_list(record, "factor_list", path);
  return gathered(factors, record_list(record, "instrument_list", path));
}

}  // namespace velmora::detail
