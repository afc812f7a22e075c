/*
 * Feeds hand-written multipart bodies to the parser and compares the parts its sink receives with
 * expected text lines. ParseInPieces cuts a body, feeds the pieces to a fresh parser and returns
 * the verdict with what the Recorder collected. The valid bodies run whole, cut once at each
 * position and byte by byte, since the result must not depend on where the input is cut. For the
 * table of malformed bodies only the verdict counts.
 */
#include "http/multipart_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrova::http {
namespace {

// Records the parts as "field|filename|type|content" lines; a file name of
// "-" means no filename parameter, a missing end shows as "(open)".
class Recorder : public MultipartSink {
 public:
  // The checks do not stop the test, so a call out of order is reported and recording goes on.
  // Assigning current_ here also discards the text of the part before, which OnPartEnd leaves in
  // place.
  void OnPartBegin(const MultipartPartHeader& header) override {
    EXPECT_FALSE(open_) << "part begun inside a part";
    open_ = true;
    current_ = header.field_name + "|" + header.file_name.value_or("-") + "|" +
               header.content_type + "|";
  }
  void OnPartData(std::string_view data) override {
    EXPECT_TRUE(open_) << "data outside a part";
    current_.append(data);
  }
  void OnPartEnd() override {
    EXPECT_TRUE(open_) << "end outside a part";
    open_ = false;
    parts.push_back(current_);
  }
  std::vector<std::string> Result() const {
    std::vector<std::string> all = parts;
    if (open_) all.push_back(current_ + "(open)");
    return all;
  }
  std::vector<std::string> parts;

 private:
  bool open_ = false;
  std::string current_;
};

constexpr char kBoundary[] = "XyZ";

// The CR LF after the content belongs to the delimiter that follows, so a closing "--XyZ--" is
// appended directly to the result. `extra_headers` must bring its own CR LF for each line, because
// the next one added here makes the blank line that ends the header.
std::string Part(const std::string& disposition, const std::string& content,
                 const std::string& extra_headers = "") {
  return "--XyZ\r\nContent-Disposition: " + disposition + "\r\n" +
         extra_headers + "\r\n" + content + "\r\n";
}

struct Outcome {
  bool ok;
  std::vector<std::string> parts;
};

// Feeds the body in pieces cut at `cuts` (sorted positions).
Outcome ParseInPieces(const std::string& body, std::vector<std::size_t> cuts) {
  Recorder recorder;
  MultipartParser parser(kBoundary, &recorder);
  std::size_t from = 0;
  bool ok = true;
  // The end of the body is the last cut, so an empty list feeds it whole. A cut at 0 or at the end
  // gives an empty piece, which must change nothing.
  cuts.push_back(body.size());
  for (std::size_t cut : cuts) {
    // Feed stands before `&& ok` so that later pieces still reach the parser after a failure,
    // while one failure keeps the outcome false.
    ok = parser.Feed(std::string_view(body).substr(from, cut - from)) && ok;
    from = cut;
  }
  // Braces evaluate left to right: Finish runs before Result is taken, and is skipped when a feed
  // has failed.
  return {ok && parser.Finish(), recorder.Result()};
}

struct ValidCase {
  const char* name;
  std::string body;
  std::vector<std::string> parts;
};

// In the boundary-like row "--XyZ" opens the content without a CR LF of its own before it, and
// "\r\n--XyZx" goes on with an x, so both stay content. In the preamble row the file name ends at
// the first inner quote, and the backslash before it is kept as a plain byte. The NUL row gives
// explicit lengths, 5 for the content and 12 + 5 = 17 for the line, as the strings would otherwise
// end at the NUL.
std::vector<ValidCase> ValidCases() {
  const std::string file = "form-data; name=\"file\"; filename=\"a.txt\"";
  return {
      {"one file",
       Part(file, "hello", "Content-Type: text/plain\r\n") + "--XyZ--\r\n",
       {"file|a.txt|text/plain|hello"}},
      {"field then file",
       Part("form-data; name=\"note\"", "hi") + Part(file, "x") + "--XyZ--",
       {"note|-||hi", "file|a.txt||x"}},
      {"boundary-like content",
       Part(file, "--XyZ\r\n\r\n--XyZx\r\n--Xy\r\n-\r\n--XyZ-x\r") + "--XyZ--",
       {"file|a.txt||--XyZ\r\n\r\n--XyZx\r\n--Xy\r\n-\r\n--XyZ-x\r"}},
      {"empty and CR LF content are still parts",
       Part(file, "") + Part(file, "\r\n") + "--XyZ--",
       {"file|a.txt||", "file|a.txt||\r\n"}},
      {"binary content with NUL and CR",
       Part(file, std::string("\0\r\r\n\xff", 5)) + "--XyZ--",
       {std::string("file|a.txt||\0\r\r\n\xff", 17)}},
      {"preamble, padding and epilogue",
       "junk\r\n--XyZ \t\r\nContent-Disposition: form-data; name=f; "
       "filename=\"\xe6\x8a\xa5 "
       "\\\".pdf\"\r\n\r\nd\r\n--XyZ--tail\r\n--XyZ\r\n",
       {"f|\xe6\x8a\xa5 \\||d"}},
      {"leading CR LF before the first delimiter",
       "\r\n" + Part(file, "z") + "--XyZ--",
       {"file|a.txt||z"}},
      {"header names ignore letter case",
       "--XyZ\r\ncontent-disposition: FORM-DATA; NAME=\"n\"; FileName=\"b\"\r\n"
       "CONTENT-TYPE: image/png; q=1\r\n\r\nP\r\n--XyZ--",
       {"n|b|image/png; q=1|P"}},
      {"no parts at all", "--XyZ--\r\n", {}},
  };
}

TEST(MultipartParserTest, ValidBodiesWhole) {
  for (const ValidCase& c : ValidCases()) {
    Outcome got = ParseInPieces(c.body, {});
    EXPECT_TRUE(got.ok) << c.name;
    EXPECT_EQ(got.parts, c.parts) << c.name;
  }
}

TEST(MultipartParserTest, ValidBodiesSplitAtEveryPosition) {
  for (const ValidCase& c : ValidCases()) {
    for (std::size_t i = 0; i <= c.body.size(); ++i) {
      Outcome got = ParseInPieces(c.body, {i});
      ASSERT_TRUE(got.ok) << c.name << " split at " << i;
      ASSERT_EQ(got.parts, c.parts) << c.name << " split at " << i;
    }
  }
}

TEST(MultipartParserTest, ValidBodiesByteByByte) {
  for (const ValidCase& c : ValidCases()) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < c.body.size(); ++i) cuts.push_back(i);
    Outcome got = ParseInPieces(c.body, cuts);
    EXPECT_TRUE(got.ok) << c.name;
    EXPECT_EQ(got.parts, c.parts) << c.name;
  }
}

