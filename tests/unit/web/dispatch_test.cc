/*
 * Sends hand-built requests through DefaultRoute::Dispatch, with no socket involved, and checks
 * both the response and the text left in the activity log. The fixture lays out a small share on
 * disk, points the log at a folder beside it, and builds a new route for each request from the
 * current root_. The log is reached through free functions and not through the route, so it is
 * created before a test body runs and released after it. Tests that check the log read it back
 * through FlushedLog and compare it with paths spelled by Under. The last two tests need neither
 * share nor log and call their functions directly.
 */
#include "web/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "auth/session_gate.h"
#include "http/message.h"
#include "log/process_log.h"
#include "platform/fs.h"
#include "resources/folder_icon.h"
#include "temp_folder.h"

namespace ferrova::web {
namespace {

constexpr char kNotFoundBody[] =
    "<html><head><title>404 Not Found</title></head><body><h1>404 Not "
    "Found</h1></body></html>\r\n";
// The address inside this text is the client_address that MakeRequest sets, so the two must change
// together. Tests append the mapped path to it, and mostly the line end too.
constexpr char kWarning[] =
    "警告：IP地址为10.0.0.7的用户尝试获取不存在的文件或目录(可疑行为): ";

// A fresh folder holding the share "share" and, beside it, "outside" with a
// secret that no request may reach. The route serves the share.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders must exist before the files: Write creates no parents, and an ofstream that
    // cannot open its file fails without an exception, so a test would run with the file missing.
    std::filesystem::create_directories(base_ / "share" / "docs");
    std::filesystem::create_directories(base_ / "share" / "images");
    std::filesystem::create_directories(base_ / "outside");
    std::filesystem::create_directories(base_ / "log");
    Write("share/docs/a b.txt", "space");
    // The space file is in docs and the plus file in the root, so a "+" decoded wrongly finds
    // nothing in either place.
    Write("share/a+b.txt", "plus");
    // A decoy: its text differs from the built-in icon, so an answer taken from the share cannot
    // pass for the icon.
    Write("share/images/folder.png", "not the icon");
    Write("outside/secret.txt", "secret");
    root_ = platform::Utf8Path(base_ / "share");
    // Keeps a trailing separator because FlushedLog appends "log.txt" to it directly.
    log_folder_ = platform::Utf8Path(base_ / "log") + platform::kSeparator;
    Write("log/log.txt", "");  // start-up makes sure it exists
    log::CreateActivityLog(log_folder_);
  }

  // Runs before the fixture's members are destroyed, so the log is let go while the objects
  // describing its folder still exist.
  void TearDown() override { log::ReleaseActivityLog(); }

  void Write(const std::string& relative, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the next step.
    std::ofstream(base_ / platform::FsPath(relative), std::ios::binary)
        << content;
  }

  static http::Request MakeRequest(const std::string& method,
                                   const std::string& path) {
    http::Request request;
    request.method = method;
    request.path = path;
    request.target = path.empty() ? "/" : path;
    request.client_address = "10.0.0.7";
    return request;
  }
  // Through the whole dispatch, over an open share unless `gate` is given.
  http::Response Handle(http::Request request,
                        auth::SessionGate* gate = nullptr) {
    auth::SessionGate open_gate(
        "", temp_.Path("open") + platform::kSeparator,
        {[](std::string_view) {}, [](std::string_view) {}},
        [] { return std::int64_t{0}; });
    // Built anew on each call, which is why a test can change root_ between SetUp and its
    // requests.
    DefaultRoute route(root_, gate != nullptr ? *gate : open_gate);
    http::Response response;
    route.Dispatch(request, response);
    return response;
  }
  http::Response Handle(const std::string& method, const std::string& path) {
    return Handle(MakeRequest(method, path));
  }

