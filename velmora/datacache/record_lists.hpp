// Internal to velmora/datacache: the two lists of a cache file's record that a
// read works with, taken from the record's text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmora/datacache/kv_json_db.hpp"

namespace velmora::detail {

struct RecordLists {
  std::vector<std::string> factor_list;
  std::vector<std::string> instrument_list;
};

// The lists of the record that `meta_db.get(path)` gives, or nothing where it
// gives null. Its errors, then, naming `path`: TypeError for a record that is
// not an object or whose list holds something other than text, KeyError for a
// list it lacks ("factor_list" is looked at first).
[[nodiscard]] std::optional<RecordLists> read_record_lists(const KVJsonDB& meta_db,
                                                           const std::string& path);

}  // namespace velmora::detail