TEST(MultipartParserTest, MalformedBodies) {
  const std::string file = "form-data; name=\"file\"; filename=\"a.txt\"";
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"empty body", ""},
      {"no closing delimiter", Part(file, "abc")},
      {"cut inside content", Part(file, "abc").substr(0, 60)},
      {"cut inside the closing delimiter", Part(file, "a") + "--XyZ-"},
      {"only text, no delimiter", "hello world"},
      {"garbage after a delimiter", "--XyZ  x\r\n"},
      {"header line without colon",
       "--XyZ\r\nContent-Disposition form-data\r\n\r\nx\r\n--XyZ--"},
      {"no Content-Disposition",
       "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--"},
      {"no header at all", "--XyZ\r\n\r\nx\r\n--XyZ--"},
      {"not form-data", Part("attachment; filename=\"a\"", "x") + "--XyZ--"},
      {"oversized part header",
       Part(file, "x", "X-Long: " + std::string(20000, 'a') + "\r\n") +
           "--XyZ--"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseInPieces(c.body, {}).ok) << c.name;
    // The cut must lie inside the body, which rules out the empty one. In a body that starts with
    // "--XyZ" it splits the delimiter after "--X".
    if (c.body.size() > 3) {
      EXPECT_FALSE(ParseInPieces(c.body, {3}).ok) << c.name << " split";
    }
  }
}

TEST(MultipartParserTest, MalformedStaysMalformed) {
  Recorder recorder;
  MultipartParser parser(kBoundary, &recorder);
  EXPECT_FALSE(parser.Feed("--XyZ  x\r\n"));
  // This body would be valid on its own; after the failed feed it must neither be accepted nor
  // bring a part to the sink.
  EXPECT_FALSE(parser.Feed(Part("form-data; name=a", "b") + "--XyZ--"));
  EXPECT_FALSE(parser.Finish());
  EXPECT_TRUE(recorder.parts.empty());
}

TEST(MultipartParserTest, HoldsOnlyABoundedTail) {
  // A large part fed in pieces reaches the sink as it comes, not at the end.
  Recorder recorder;
  MultipartParser parser(kBoundary, &recorder);
  ASSERT_TRUE(
      parser.Feed("--XyZ\r\nContent-Disposition: form-data; name=f; "
                  "filename=big\r\n\r\n"));
  std::size_t before = 0;
  for (int i = 0; i < 100; ++i) {
    // Each round ends in "\r\n--X", which may be the start of a delimiter and cannot be told from
    // content yet. The 'a' that opens the next round shows it was content.
    ASSERT_TRUE(parser.Feed(std::string(10000, 'a') + "\r\n--X"));
    std::string so_far = recorder.Result().back();
    EXPECT_GT(so_far.size(), before);
    before = so_far.size();
  }
  // Completes the last round's tail to "\r\n--XyZ--", so of the 100 * 10005 bytes fed only those
  // last 5 are not content.
  ASSERT_TRUE(parser.Feed("yZ--"));
  EXPECT_TRUE(parser.Finish());
  ASSERT_EQ(recorder.parts.size(), 1u);
  EXPECT_EQ(recorder.parts[0].size(),
            std::string("f|big||").size() + 100 * 10005 - 5);
}

TEST(MultipartParserTest, BoundaryFromContentType) {
  struct Case {
    const char* content_type;
    std::optional<std::string> boundary;
  } cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryA1b2",
       "----WebKitFormBoundaryA1b2"},
      {"Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b:c\"", "a b:c"},
      {"multipart/form-data;boundary=x", "x"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"a\r\nb\"", std::nullopt},
      {"multipart/mixed; boundary=x", std::nullopt},
      {"text/plain; boundary=x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MultipartParser::BoundaryFromContentType(c.content_type),
              c.boundary)
        << c.content_type;
  }
  EXPECT_EQ(MultipartParser::BoundaryFromContentType(
                "multipart/form-data; boundary=" + std::string(201, 'a')),
            std::nullopt);
}

}  // namespace
}  // namespace ferrova::http
