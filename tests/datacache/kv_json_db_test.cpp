/*
 * Checks a key-value store that keeps one JSON file per key in a folder, comparing what its calls
 * return with the bytes and entries on disk. Each test builds its own scratch directory, so tests
 * share no files. Several write files past the store and then read through it, which is how
 * malformed text, bad bytes and foreign names get in. Others delete the folder or change the
 * working directory after construction; that order matters, because the constructor creates the
 * folder.
 */
#include "velmora/datacache/kv_json_db.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/file_bytes.hpp"
#include "tests/support/scratch_dir.hpp"
#include "velmora/core/errors.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Json = KVJsonDB::Json;

using testing::read_file;
using testing::write_file;

// The key goes into the path as it stands, so this matches the store's own path for keys without a
// slash: "k" gives meta/k.json.
std::string db_file(const testing::ScratchDir& dir, const std::string& key) {
  return (dir.path() / "meta" / (key + ".json")).string();
}

// Key lists are compared sorted, so no test depends on the order in which the store lists its
// files.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(KVJsonDBFormat, WritesTheKeyFileFormat) {
  testing::ScratchDir dir;
  KVJsonDB db(dir.file("meta"));
  struct Case {
    const char* name;
    Json value;
    const char* text;
  };
  // The texts fix two-space indentation, no final newline, members in insertion order, non-ASCII
  // text left unescaped, and 1.0 keeping its fraction so that it reads back as a float.
  const Case cases[] = {
      {"object", Json::parse(R"({"k": [1, 2]})"), "{\n  \"k\": [\n    1,\n    2\n  ]\n}"},
      {"order", Json::parse(R"({"b": 1, "a": {}, "c": []})"),
       "{\n  \"b\": 1,\n  \"a\": {},\n  \"c\": []\n}"},
      {"chinese", Json("初始化"), "\"初始化\""},
      {"control", Json(std::string("a\x01\n\"\\")), "\"a\\u0001\\n\\\"\\\\\""},
      {"float", Json(1.0), "1.0"},
      {"shortest", Json(0.1), "0.1"},
      {"null", Json(nullptr), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.set(c.name, c.value);
    EXPECT_EQ(read_file(dir.path() / "meta" / (std::string(c.name) + ".json")), c.text);
    // The default 5 differs from the stored values, so the "null" case shows that a stored null
    // comes back as null and not as the default.
    EXPECT_EQ(db.get(c.name, 5), c.value);
  }
}

TEST(KVJsonDBKeys, OnlyTheLastPathComponentCounts) {
  testing::ScratchDir dir;
  KVJsonDB db(dir.file("a/b/meta"));  // parents made
  db.set("/a/f.parquet", 1);
  db.set("/b/f.parquet", 2);
  // Both paths end in f.parquet and so share f.parquet.json; the second set replaced 1 with 2.
  EXPECT_EQ(db.get("/a/f.parquet"), Json(2));
  EXPECT_TRUE(fs::exists(dir.path() / "a/b/meta/f.parquet.json"));
  db.set("x.json", 3);
  EXPECT_TRUE(fs::exists(dir.path() / "a/b/meta/x.json.json"));
  // Nothing follows the slash, so the key is empty and its file is just ".json". That makes "a/"
  // and "" the same key.
  db.set("a/", 4);
  EXPECT_TRUE(fs::exists(dir.path() / "a/b/meta/.json"));
  EXPECT_EQ(db.get(""), Json(4));
  EXPECT_EQ(sorted(db.all_keys()), (std::vector<std::string>{"", "f.parquet", "x.json"}));
  EXPECT_TRUE(db.delete_("/b/f.parquet"));
  // The line above already removed the file that both paths share, so nothing is left to delete.
  EXPECT_FALSE(db.delete_("/a/f.parquet"));

  KVJsonDB same(dir.file("a/b/meta/"));  // a trailing slash adds none
  EXPECT_EQ(sorted(same.all_keys()), (std::vector<std::string>{"", "x.json"}));
}

