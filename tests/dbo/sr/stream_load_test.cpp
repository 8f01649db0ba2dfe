// Stream Load: the checks before the request, the request as sent, the reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/dbo/sr/sr_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/warehouse_stream_load.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/sr.hpp"

namespace velmora::testing {
namespace {

// Sends CSV files with stream_load to a local StreamLoadEndpoint and checks each load from several
// sides. The client's on_request_head callback passes every outgoing head through parse_head into
// heads_, the endpoint keeps the requests it received, and the database shows the rows that were
// loaded. A reply scripted with push_reply has to be queued before the call it answers. The CSV
// header test at the end needs neither client nor endpoint and calls the static reader directly.
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Three bytes make 24 bits, written as four digits of 6 bits: "Man" becomes "TWFu". Adding to i,
  // and not subtracting from size(), avoids unsigned wrap-around on input shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // char may be signed; without the casts a byte from 0x80 up would turn negative and spoil the
    // bits above its own.
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) |
                   (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out +=
        {kDigits[(n >> 18) & 63], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], kDigits[n & 63]};
  }
  // One byte left over gives two digits and two pads: "a" becomes "YQ==".
  if (i + 1 == bytes.size()) {
    const auto n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kDigits[(n >> 18) & 63], kDigits[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    // Two bytes left over give three digits and one pad: "ab" becomes "YWI=".
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) |
                   (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kDigits[(n >> 18) & 63], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], '='};
  }
  return out;
}

// A request head as it went out: the request line, then (name, value) pairs in order.
struct Head {
  std::string request_line;
  // A vector and not a map, because the tests compare the order in which headers were sent.
  std::vector<std::pair<std::string, std::string>> headers;
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& header : headers) out.push_back(header.first);
    return out;
  }
  // Names are matched with their exact case, and the first match wins.
  [[nodiscard]] std::string value(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    // Keeps a missing header apart from one sent with an empty value, which the empty file test
    // relies on.
    return "<absent>";
  }
};

Head parse_head(std::string_view text) {
  Head head;
  bool first = true;
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    // Without a further line break end is npos, and substr then takes all that is left.
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
    // Passes over the blank line that closes a head.
    if (line.empty()) continue;
    if (first) {
      head.request_line = line;
      first = false;
      continue;
    }
    // Splits at the first colon only, so a value with its own colon, such as a host with a port,
    // stays whole.
    const auto colon = line.find(':');
    head.headers.emplace_back(std::string(line.substr(0, colon)),
                              std::string(strip(line.substr(colon + 1))));
  }
  return head;
}

class StreamLoad : public WarehouseTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / unique_name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    StarRocks::Options options = test_options();
    // Runs once for each request sent, so a redirected load adds two heads.
    options.on_request_head = [this](std::string_view head) { heads_.push_back(parse_head(head)); };
    client_ = std::make_unique<WarehouseStandIn>(warehouse_setting(endpoint_.port(), std::nullopt),
                                                 std::move(options));
  }
  void TearDown() override {
    // The client goes first because its callback writes to heads_, which as a later member would
    // be destroyed before client_.
    client_.reset();
    fs::remove_all(dir_);
    // This override replaces the base's TearDown, so the tables are dropped only if it is called
    // here.
    WarehouseTest::TearDown();
  }

  std::string write_file(const std::string& name, std::string_view bytes) {
    const fs::path path = dir_ / name;
    // Binary mode keeps "\r\n" as written on every platform, and the temporary stream closes at
    // the end of the statement, so the bytes are in the file before a load reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  [[nodiscard]] std::string load_path(std::string_view table) const {
    return "/api/research/" + std::string(table) + "/_stream_load";
  }

  StreamLoadEndpoint endpoint_;
  std::unique_ptr<WarehouseStandIn> client_;
  std::vector<Head> heads_;
  fs::path dir_;
};

