/*
 * Drives the login handler, the session gate and the login page with hand-made requests and checks
 * the answers, the session records and the reported lines. The fixture owns what they share: a
 * session store in a temporary folder, two simulated clocks, captured messages and a throttle that
 * notes its waits rather than sleeping. A typical test logs in for a cookie, moves now_ forward
 * and asks Login or Gate again. Requests with a body pass AnswerBeforeBodyWith first, which puts
 * the admitted session into the request, and then AdmissionWith, which goes by that session.
 */
#include "auth/login_flow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "auth/login_page.h"
#include "temp_folder.h"

namespace ferrova::auth {
namespace {

// Start of the simulated session clock in seconds; the tests add minutes times 60 to it.
constexpr std::int64_t kT0 = 1'750'000'000;
constexpr char kPassword[] = "Geheim 密码";
constexpr char kRefresh[] =
    "<head><meta http-equiv=\"Refresh\" content=\"0; URL=/\" /></head>\r\n";
constexpr char kErrorLine[] =
    "<p class=\"error-message\">密码错误，请重新输入！</p></div>";

// Splits at CR LF and drops the line ends. A last piece without one is marked, so a missing final
// CR LF shows up in a comparison: "a\r\nb" gives "a" and "b<no CR LF>". A body that ends in CR LF
// adds no empty line, and an empty body gives an empty list.
std::vector<std::string> Lines(const std::string& body) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(body.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(body.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The path defaults to the login route, and the fixed client address is the one that the expected
// log lines name.
http::Request MakeRequest(std::string method,
                          std::string path = "/Authorization") {
  http::Request request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.client_address = "127.0.0.1";
  return request;
}

// The lambdas capture this and read the clocks at each call, so a test moves time by changing a
// member. Members are initialised in the order of their declaration, so temp_ and now_ must stay
// ahead of store_, and steady_now_ and waits_ ahead of throttle_.
class LoginFlowTest : public ::testing::Test {
 protected:
  LoginFlowTest()
      : store_(temp_.WithSeparator(), [this] { return now_; }),
        sinks_{[this](std::string_view line) { log_.emplace_back(line); },
               [this](std::string_view line) { console_.emplace_back(line); },
               [this](std::string_view address, std::string_view line) {
                 // A warning for an address also goes to log_, so tests can check the text there
                 // and the address in warned_by_.
                 warned_by_.emplace_back(address);
                 log_.emplace_back(line);
               }},
        throttle_([this] { return steady_now_; },
                  [this](LoginThrottle::Clock::time_point until) {
                    // The length of the wait must be taken before the clock jumps to its end, or
                    // each entry would be zero. No real time passes.
                    waits_.push_back(until - steady_now_);
                    steady_now_ = until;
                  }) {}

  http::Response Login(http::Request request,
                       std::string_view password = kPassword) {
    http::Response response;
    // The store is handed over as a callable, so a test can see whether the handler asked for it
    // at all.
    HandleLoginWith([this]() -> SessionStore& { return store_; }, password,
                    sinks_, throttle_, request, response);
    return response;
  }
  http::Response PostPassword(std::string field, std::string value,
                              std::string cookie = "") {
    http::Request request = MakeRequest("POST");
    // An unrelated field comes first, so the handler has to find the password by name and not by
    // position.
    request.form_fields = {{"other", "x"},
                           {std::move(field), std::move(value)}};
    if (!cookie.empty()) request.cookies = {{"FerrovaSession", cookie}};
    return Login(std::move(request));
  }
  // Logs in and returns the cookie value handed out.
  std::string LogIn() {
    http::Response response = PostPassword("password", kPassword);
    EXPECT_EQ(response.cookies.size(), 1u);
    // Drops the line about this login, so that callers can expect an empty log_ or count just
    // their own lines.
    log_.clear();
    return response.cookies.empty() ? "" : response.cookies[0].value;
  }
  GateResult Gate(const std::string& cookie, http::Response& response,
                  std::string path = "") {
    http::Request request = MakeRequest("GET", std::move(path));
    // The cookie is sent under an all lower-case name although the login hands it out as
    // "FerrovaSession", so each admission through here also shows that the letter case of the name
    // does not matter.
    if (!cookie.empty()) request.cookies = {{"ferrovasession", cookie}};
    return CheckSessionWith(store_, request, response);
  }
  // A session is one file below the temporary folder, so the number of files is the number of
  // records, including expired ones not yet removed.
  size_t RecordCount() const { return temp_.Files().size(); }

  TempFolder temp_;
  std::int64_t now_ = kT0;
  SessionStore store_;
  std::vector<std::string> log_;
  std::vector<std::string> console_;
  std::vector<std::string> warned_by_;
  LoginSinks sinks_;
  // A steady clock that only the throttle's waits move on.
  LoginThrottle::Clock::time_point steady_now_;
  // One entry for each wait the throttle asked for; while it is empty, no request was held up.
  std::vector<LoginThrottle::Clock::duration> waits_;
  LoginThrottle throttle_;
};

TEST(LoginPageTest, SixtySevenLinesDifferingOnlyInLine65) {
  http::Response plain, with_error;
  AddLoginPage(LoginPageKind::kPlain, plain);
  AddLoginPage(LoginPageKind::kWithError, with_error);
  const std::vector<std::string> a = Lines(plain.body_text);
  const std::vector<std::string> b = Lines(with_error.body_text);
  // The exact counts must hold before the loop and index 64 below may read both lists.
  ASSERT_EQ(a.size(), 67u);
  ASSERT_EQ(b.size(), 67u);
  for (size_t i = 0; i < a.size(); ++i) {
    if (i != 64) EXPECT_EQ(a[i], b[i]) << "line " << i + 1;
  }
  EXPECT_EQ(a[64], "</div>");
  EXPECT_EQ(b[64], kErrorLine);
  // Spot checks of lines a careless edit would break.
  const struct {
    size_t line;
    const char* text;
  } expected[] = {
      {1, "<!DOCTYPE html>"},
      {4, "<meta charset=\"UTF-8\">"},
      {6, "<title>Ferrova - 用户认证</title>"},
      {8, "body {"},
      {18, "box-shadow: 0 2px 5px rgba(0,0,0,0.3);"},
      {30, "input[type=\"text\"], input[type=\"password\"] {"},
      {51, "}"},
      {52, ".error-message { "},
      {53, "color: red;  "},
      {54, "margin-top: 10px; } "},
      {55, "</style>"},
      {60, "<form action=\"/Authorization\" method=\"post\">"},
      {62,
       "<input type=\"password\" id=\"password\" name=\"password\" required>"},
      {67, "</html>"},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(a[e.line - 1], e.text) << "line " << e.line;
  }
  http::Response refresh;
  AddRefreshSnippet(refresh);
  EXPECT_EQ(refresh.body_text, kRefresh);
}

// The whole page, built from its parts: the style sheet's seven rules as
// selector and declarations, the error rule with its trailing blanks, and the
// form around them. Any changed byte of the page shows up as a line.
TEST(LoginPageTest, EveryLineAsWritten) {
  const struct {
    const char* selector;
    std::vector<const char*> declarations;
  } rules[] = {
      {"body", {"font-family: Arial, sans-serif", "background-color: #f5f5f5"}},
      {"#login-form",
       {"width: 400px", "margin: 50px auto", "padding: 20px",
        "background-color: #fff", "border-radius: 5px",
        "box-shadow: 0 2px 5px rgba(0,0,0,0.3)"}},
      {"h1", {"text-align: center", "font-size: 24px", "margin-bottom: 20px"}},
      {"label", {"display: block", "margin-bottom: 10px", "font-size: 16px"}},
      {"input[type=\"text\"], input[type=\"password\"]",
       {"width: 100%", "padding: 10px", "font-size: 16px", "border-radius: 3px",
        "border: 1px solid #ccc", "box-sizing: border-box"}},
      {"button[type=\"submit\"]",
       {"display: block", "width: 100%", "padding: 10px",
        "background-color: #4CAF50", "color: #fff", "font-size: 16px",
        "border-radius: 3px", "border: none", "cursor: pointer"}},
      {"button[type=\"submit\"]:hover", {"background-color: #3e8e41"}},
  };
  std::vector<std::string> expected = {
      "<!DOCTYPE html>",
      "<html>",
      "<head>",
      "<meta charset=\"UTF-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">",
      "<title>Ferrova - 用户认证</title>",
      "<style>",
  };
  // A rule becomes its selector with " {", one line per declaration with ";" added, and a closing
  // "}", which is two lines more than it has declarations.
  for (const auto& rule : rules) {
    expected.push_back(std::string(rule.selector) + " {");
    for (const char* declaration : rule.declarations) {
      expected.push_back(std::string(declaration) + ";");
    }
    expected.push_back("}");
  }
  // Seven lines up to the style tag plus 44 for the rules (4+8+5+5+8+11+3). The 16 lines added
  // below bring the page to 67.
  ASSERT_EQ(expected.size(), 51u);
  // The error rule cannot go through the table above: its lines end in blanks, and its closing
  // brace shares a line with the last declaration.
  for (const char* line :
       {".error-message { ", "color: red;  ", "margin-top: 10px; } ",
        "</style>", "</head>", "<body>", "<div id=\"login-form\">",
        "<h1>用户登陆认证</h1>",
        "<form action=\"/Authorization\" method=\"post\">",
        "<label for=\"password\">输入你的密码：</label>",
        "<input type=\"password\" id=\"password\" name=\"password\" required>",
        "<button type=\"submit\">登陆</button>", "</form>", "</div>", "</body>",
        "</html>"}) {
    expected.push_back(line);
  }
  http::Response plain;
  AddLoginPage(LoginPageKind::kPlain, plain);
  EXPECT_EQ(Lines(plain.body_text), expected);
}

TEST_F(LoginFlowTest, WithoutPasswordEveryMethodGetsTheRefreshSnippet) {
  for (const char* method : {"GET", "POST", "HEAD"}) {
    http::Request request = MakeRequest(method);
    request.form_fields = {{"password", "anything"}};
    // Must stay false: with an empty password the handler answers without asking for the store, so
    // an open share creates no session records.
    bool store_used = false;
    http::Response response;
    HandleLoginWith(
        [&]() -> SessionStore& {
          store_used = true;
          return store_;
        },
        "", sinks_, throttle_, request, response);
    EXPECT_EQ(response.status, 200) << method;
    EXPECT_EQ(response.body_text, kRefresh) << method;
    EXPECT_TRUE(response.cookies.empty()) << method;
    EXPECT_FALSE(store_used) << method;
  }
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(console_.empty());
  EXPECT_EQ(RecordCount(), 0u);
}

// The method is compared with its letter case, so "post" and "Post" get the plain page even though
// the right password is in the form.
TEST_F(LoginFlowTest, MethodsOtherThanPostGetThePlainPageAndWriteNothing) {
  for (const char* method : {"GET", "HEAD", "post", "Post", "PUT", "BREW"}) {
    http::Request request = MakeRequest(method);
    request.form_fields = {{"password", kPassword}};
    http::Response response = Login(request);
    const std::vector<std::string> lines = Lines(response.body_text);
    ASSERT_EQ(lines.size(), 67u) << method;
    EXPECT_EQ(lines[64], "</div>") << method;
    EXPECT_EQ(response.content_type, "text/html");
    EXPECT_TRUE(response.cookies.empty()) << method;
  }
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(console_.empty());
  EXPECT_EQ(RecordCount(), 0u);
}

TEST_F(LoginFlowTest, RightPasswordSetsCookieAndLogs) {
  // Unlike the method, the name of the form field matches in any letter case.
  for (const char* field : {"password", "PASSWORD", "Password"}) {
    log_.clear();
    http::Response response = PostPassword(field, kPassword);
    EXPECT_EQ(response.status, 200) << field;
    EXPECT_EQ(response.body_text, kRefresh) << field;
    ASSERT_EQ(response.cookies.size(), 1u) << field;
    EXPECT_EQ(response.cookies[0].name, "FerrovaSession");
    // The identifier has five groups of upper-case hex digits, 8-4-4-4-12 long, and the whole
    // value must match.
    EXPECT_TRUE(std::regex_match(
        response.cookies[0].value,
        std::regex(
            "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << response.cookies[0].value;
    EXPECT_EQ(log_,
              std::vector<std::string>{"IP地址为127.0.0.1的用户成功登陆。"});
    EXPECT_TRUE(console_.empty());
    // The session handed out is live at the gate.
    http::Response gate_response;
    EXPECT_EQ(Gate(response.cookies[0].value, gate_response),
              GateResult::kAdmitted);
  }
  EXPECT_EQ(RecordCount(), 3u);  // exactly one record per login
}

// The typed text must equal the password in full: nothing is trimmed, letter case counts and a
// prefix is not enough. A missing field, here through a misspelled name, is answered like a wrong
// password.
TEST_F(LoginFlowTest, WrongPasswordsShowTheErrorLineAndReport) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {"wrong", {{"password", "nope"}}},
      {"empty", {{"password", ""}}},
      {"absent", {{"passwort", kPassword}}},
      {"other letter case", {{"password", "GEHEIM 密码"}}},
      {"trailing blank", {{"password", std::string(kPassword) + " "}}},
      {"leading blank", {{"password", std::string(" ") + kPassword}}},
      {"prefix", {{"password", "Geheim"}}},
  };
  for (const auto& c : cases) {
    log_.clear();
    console_.clear();
    http::Request request = MakeRequest("POST");
    request.form_fields = c.fields;
    http::Response response = Login(request);
    const std::vector<std::string> lines = Lines(response.body_text);
    ASSERT_EQ(lines.size(), 67u) << c.what;
    EXPECT_EQ(lines[64], kErrorLine) << c.what;
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.cookies.empty()) << c.what;
    EXPECT_EQ(
        log_,
        std::vector<std::string>{"警告：IP地址为127.0.0.1的用户登陆认证失败！"})
        << c.what;
    // The date and time are checked by shape, as their value is not fixed here. The dots of the
    // address are escaped so that they match just dots.
    ASSERT_EQ(console_.size(), 1u) << c.what;
    EXPECT_TRUE(std::regex_match(
        console_[0],
        std::regex(
            "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d 警告: 127\\.0\\.0\\.1 "
            "登陆认证失败！")))
        << console_[0];
  }
  EXPECT_EQ(RecordCount(), 0u);
}

TEST_F(LoginFlowTest, FailedLoginsArePacedPerAddressRightOnesElsewhereNot) {
  using std::chrono::seconds;
  auto post_from = [this](const char* address, const char* typed) {
    http::Request request = MakeRequest("POST");
    request.client_address = address;
    request.form_fields = {{"password", typed}};
    return Login(std::move(request));
  };
  // Five failures from one address are free; the sixth attempt is the first to wait.
  for (int i = 0; i < 5; ++i) post_from("10.0.0.5", "guess");
  EXPECT_TRUE(waits_.empty());
  http::Response sixth = post_from("10.0.0.5", "guess");
  ASSERT_EQ(waits_.size(), 1u);
  // The pause counts from a moment after the fifth answer was made, when it
  // has left.
  EXPECT_EQ(waits_[0], seconds(1) + LoginThrottle::kAnswerSlack);
  // The answer, log and console lines are those of any failed login.
  EXPECT_EQ(Lines(sixth.body_text)[64], kErrorLine);
  EXPECT_EQ(console_.size(), 6u);
  // Each failure is reported with its address, the five free ones as well as the paced one.
  EXPECT_EQ(warned_by_, std::vector<std::string>(6, "10.0.0.5"));

  // Another address is not held up, neither with a wrong nor a right one.
  post_from("10.0.0.6", "guess");
  // This address has one failure behind it, too few for a wait, so the count of waits stays at
  // one.
  http::Response right = post_from("10.0.0.6", kPassword);
  EXPECT_EQ(waits_.size(), 1u);
  EXPECT_EQ(right.cookies.size(), 1u);

  // The paced address itself waits also with the right password; after it
  // the slate is clean.
  right = post_from("10.0.0.5", kPassword);
  ASSERT_EQ(waits_.size(), 2u);
  // The pause has doubled from one second to two after the sixth failure. The steady clock has not
  // moved since that answer, so the whole pause is still to run.
  EXPECT_EQ(waits_[1], seconds(2) + LoginThrottle::kAnswerSlack);
  EXPECT_EQ(right.cookies.size(), 1u);
  // Five more failures without a wait show that the right password set the count for this address
  // back to zero.
  for (int i = 0; i < 5; ++i) post_from("10.0.0.5", "guess");
  EXPECT_EQ(waits_.size(), 2u);
}

TEST_F(LoginFlowTest, TypedPasswordReachesNoMessage) {
  // The checks below look for the part before the escape character, so they would find the typed
  // text even if that character had been replaced.
  const std::string typed = "typed-secret-\x1b[31m";
  PostPassword("password", typed);
  http::Request hostile = MakeRequest("POST");
  // The line break in the address would start a second log line if it were written as it is.
  hostile.client_address = "1.2.3.4\r\n2026-01-01 00:00:00 forged";
  hostile.form_fields = {{"password", typed}};
  Login(hostile);
  ASSERT_EQ(log_.size(), 2u);
  for (const std::string& line : log_) {
    EXPECT_EQ(line.find("typed-secret"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  for (const std::string& line : console_) {
    EXPECT_EQ(line.find("typed-secret"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  // CR and LF appear as %0D and %0A, while blanks and colons stay, so the entry remains one line.
  EXPECT_EQ(log_[1],
            "警告：IP地址为1.2.3.4%0D%0A2026-01-01 00:00:00 forged"
            "的用户登陆认证失败！");
}

TEST_F(LoginFlowTest, LiveCookieGetsTheRefreshSnippetForAnyMethodAndBody) {
  const std::string cookie = LogIn();
  const size_t records = RecordCount();
  // One minute inside the 15 that a session may stay idle.
  now_ += 14 * 60;
  for (const char* method : {"GET", "POST"}) {
    http::Request request = MakeRequest(method);
    request.cookies = {{"FerrovaSession", cookie}};
    // A live cookie settles the answer before the password is looked at, so the wrong one brings
    // neither an error line nor a log entry.
    request.form_fields = {{"password", "wrong"}};
    http::Response response = Login(request);
    EXPECT_EQ(response.body_text, kRefresh) << method;
    EXPECT_TRUE(response.cookies.empty()) << method;
  }
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(console_.empty());
  EXPECT_EQ(RecordCount(), records);
  // Renewed: 14 more minutes are still within the timeout.
  now_ += 14 * 60;
  http::Response response;
  // The login is now 28 minutes old, so without the renewal by the requests in the loop the gate
  // would redirect.
  EXPECT_EQ(Gate(cookie, response), GateResult::kAdmitted);
}

TEST_F(LoginFlowTest, ExpiredCookieAtTheLoginRouteGetsTheLoginPage) {
  const std::string cookie = LogIn();
  // One minute over the idle limit, so the cookie counts as absent and its record is deleted.
  now_ += 16 * 60;
  http::Request request = MakeRequest("GET");
  request.cookies = {{"FerrovaSession", cookie}};
  const std::vector<std::string> lines = Lines(Login(request).body_text);
  ASSERT_EQ(lines.size(), 67u);
  EXPECT_EQ(RecordCount(), 0u);  // the expired record is gone, none added
}

TEST_F(LoginFlowTest, RightPasswordWithStaleCookieGetsAFreshIdentifier) {
  const std::string stale = LogIn();
  now_ += 16 * 60;
  http::Response response = PostPassword("password", kPassword, stale);
  ASSERT_EQ(response.cookies.size(), 1u);
  EXPECT_NE(response.cookies[0].value, stale);
  // The list has a single entry, so the stale record is gone and the new login did not take over
  // its identifier.
  EXPECT_EQ(temp_.Files(),
            std::vector<std::string>{"sessions/" + response.cookies[0].value});
}

TEST_F(LoginFlowTest, GateRedirectsWithoutLiveSessionAndWritesNothing) {
  const std::string live = LogIn();
  const struct {
    const char* what;
    std::string cookie;
    bool admitted;
  } cases[] = {
      {"no cookie", "", false},
      {"never issued", NewSessionIdentifier(), false},
      {"path pieces", "../../../../etc/passwd", false},
      {"live", live, true},
  };
  for (const auto& c : cases) {
    http::Response response;
    const GateResult result = Gate(c.cookie, response);
    EXPECT_EQ(result == GateResult::kAdmitted, c.admitted) << c.what;
    if (c.admitted) {
      EXPECT_EQ(response.status, 200) << c.what;
      EXPECT_EQ(response.location, "") << c.what;
    } else {
      EXPECT_EQ(response.status, 307) << c.what;
      EXPECT_EQ(response.reason, "Temporary Redirect") << c.what;
      EXPECT_EQ(response.location, "/Authorization") << c.what;
      EXPECT_EQ(response.body_text, "") << c.what;
      EXPECT_TRUE(response.cookies.empty()) << c.what;
    }
  }
  EXPECT_EQ(RecordCount(), 1u);  // only the logged-in session
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(console_.empty());
}

// Each admission renews the session, so the minutes count from the step before and not from the
// login: the second step passes 29 minutes after it. Exactly 15 idle minutes are still admitted;
// 16 redirect and delete the record.
TEST_F(LoginFlowTest, GateIdleRule) {
  const std::string cookie = LogIn();
  const struct {
    std::int64_t idle_minutes;
    GateResult result;
  } steps[] = {
      {14, GateResult::kAdmitted},
      {15, GateResult::kAdmitted},
      {16, GateResult::kRedirected},
  };
  for (const auto& step : steps) {
    now_ += step.idle_minutes * 60;
    http::Response response;
    EXPECT_EQ(Gate(cookie, response), step.result) << step.idle_minutes;
  }
  EXPECT_EQ(RecordCount(), 0u);
}

TEST_F(LoginFlowTest, HeaderGateAnswersOnlyRequestsItWillRedirect) {
  const std::string live = LogIn();
  // Returns whether the header gate answered. It also checks that an answer is a redirect which
  // sets no cookie, and that a request let through leaves the response at status 200.
  const auto ask = [&](std::string path, std::string cookie,
                       std::string_view password = kPassword) {
    http::Request request = MakeRequest("POST", std::move(path));
    if (!cookie.empty()) request.cookies = {{"FerrovaSession", cookie}};
    http::Response response;
    const bool answered =
        AnswerBeforeBodyWith([this]() -> SessionStore& { return store_; },
                             password, request, response);
    if (answered) {
      EXPECT_EQ(response.status, 307);
      EXPECT_EQ(response.location, "/Authorization");
      EXPECT_TRUE(response.cookies.empty());
    } else {
      EXPECT_EQ(response.status, 200);
    }
    return answered;
  };
  EXPECT_TRUE(ask("", ""));
  EXPECT_TRUE(ask("/docs/", ""));
  EXPECT_TRUE(ask("/images/folder.png", ""));
  // Just the whole path "/Authorization", in any letter case, is exempt from the gate; a longer
  // path or an encoded blank at its end is gated like any other.
  EXPECT_TRUE(ask("/Authorization/more", ""));
  EXPECT_TRUE(ask("/Authorization%20", ""));
  EXPECT_FALSE(ask("/Authorization", ""));
  EXPECT_FALSE(ask("/AUTHORIZATION", ""));
  EXPECT_FALSE(ask("/authorization", ""));
  EXPECT_FALSE(ask("/docs/", live));
  EXPECT_FALSE(ask("/docs/", "", ""));  // no password: nothing is gated
  EXPECT_EQ(RecordCount(), 1u);
}

// The handler reads no record: it takes the header gate's word from the
// request, and a request that carries none is redirected.
TEST_F(LoginFlowTest, AdmissionTravelsWithTheRequest) {
  const std::string live = LogIn();
  http::Request request = MakeRequest("GET", "/docs/");
  request.cookies = {{"FerrovaSession", live}};
  http::Response early;
  // False means that the request may go on. The call has then stored the session in the request,
  // which is why request cannot be a temporary here.
  ASSERT_FALSE(AnswerBeforeBodyWith(
      [this]() -> SessionStore& { return store_; }, kPassword, request, early));
  ASSERT_TRUE(request.session);
  EXPECT_EQ(request.session->id, live);
  // The admission carries the time at which the session was last used, here the moment of the
  // header check.
  EXPECT_EQ(request.session->last, now_);

  // The record goes away behind the gate's back: the admitted request is
  // still served, since nothing looks it up again.
  std::filesystem::remove_all(temp_.path() / "sessions");
  http::Response admitted;
  // AdmissionWith is given no store, so the session inside the request is all it can go by when a
  // password is set.
  EXPECT_EQ(AdmissionWith(kPassword, request, admitted), GateResult::kAdmitted);
  EXPECT_EQ(admitted.status, 200);

  const struct {
    const char* what;
    std::string_view password;
    bool with_session;
    GateResult result;
  } cases[] = {
      {"open share", "", false, GateResult::kAdmitted},
      {"no admission", kPassword, false, GateResult::kRedirected},
      {"admitted", kPassword, true, GateResult::kAdmitted},
  };
  for (const auto& c : cases) {
    http::Request plain = MakeRequest("GET", "/docs/");
    plain.cookies = {{"FerrovaSession", live}};  // a cookie is not enough
    // The row without this differs from the admitted one in nothing but the missing session,
    // although both carry the live cookie.
    if (c.with_session) plain.session = request.session;
    http::Response response;
    EXPECT_EQ(AdmissionWith(c.password, plain, response), c.result) << c.what;
    EXPECT_EQ(response.status, c.result == GateResult::kAdmitted ? 200 : 307)
        << c.what;
    if (c.result == GateResult::kRedirected) {
      EXPECT_EQ(response.location, "/Authorization") << c.what;
    }
  }
}

// An upload admitted at its header must not be thrown away because its body
// took longer than the idle time: the browser was busy, not idle.
TEST_F(LoginFlowTest, LongUploadAdmittedAtItsHeaderKeepsItsSession) {
  const std::string cookie = LogIn();
  http::Request request = MakeRequest("POST", "/docs");
  request.cookies = {{"FerrovaSession", cookie}};
  http::Response early;
  ASSERT_FALSE(AnswerBeforeBodyWith(
      [this]() -> SessionStore& { return store_; }, kPassword, request, early));
  ASSERT_TRUE(request.session);
  now_ += 40 * 60;  // the body arrives 40 minutes later
  http::Response response;
  // 40 minutes are well past the limit of 15, so asking the store at this point would have ended
  // the session and lost the upload.
  EXPECT_EQ(AdmissionWith(kPassword, request, response), GateResult::kAdmitted);
  EXPECT_EQ(response.status, 200);
  // Renewing is a separate step after admission. Without it the next request would find a session
  // idle for 50 minutes and be redirected.
  store_.Renew(*request.session);
  // The session was renewed at the end of the upload, not deleted.
  now_ += 10 * 60;
  http::Response next;
  EXPECT_EQ(Gate(cookie, next), GateResult::kAdmitted);

  // Without the header gate's word the same idle time still expires.
  now_ += 16 * 60;
  http::Response expired;
  // The Gate call above renewed the session once more, so these 16 minutes count from there and
  // exceed the limit by one.
  EXPECT_EQ(Gate(cookie, expired), GateResult::kRedirected);
  EXPECT_EQ(expired.status, 307);
}

}  // namespace
}  // namespace ferrova::auth