TEST(KVJsonDBKeys, ClearRemovesOnlyKeyFiles) {
  testing::ScratchDir dir;
  KVJsonDB db(dir.file("meta"));
  db.set("k", 1);
  write_file(dir.path() / "meta/notes.txt", "x");
  // The suffix match is case-sensitive: X.JSON is neither listed as a key nor removed by clear.
  write_file(dir.path() / "meta/X.JSON", "1");
  db.clear();
  EXPECT_TRUE(db.all_keys().empty());
  EXPECT_TRUE(fs::exists(dir.path() / "meta/notes.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "meta/X.JSON"));
  db.close();
  db.set("after", true);  // works after close
  EXPECT_EQ(db.get("after"), Json(true));
}

TEST(KVJsonDBRead, MalformedTextReadsAsTheDefaultButBadBytesFail) {
  testing::ScratchDir dir;
  KVJsonDB db(dir.file("meta"));
  struct Case {
    const char* key;
    std::string bytes;
  };
  // Each of these reads as the default, even the byte order mark in front of a valid {}.
  const Case malformed[] = {
      {"empty", ""},          {"cut", "{"}, {"trailing", "1 2"}, {"bom", "\xEF\xBB\xBF{}"},
      {"syntax", "{'a': 1}"},
  };
  for (const auto& c : malformed) {
    SCOPED_TRACE(c.key);
    write_file(dir.path() / "meta" / (std::string(c.key) + ".json"), c.bytes);
    EXPECT_EQ(db.get(c.key, "d"), Json("d"));
  }
  db.set("stored_null", nullptr);
  EXPECT_TRUE(db.get("stored_null", 5).is_null());
  db.set("good", Json::parse(R"({"a": 1})"));
  // The folder now also holds five malformed files and a stored null; all() leaves out all six.
  EXPECT_EQ(db.all(), Json::parse(R"({"good": {"a": 1}})"));

  // A lone E9 byte is é in Latin-1 but not valid UTF-8. Such a file raises an error where bad
  // syntax gives the default, and one of them makes the whole of all() fail.
  write_file(dir.path() / "meta/latin1.json", "\"caf\xE9\"");
  EXPECT_THROW((void)db.get("latin1"), ValueError);
  EXPECT_THROW((void)db.all(), ValueError);
}

TEST(KVJsonDBRead, MissingFileOrFolderReadsAsTheDefault) {
  testing::ScratchDir dir;
  KVJsonDB db(dir.file("meta"));
  EXPECT_TRUE(db.get("none").is_null());
  EXPECT_EQ(db.get("none", 7), Json(7));
  EXPECT_FALSE(db.delete_("none"));
  EXPECT_TRUE(db.all().empty());
  db.clear();

  // With the folder gone, get and delete_ treat the key as missing, while set does not recreate
  // the folder and the calls that list it throw.
  fs::remove_all(dir.path() / "meta");
  EXPECT_EQ(db.get("k", 7), Json(7));
  EXPECT_FALSE(db.delete_("k"));
  EXPECT_THROW(db.set("k", 1), FileNotFoundError);
  EXPECT_THROW((void)db.all_keys(), FileNotFoundError);
  EXPECT_THROW((void)db.all(), FileNotFoundError);
  EXPECT_THROW(db.clear(), FileNotFoundError);
}

TEST(KVJsonDBFailures, ADirectoryNamedLikeAKeyFails) {
  testing::ScratchDir dir;
  KVJsonDB db(dir.file("meta"));
  fs::create_directory(dir.path() / "meta/d.json");
  // Keys are listed by file name without a look at what the entry is, so the directory shows up as
  // key "d".
  EXPECT_EQ(db.all_keys(), std::vector<std::string>{"d"});
  EXPECT_THROW((void)db.get("d"), OSError);
  EXPECT_THROW(db.delete_("d"), OSError);
  EXPECT_THROW((void)db.all(), OSError);
  EXPECT_THROW(db.clear(), OSError);
  EXPECT_THROW(db.set("d", 1), OSError);
  // An empty directory could be removed by a plain remove, so this confirms that delete_, clear
  // and set all left it alone.
  EXPECT_TRUE(fs::is_directory(dir.path() / "meta/d.json"));
}

TEST(KVJsonDBFailures, AFailedSetKeepsThePreviousValue) {
  testing::ScratchDir dir;
  KVJsonDB db(dir.file("meta"));
  db.set("k", Json::parse(R"({"v": 1})"));
  try {
    // The byte FF cannot occur in UTF-8, so the value cannot be turned into JSON text and the file
    // of the earlier value must stay whole.
    db.set("k", Json(std::string("bad \xFF byte")));
    FAIL() << "expected TypeError";
  } catch (const TypeError& e) {
    EXPECT_NE(std::string(e.what()).find("k"), std::string::npos);
  }
  EXPECT_EQ(db.get("k"), Json::parse(R"({"v": 1})"));
  EXPECT_EQ(db.all_keys(), std::vector<std::string>{"k"});  // no temporary left
}

TEST(KVJsonDBWrites, AnyNameThatFitsAndManyWritersAtOnce) {
  testing::ScratchDir dir;
  KVJsonDB db(dir.file("meta"));
  const std::string longest(255 - 5, 'k');  // the file name is 255 bytes, the most there is
  // A temporary file named by lengthening the final name would not fit here, yet the set must
  // succeed.
  db.set(longest, 1);
  EXPECT_EQ(db.get(longest), Json(1));

  // The mask can be read only by setting it, so it is zeroed and put back at once, before any
  // thread starts.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(db_file(dir, longest).c_str(), &st), 0);
  // A mask of 022 gives 0644, and 077 gives 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);  // readable by the other users of a shared cache

  // Threads of one process writing one key each use a name of their own.
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // An exception leaving a thread function would end the process, so it is caught and
        // counted.
        try {
          db.set("shared", Json(t * 100 + i));
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  // Which writer comes last is not fixed; the file must just hold one whole integer.
  EXPECT_TRUE(db.get("shared").is_number_integer());
  EXPECT_EQ(sorted(db.all_keys()), (std::vector<std::string>{longest, "shared"}));
  // Raw entries are counted because all_keys would not show a leftover without the .json suffix.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / "meta")) ++entries;
  EXPECT_EQ(entries, 2u);  // no temporary left behind
}

TEST(KVJsonDBKeys, AKeyWithANulByteIsRefused) {
  testing::ScratchDir dir;
  KVJsonDB db(dir.file("meta"));
  // The explicit length keeps the bytes after the NUL; without it the key would be just "a".
  const std::string key("a\0b", 3);
  EXPECT_THROW(db.set(key, 1), ValueError);
  EXPECT_THROW((void)db.get(key), ValueError);
  EXPECT_THROW(db.delete_(key), ValueError);
  EXPECT_TRUE(fs::is_empty(dir.path() / "meta"));  // no stray "a.json"
}

TEST(KVJsonDBFailures, AFileInPlaceOfTheFolderRefusesConstruction) {
  testing::ScratchDir dir;
  write_file(dir.path() / "file", "x");
  EXPECT_THROW(KVJsonDB(dir.file("file")), OSError);
}

TEST(KVJsonDBPaths, ARelativePathResolvesAtEachCall) {
  testing::ScratchDir dir;
  // The working directory belongs to the whole process, so it is restored before the scratch
  // directory is removed.
  const fs::path old = fs::current_path();
  fs::create_directories(dir.path() / "one");
  fs::create_directories(dir.path() / "two");
  fs::current_path(dir.path() / "one");
  KVJsonDB db("meta");
  db.set("k", 1);
  fs::current_path(dir.path() / "two");
  EXPECT_TRUE(db.get("k").is_null());  // "meta" is now looked up under two/
  fs::current_path(old);
  EXPECT_EQ(read_file(dir.path() / "one/meta/k.json"), "1");
}

}  // namespace
}  // namespace velmora