TEST_F(StreamLoad, RefusesBeforeSendingInTheDocumentedOrder) {
  // A directory with a .csv name passes the checks for existence and suffix, so it fails only when
  // it is read.
  fs::create_directory(dir_ / "folder.csv");
  // The file exists, so the error must come from the suffix, which is matched with its case.
  const std::string upper = write_file("data.CSV", "a\n1\n");
  const std::string missing_txt = (dir_ / "missing.txt").string();
  const std::string missing_csv = (dir_ / "missing.csv").string();

  // missing.txt breaks both rules; getting FileNotFoundError for it shows that existence is
  // checked before the suffix.
  for (const std::string& missing : {missing_txt, missing_csv}) {
    try {
      client_->stream_load("research", "t", missing);
      ADD_FAILURE() << "expected FileNotFoundError for " << missing;
    } catch (const FileNotFoundError& error) {
      EXPECT_EQ(error.what(), missing);
    }
  }
  try {
    client_->stream_load("research", "t", upper);
    ADD_FAILURE() << "expected the CSV error";
  } catch (const Exception& error) {
    // The catch would also take derived types, so the type's name is compared too.
    EXPECT_STREQ(error.type_name(), "Exception");
    EXPECT_EQ(error.what(), upper + " is not a CSV file");
  }
  try {
    client_->stream_load("research", "t", (dir_ / "folder.csv").string());
    ADD_FAILURE() << "expected an OSError for a directory";
  } catch (const OSError& error) {
    EXPECT_NE(std::string(error.what()).find("Is a directory"), std::string::npos);
  }
  EXPECT_TRUE(endpoint_.requests().empty());
  EXPECT_TRUE(heads_.empty());
}

TEST_F(StreamLoad, SendsTheSevenHeadersInOrderWithBasicAuthAndLoadsTheRows) {
  const std::string table = make_table("a INT, b VARCHAR(16), c DATE");
  // The header line has blanks at both ends and a carriage return. Only the outer ones are
  // removed, so the columns header below reads "a, b ,c".
  const std::string bytes = "  a, b ,c \r\n1,\"x,y\",2024-01-05\n2,plain,2024-01-06\n";
  const std::string path = write_file("rows.csv", bytes);
  LogCapture capture;
  client_->stream_load("research", table, path);

  ASSERT_EQ(heads_.size(), 1u);
  const Head& head = heads_[0];
  EXPECT_EQ(head.request_line, "PUT " + load_path(table) + " HTTP/1.1");
  EXPECT_EQ(head.names(), (std::vector<std::string>{
                              "Host", "Authorization", "Expect", "Content-Type", "Content-Length",
                              "column_separator", "enclose", "columns", "skip_header"}));
  EXPECT_EQ(head.value("Authorization"),
            "Basic " + base64(client_->username + ":" + client_->password));
  EXPECT_EQ(head.value("Expect"), "100-continue");
  EXPECT_EQ(head.value("Content-Type"), "application/x-www-form-urlencoded");
  // The header line is sent as well and counted: 12 + 19 + 19 = 50 bytes. skip_header tells the
  // server to pass over it.
  EXPECT_EQ(head.value("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(head.value("column_separator"), ",");
  EXPECT_EQ(head.value("enclose"), "\"");
  EXPECT_EQ(head.value("columns"), "a, b ,c");
  EXPECT_EQ(head.value("skip_header"), "1");

  const auto requests = endpoint_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].body, bytes);

  const std::string url = client_->http_url + load_path(table);
  // The logged headers are the seven after Host and Authorization, so the credentials do not
  // appear in the line.
  EXPECT_TRUE(capture.contains(
      "TRACE", "url:" + url +
                   " headers: {'Expect': '100-continue', 'Content-Type': "
                   "'application/x-www-form-urlencoded', 'Content-Length': '" +
                   std::to_string(bytes.size()) +
                   "', 'column_separator': ',', 'enclose': '\"', 'columns': 'a, b ,c', "
                   "'skip_header': '1'}"));
  // Needs an account with a password: an empty string would be found at position 0 of every
  // message.
  for (const LogLine& line : capture.messages()) {
    EXPECT_EQ(line.message.find(client_->password), std::string::npos) << line.message;
  }

  // The enclose character keeps "x,y" together as one value despite the separator inside it.
  EXPECT_EQ(db().rows("SELECT a, b, c FROM `" + table + "` ORDER BY a"),
            (MariaDb::Rows{{"1", "x,y", "2024-01-05"}, {"2", "plain", "2024-01-06"}}));
}