  // Everything logged so far, as log.txt holds it.
  std::string FlushedLog() {
    log::FlushLog();
    std::ifstream in(platform::FsPath(log_folder_ + "log.txt"),
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Only joins and swaps separators; it neither decodes nor normalises. Callers pass the decoded
  // form, such as "/docs/../x" for a request of "/docs/%2E%2E/x".
  std::string Under(const std::string& request_path) {
    std::string mapped = root_;
    for (char c : request_path) {
      mapped.push_back(c == '/' ? platform::kSeparator : c);
    }
    return mapped;
  }

  TempFolder temp_;
  // Initialised from temp_, so it has to stay declared after it.
  const std::filesystem::path base_ = temp_.path();
  std::string root_;
  std::string log_folder_;
};

// Besides the page itself, checks that the other two body carriers are unused, so body_text is the
// only source of the answer.
void ExpectNotFoundPage(const http::Response& response,
                        const std::string& context) {
  EXPECT_EQ(response.status, 404) << context;
  EXPECT_EQ(response.reason, "Not Found") << context;
  EXPECT_EQ(response.content_type, "text/html") << context;
  EXPECT_EQ(response.body_text, kNotFoundBody) << context;
  EXPECT_TRUE(response.body_bytes.empty()) << context;
  EXPECT_FALSE(response.body_file) << context;
}

TEST_F(DispatchTest, FolderIconComesFromTheProgramNotTheRoot) {
  std::string_view icon = resources::FolderIcon();
  ASSERT_GT(icon.size(), 8u);
  EXPECT_EQ(icon.substr(0, 8), std::string_view("\x89PNG\r\n\x1A\n", 8));
  // The path is decoded before it is compared: %2E is "." and %69 is "i", so all three spellings
  // name the icon.
  for (const char* path :
       {"/images/folder.png", "/images/folder%2Epng", "/%69mages/folder.png"}) {
    http::Response response = Handle("GET", path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.content_type, "image/png") << path;
    EXPECT_EQ(response.content_length, icon.size()) << path;
    EXPECT_EQ(response.body_bytes, icon) << path;
    EXPECT_TRUE(response.body_text.empty()) << path;
    EXPECT_FALSE(response.body_file) << path;
  }
  // Any other spelling is an ordinary path under the root.
  for (const char* path : {"/Images/folder.png", "/images/folder.png/",
                           "/images//folder.png", "/./images/folder.png"}) {
    http::Response response = Handle("GET", path);
    EXPECT_TRUE(response.body_bytes.empty()) << path;
  }
  // The share has "images" but no "Images", so this lookup misses, while the doubled slash below
  // reaches the decoy file from SetUp.
  ExpectNotFoundPage(Handle("GET", "/Images/folder.png"), "/Images");
  EXPECT_EQ(Handle("GET", "/images//folder.png").status, 200);
}

// A "+" counts as a space: "/docs/a+b.txt" finds "a b.txt", "/a+b.txt" finds nothing in the root,
// and "/a%2Bb.txt" finds the file with the real plus. Methods other than an exact "POST" take the
// same lookup as GET.
TEST_F(DispatchTest, GetAnswersExistingPathsAndNotFoundForTheRest) {
  const struct {
    const char* method;
    const char* path;  // the path field: no query, still percent-encoded
    int status;
  } kCases[] = {
      {"GET", "", 200},  // the root folder itself
      {"GET", "/docs", 200},
      {"GET", "/docs/", 200},
      {"GET", "/docs/a%20b.txt", 200},
      {"GET", "/docs/a+b.txt", 200},
      {"GET", "/a%2Bb.txt", 200},
      {"HEAD", "/docs", 200},
      {"PROPFIND", "/docs/a b.txt", 200},
      {"GET", "/missing", 404},
      {"GET", "/docs%3Fx=1", 404},  // an encoded "?" is part of the name
      {"GET", "/a+b.txt", 404},     // that is "a b.txt", not in the root
      {"GET", "/docs/a b.txt/", 404},
      {"post", "/missing", 404},  // only "POST" uploads
      // Refused even where the normalised path would exist.
      {"GET", "/docs/%2E%2E/docs", 404},
      {"GET", "/docs/..", 404},
      {"GET", "/docs/..%5Cdocs", 404},
      {"GET", "/../outside/secret.txt", 404},
      {"GET", "/%2e%2e/outside/secret.txt", 404},
      {"GET", "/C:/docs", 404},
      {"GET", "/docs%00", 404},
      {"GET", "docs", 404},
  };
  for (const auto& c : kCases) {
    std::string context = std::string(c.method) + " " + c.path;
    http::Response response = Handle(c.method, c.path);
    if (c.status == 404) {
      ExpectNotFoundPage(response, context);
    } else {
      EXPECT_EQ(response.status, c.status) << context;
      // The icon is delivered in body_bytes, so an empty one shows that the icon branch was not
      // taken.
      EXPECT_TRUE(response.body_bytes.empty()) << context;
    }
  }
}

TEST_F(DispatchTest, PostAnswersEmptyUnlessThePathIsRefused) {
  for (const char* path : {"", "/docs", "/missing", "/docs/a%20b.txt"}) {
    http::Response response = Handle("POST", path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.content_type, "text/html") << path;
    EXPECT_TRUE(response.body_text.empty()) << path;
    // The length is left unset, which is not the same as a length of zero.
    EXPECT_FALSE(response.content_length.has_value()) << path;
  }
  ExpectNotFoundPage(Handle("POST", "/../outside"), "POST /../outside");
  ExpectNotFoundPage(Handle("POST", "/C:/x"), "POST /C:/x");
  // Nothing was logged for the uploads, only the two refusals.
  std::string log_text = FlushedLog();
  // One search covers two uploads, since the mapped path of "/docs/a%20b.txt" also begins with
  // that of "/docs".
  EXPECT_EQ(log_text.find(Under("/docs")), std::string::npos) << log_text;
  EXPECT_NE(log_text.find(kWarning + Under("/../outside") + "\r\n"),
            std::string::npos)
      << log_text;
}

TEST_F(DispatchTest, MissingRootStillServesIconAndUploads) {
  // Must come before the first Handle, which copies nothing from SetUp but reads root_ at the time
  // of the call.
  root_ = platform::Utf8Path(base_ / "gone");
  ExpectNotFoundPage(Handle("GET", ""), "GET of the root");
  ExpectNotFoundPage(Handle("GET", "/docs"), "GET /docs");
  EXPECT_EQ(Handle("GET", "/images/folder.png").body_bytes,
            resources::FolderIcon());
  http::Response post = Handle("POST", "");
  EXPECT_EQ(post.status, 200);
  EXPECT_TRUE(post.body_text.empty());
}

TEST_F(DispatchTest, NotFoundLogsWhatTheMappedPathIsOrWouldBe) {
  Handle("GET", "/missing");
  Handle("GET", "/docs/%2E%2E/x");
  Handle("GET", "/..%5Cx");
  // Control characters from the request cannot start a line of their own.
  Handle("GET", "/a%0D%0A2024-01-01 00:00:00 forged");
  std::string log_text = FlushedLog();
  // The log shows paths decoded but not normalised, with ".." still in them. CR and LF are the
  // exception: they are decoded with the rest, then written as %0D%0A again.
  for (const std::string& shown :
       {Under("/missing"), Under("/docs/../x"), Under("/..\\x"),
        Under("/a%0D%0A2024-01-01 00:00:00 forged")}) {
    // The line end in the search pins the end of the path, so extra text after it would fail too.
    EXPECT_NE(log_text.find(kWarning + shown + "\r\n"), std::string::npos)
        << "expected: " << shown << "\nlog:\n"
        << log_text;
  }
  EXPECT_EQ(log_text.find("\r\n2024-01-01 00:00:00 forged"), std::string::npos)
      << log_text;
}

TEST_F(DispatchTest, IconAndExistingPathsLogNoWarning) {
  Handle("GET", "/images/folder.png");
  Handle("GET", "/docs");
  Handle("POST", "/missing");
  // A marker that must turn up in the file; without it, an empty or unwritten log would also pass
  // the check for no warning.
  log::Log("end of requests");
  std::string log_text = FlushedLog();
  EXPECT_NE(log_text.find("end of requests"), std::string::npos) << log_text;
  EXPECT_EQ(log_text.find("警告"), std::string::npos) << log_text;
}

// With a password the handler serves what the header gate admitted and
// redirects the rest, icon and missing paths included, without a log line;
// the login path goes to the login route in any letter case, query or not.
TEST_F(DispatchTest, GateWordAndLoginPathDecideBeforeAnythingElse) {
  // Declared before the gate because the gate's second callback writes to it by reference.
  std::vector<std::string> console;
  auth::SessionGate gate(
      "pw", temp_.Path("tmp") + platform::kSeparator,
      {[](std::string_view) {},
       [&](std::string_view line) { console.emplace_back(line); }},
      [] { return std::int64_t{1'750'000'000}; });
  // Its time values equal what the gate's fixed clock returns, so no time has passed for this
  // session.
  const http::Session admitted{"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
                               1'750'000'000, 15, 1'750'000'000};
  const struct {
    const char* path;
    bool with_session;
    int status;
    const char* body_start;  // "" for an empty body
  } cases[] = {
      {"/images/folder.png", false, 307, ""},
      {"/missing", false, 307, ""},
      {"", false, 307, ""},
      {"/SEARCH?q=a", false, 307, ""},
      {"/Authorization/more", false, 307, ""},
      {"/Authorization", false, 200, "<!DOCTYPE html>"},
      {"/AUTHORIZATION", false, 200, "<!DOCTYPE html>"},
      {"/docs", true, 200, "<"},
      {"/missing", true, 404, "<html><head><title>404"},
  };
  for (const auto& c : cases) {
    http::Request request = MakeRequest("GET", c.path);
    // A session on the request is what marks it as admitted; the same "/missing" gives 307 without
    // one and 404 with one.
    if (c.with_session) request.session = admitted;
    http::Response response = Handle(request, &gate);
    EXPECT_EQ(response.status, c.status) << c.path;
    // Every string starts with "", so rows with an empty body_start prove nothing here; the 307
    // branch checks emptiness itself.
    EXPECT_TRUE(response.body_text.starts_with(c.body_start)) << c.path;
    if (c.status == 307) {
      EXPECT_EQ(response.location, "/Authorization") << c.path;
      EXPECT_TRUE(response.body_text.empty()) << c.path;
      EXPECT_TRUE(response.body_bytes.empty()) << c.path;
    }
  }
  EXPECT_TRUE(console.empty());
  // Only the admitted request logged its 404.
  const std::string log_text = FlushedLog();
  const std::size_t warning = log_text.find(kWarning + Under("/missing"));
  EXPECT_NE(warning, std::string::npos) << log_text;
  // Had the redirected "/missing" logged as well, find would stop at that earlier line and rfind
  // at the later one, and the positions would differ.
  EXPECT_EQ(log_text.rfind(kWarning), warning) << log_text;
}

// The whole path has to match, in any letter case: "/Authorization/more" still takes uploads.
TEST(DefaultRouteTest, OnlyTheLoginPathStagesNoUploads) {
  const struct {
    const char* path;
    bool takes_uploads;
  } cases[] = {
      {"/Authorization", false}, {"/authorization", false},
      {"/AUTHORIZATION", false}, {"/Authorization/more", true},
      {"/docs", true},           {"", true},
  };
  for (const auto& c : cases) {
    http::Request request;
    request.method = "POST";
    request.path = c.path;
    EXPECT_EQ(DefaultRoute::TakesUploads(request), c.takes_uploads) << c.path;
  }
}

TEST(UploadFailureLineTest, NamesTheErrorAndItsCode) {
  std::system_error disk_full(std::error_code(28, std::generic_category()),
                              "写入失败");
  // The expected text is built from what(), since the system's wording for an error code differs
  // between platforms.
  EXPECT_EQ(UploadFailureLine(disk_full),
            std::string(disk_full.what()) + " (#28)");

  std::system_error forged(std::error_code(13, std::system_category()),
                           "x\r\ny");
  std::string line = UploadFailureLine(forged);
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(line.rfind("x%0D%0Ay", 0), 0u) << line;
  EXPECT_TRUE(line.ends_with(" (#13)")) << line;

  // Without a carried code the thread's last error is named: digits only.
  std::string plain = UploadFailureLine(std::runtime_error("bad\tname"));
  // These two must stop the test on failure: the substr below relies on the prefix and the closing
  // bracket, and on a shorter line size() - 14 could wrap around.
  ASSERT_EQ(plain.rfind("bad%09name (#", 0), 0u) << plain;
  ASSERT_TRUE(plain.ends_with(")")) << plain;
  // "bad%09name (#" is 13 characters and the closing bracket one more, so "bad%09name (#0)" with
  // its 15 leaves the single "0".
  std::string digits = plain.substr(13, plain.size() - 14);
  // Needed because an empty string would pass the digits-only check that follows.
  EXPECT_FALSE(digits.empty()) << plain;
  EXPECT_EQ(digits.find_first_not_of("-0123456789"), std::string::npos)
      << plain;
}

}  // namespace
}  // namespace ferrova::web
