// Internal to velmora/datacache: the two lists of a cache file's record that a
// read works with, taken from the record's text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/datacache/kv_json_db.hpp"

namespace velmora::detail {

// The lists view the names in `text`; moving the lists keeps them valid.
struct RecordLists {
  std::vector<std::string_view> factor_list;
  std::vector<std::string_view> instrument_list;
  // The record's text, or the names a full parse of it gave, one after another.
  std::unique_ptr<const std::string> text;
};

// The lists of the record that `meta_db.get(path)` gives, or nothing where it
// gives null. Its errors, then, naming `path`: TypeError for a record that is
// not an object or whose list holds something other than text, KeyError for a
// list it lacks ("factor_list" is looked at first).
[[nodiscard]] std::optional<RecordLists> read_record_lists(const KVJsonDB& meta_db,
                                                           const std::string& path);

}  // namespace velmora::detail