TEST_F(StreamLoad, AnEmptyFileSendsAnEmptyColumnsHeader) {
  const std::string table = make_table("a INT");
  client_->stream_load("research", table, write_file("empty.csv", ""));
  ASSERT_EQ(heads_.size(), 1u);
  EXPECT_EQ(heads_[0].value("columns"), "");
  EXPECT_EQ(heads_[0].value("Content-Length"), "0");
  // The stand-in's server drops headers without a value, so only the sending
  // side can show this one.
  EXPECT_EQ(endpoint_.requests().size(), 1u);
}

TEST_F(StreamLoad, DatabaseAndTableAreEachOnePathSegment) {
  // No table of this name is created, so the reply is scripted.
  endpoint_.push_reply({.body = R"({"Status": "Success"})"});
  client_->stream_load("my db", "a/b%c?d", write_file("x.csv", "a\n1\n"));
  const auto requests = endpoint_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // An unescaped "/" would add a path segment and an unescaped "?" would start the query string;
  // "%" itself becomes %25 so that decoding gives the name back.
  EXPECT_EQ(requests[0].target, "/api/my%20db/a%2Fb%25c%3Fd/_stream_load");
  EXPECT_EQ(requests[0].segments,
            (std::vector<std::string>{"api", "my db", "a/b%c?d", "_stream_load"}));
}

// A front end redirects the load to a data node, before or after taking the
// body; the data node gets the credentials and the whole body.
TEST_F(StreamLoad, FollowsARedirectWithCredentialsAndTheWholeBody) {
  for (const bool before_body : {true, false}) {
    SCOPED_TRACE(before_body ? "redirect before the body" : "redirect after the body");
    // The tag gives each pass a table of its own, so the row count at the end covers one load.
    const std::string table = make_table("a INT, b INT", before_body ? "before" : "after");
    StreamLoadEndpoint data_node;
    // endpoint_ lives through both passes and keeps its requests, so the count is taken relative
    // to this; data_node is new each time.
    const std::size_t seen = endpoint_.requests().size();
    heads_.clear();
    // Status 307 asks for the same method and body at the new address, where other redirects may
    // turn the request into a GET.
    endpoint_.push_reply({.status = 307,
                          .body = "",
                          .location = data_node.base_url() + load_path(table),
                          .before_body = before_body});
    const std::string bytes = "a,b\n1,2\n3,4\n";
    client_->stream_load("research", table, write_file("r.csv", bytes));

    const auto front = endpoint_.requests();
    ASSERT_EQ(front.size(), seen + 1);
    // Shows that the two passes really differ: the front end has read the body only when it
    // redirects afterwards.
    EXPECT_EQ(front.back().body_received, !before_body);
    const auto node = data_node.requests();
    ASSERT_EQ(node.size(), 1u);
    EXPECT_EQ(node[0].body, bytes);
    EXPECT_EQ(node[0].header("Authorization"),
              "Basic " + base64(client_->username + ":" + client_->password));
    EXPECT_EQ(node[0].header("columns"), "a,b");
    ASSERT_EQ(heads_.size(), 2u);
    EXPECT_EQ(heads_[1].names(), heads_[0].names());
    // Two data rows: the header line was skipped, and the redirect did not load the body twice.
    EXPECT_EQ(db().rows("SELECT COUNT(*) FROM `" + table + "`"), (MariaDb::Rows{{"2"}}));
  }
}

