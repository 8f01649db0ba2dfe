// Internal to velmora/datacache: where KVJsonDB keeps a key and how it reads
// the key's text, for readers that take what they need from the text without
// building the whole JSON value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::detail {

// The file of `key` in the store folder `db_path`: "<safe key>.json", the
// safe key being the key's last path component. ValueError for a NUL byte.
[[nodiscard]] std::string kv_json_file(std::string_view db_path, std::string_view key);

// The text of the key file at `path` as KVJsonDB::get parses it: nothing when
// there is no file or the text begins with a byte-order mark. ValueError
// naming the file when its bytes are not UTF-8; OSError when the entry is a
// directory or cannot be read.
[[nodiscard]] std::optional<std::string> read_kv_json_text(const std::string& path);

}  // namespace velmora::detail
