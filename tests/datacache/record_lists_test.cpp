// A cache file's record lists, read from the record's text: the layout the
// cache writes and whatever else a JSON parser takes must give the same lists,
// the same null and the same errors.
#include "velmora/datacache/record_lists.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/file_bytes.hpp"
#include "tests/support/scratch_dir.hpp"
#include "velmora/core/errors.hpp"

namespace velmora {
namespace {

using detail::RecordLists;
using Strings = std::vector<std::string>;

// Lists stands for a returned value and Null for an empty optional, which covers a stored null as
// well as text that does not parse. The other two stand for the exception of the same name.
enum class Outcome { Lists, Null, KeyError, TypeError };

// The two lists are compared for Lists cases, and `mentions` is looked up in the message of an
// error.
struct Case {
  const char* name;
  std::string text;
  Outcome outcome;
  Strings factors = {};
  Strings instruments = {};
  const char* mentions = "";  // in an error's text
};

// Each text overwrites the record file directly, then is read twice, by read_record_lists and by
// the store's own get, so that the two readers are held to the same idea of what counts as null.
TEST(RecordLists, ReadsWhatTheStoredValueHolds) {
  testing::ScratchDir dir;
  KVJsonDB db(dir.file("meta"));
  // The store keys on the last path component, so this path leads to the file named below, and
  // /data/cache need not exist.
  const std::string path = "/data/cache/factors_20250227150000.parquet";
  const std::string file = dir.file("meta") + "/factors_20250227150000.parquet.json";
  // The two counts are members the reader has to pass over, and dump(2) gives the two-space layout
  // that the store itself writes.
  KVJsonDB::Json written = {{"instruments", 2},
                            {"instrument_list", {"600000.XSHG", "浦发"}},
                            {"factors", 1},
                            {"factor_list", {"f1"}}};
  const Case cases[] = {
      {"as the cache writes it", written.dump(2), Outcome::Lists, {"f1"}, {"600000.XSHG", "浦发"}},
      {"on one line", R"({"factor_list":["f1"],"instrument_list":[]})", Outcome::Lists, {"f1"}},
      {"other spacing",
       "\r\n{\t\"instrument_list\" :[ \"A\" ] ,\"factor_list\":[]}\n",
       Outcome::Lists,
       {},
       {"A"}},
      {"other members of any kind",
       R"({"a": -0, "b": [true, false, null, "x", 12], "c": {"d": [1.5e3, {}]}, "e": 123456789012345678901,
           "factor_list": ["f1"], "instrument_list": ["A"], "g": 1.0})",
       Outcome::Lists,
       {"f1"},
       {"A"}},
      {"escapes",
       R"({"factor_list": ["f\u0031", "a\"b"], "instrument_list": ["\/A\\"]})",
       Outcome::Lists,
       {"f1", "a\"b"},
       {"/A\\"}},
      {"a repeated list",
       R"({"factor_list": ["old"], "instrument_list": [], "factor_list": ["f2"]})",
       Outcome::Lists,
       {"f2"}},
      {"empty file", "", Outcome::Null},
      {"stored null", "null", Outcome::Null},
      {"cut off", R"({"factor_list": ["f1"], "instrument_list": ["A")", Outcome::Null},
      {"trailing comma", R"({"factor_list": ["f1",], "instrument_list": []})", Outcome::Null},
      {"trailing text", R"({"factor_list": [], "instrument_list": []} x)", Outcome::Null},
      {"leading zero", R"({"n": 01, "factor_list": [], "instrument_list": []})", Outcome::Null},
      {"bare control character", "{\"factor_list\": [\"f\t1\"], \"instrument_list\": []}",
       Outcome::Null},
      {"two values", R"({"factor_list": [], "instrument_list": []}{})", Outcome::Null},
      {"no factor list", R"({"instrument_list": ["A"]})", Outcome::KeyError, {}, {}, "factor_list"},
      {"no instrument list",
       R"({"factor_list": ["f1"]})",
       Outcome::KeyError,
       {},
       {},
       "instrument_list"},
      {"factor list checked first",
       R"({"instrument_list": 1, "factor_list": "f1"})",
       Outcome::TypeError,
       {},
       {},
       "no list in factor_list"},
      {"a number in a list",
       R"({"factor_list": ["f1"], "instrument_list": ["A", 7]})",
       Outcome::TypeError,
       {},
       {},
       "non-text entry in instrument_list"},
      {"a list in a list",
       R"({"factor_list": [["f1"]], "instrument_list": []})",
       Outcome::TypeError,
       {},
       {},
       "non-text entry in factor_list"},
      {"not an object", R"(["A"])", Outcome::TypeError, {}, {}, "not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(file, c.text);
    // Declared inside the loop, so a case starts empty and cannot see the lists of the one before.
    std::optional<RecordLists> got;
    try {
      got = detail::read_record_lists(db, path);
    } catch (const KeyError& e) {
      EXPECT_EQ(c.outcome, Outcome::KeyError) << e.what();
      // The message has to carry the full path given by the caller, not just the key's last
      // component, so that it tells which record is broken.
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
      // An error case ends here, since there are no lists to compare and the store's own get would
      // return the value without complaint.
      continue;
    } catch (const TypeError& e) {
      EXPECT_EQ(c.outcome, Outcome::TypeError) << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
      continue;
    }
    EXPECT_EQ(got.has_value(), c.outcome == Outcome::Lists);
    // Without a default, get gives null both for a stored null and for text that does not parse,
    // the same cases in which the reader returns nothing.
    EXPECT_EQ(db.get(path).is_null(), c.outcome == Outcome::Null);
    if (!got) continue;
    // The entries are copied into plain strings so that they compare with the expected vectors,
    // order included.
    EXPECT_EQ(Strings(got->factor_list.begin(), got->factor_list.end()), c.factors);
    EXPECT_EQ(Strings(got->instrument_list.begin(), got->instrument_list.end()), c.instruments);
  }
}

TEST(RecordLists, BadBytesAndAMissingRecordAsTheStoreHasThem) {
  testing::ScratchDir dir;
  KVJsonDB db(dir.file("meta"));
  const std::string file = dir.file("meta") + "/f.parquet.json";
  // No record has been written yet, and a missing file gives an empty result, not an error.
  EXPECT_FALSE(detail::read_record_lists(db, "/x/f.parquet"));
  // The JSON after the byte order mark is valid, but the mark alone makes the record count as
  // malformed.
  testing::write_file(file, "\xEF\xBB\xBF{\"factor_list\": [], \"instrument_list\": []}");
  EXPECT_FALSE(detail::read_record_lists(db, "/x/f.parquet"));
  // FF is not valid UTF-8, so this is an error even though the structure around it is sound. The
  // store's get draws the same line between bad syntax and bad bytes.
  testing::write_file(file, "{\"factor_list\": [\"\xFF\"], \"instrument_list\": []}");
  EXPECT_THROW((void)detail::read_record_lists(db, "/x/f.parquet"), ValueError);
}

}  // namespace
}  // namespace velmora