TEST_F(StreamLoad, TheReplyBodyDecidesNotTheHttpStatus) {
  const std::string path = write_file("x.csv", "a\n1\n");

  endpoint_.push_reply({.status = 500, .body = R"({"Status": "Success", "Message": "OK"})"});
  EXPECT_NO_THROW(client_->stream_load("research", "t", path));

  endpoint_.push_reply(
      {.body = R"({"TxnId": 7, "Status": "Fail", "Message": "too many filtered rows",
                   "NumberLoadedRows": 0, "ErrorURL": null, "Loaded": false})"});
  try {
    client_->stream_load("research", "t", path);
    ADD_FAILURE() << "expected the load's failure";
  } catch (const StreamLoadError& error) {
    EXPECT_STREQ(error.type_name(), "Exception");
    // The reply is rendered in the style of a Python dict: single quotes, None for null, False for
    // false, keys in the order received.
    EXPECT_STREQ(error.what(),
                 "{'TxnId': 7, 'Status': 'Fail', 'Message': 'too many filtered rows', "
                 "'NumberLoadedRows': 0, 'ErrorURL': None, 'Loaded': False}");
    // TxnId came first in the reply; an object that sorts its keys would begin with ErrorURL.
    EXPECT_EQ(error.reply().begin().key(), "TxnId");
    EXPECT_EQ(error.reply()["Message"], "too many filtered rows");
  }

  // Valid JSON without a Status raises a KeyError that names the missing key, so it is not taken
  // for success or for a failed load.
  endpoint_.push_reply({.body = R"({"Message": "no status here"})"});
  try {
    client_->stream_load("research", "t", path);
    ADD_FAILURE() << "expected KeyError";
  } catch (const KeyError& error) {
    EXPECT_STREQ(error.what(), "Status");
  }

  endpoint_.push_reply({.status = 502, .body = "<html>bad gateway</html>"});
  try {
    client_->stream_load("research", "t", path);
    ADD_FAILURE() << "expected ValueError";
  } catch (const ValueError& error) {
    // Parsing stops at the first byte, "<", and the HTTP status is kept in the text because the
    // body alone says little.
    EXPECT_STREQ(error.what(),
                 "Stream Load reply (HTTP 502) is not JSON (byte 1); body: "
                 "'<html>bad gateway</html>'");
  }
}

TEST(CsvHeader, ReadsTheFirstLineAsUtf8) {
  struct Case {
    std::string bytes;
    std::vector<std::string> names;
  };
  // The line ends at "\n", "\r\n" or a lone "\r", is stripped at both ends and then split at
  // commas. Blanks beside an inner comma stay, so " a , b " gives "a " and " b". A byte order mark
  // and quotes remain part of the name, while the wide blank U+3000 and the no-break space are
  // stripped. An empty line gives one empty name, not an empty list.
  const std::vector<Case> cases = {
      {"a,b\nc,d\n", {"a", "b"}},
      {" a , b \r\n1,2", {"a ", " b"}},
      {"x,y\rnext", {"x", "y"}},
      {"\xEF\xBB\xBF"
       "id,v\n",
       {"\xEF\xBB\xBF"
        "id",
        "v"}},
      {"\t\xE3\x80\x80"
       "name,\"q\"\xC2\xA0\n",
       {"name", "\"q\""}},
      {"only", {"only"}},
      {"", {""}},
      {"\n", {""}},
      {"a,,b\n", {"a", "", "b"}},
  };
  const fs::path dir = fs::temp_directory_path() / unique_name();
  fs::create_directories(dir);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path path = dir / (std::to_string(i) + ".csv");
    std::ofstream(path, std::ios::binary) << cases[i].bytes;
    EXPECT_EQ(StarRocks::_get_csv_headers(path.string()), cases[i].names) << "case " << i;
  }
  const fs::path bad = dir / "bad.csv";
  // The byte 0xFF never occurs in UTF-8, so decoding the line must fail.
  std::ofstream(bad, std::ios::binary) << "ok,\xFF\n";
  EXPECT_THROW((void)StarRocks::_get_csv_headers(bad.string()), ValueError);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmora::testing
