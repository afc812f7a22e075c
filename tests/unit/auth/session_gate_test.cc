// The gate object as start-up builds it: its own store in the temporary
// folder it is given, the real log and console.
#include "auth/session_gate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "log/activity_log.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "temp_folder.h"

namespace ferrova::auth {
namespace {

// Reads the bytes unchanged, since the log checks below look for "\r\n" line ends.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A login form as a browser would post it. Callers that need another method or path change the
// returned request, as the open-share test does.
http::Request Post(std::string password, std::string cookie = "") {
  http::Request request;
  request.method = "POST";
  request.path = "/authorization";
  request.client_address = "10.0.0.7";
  request.form_fields = {{"password", std::move(password)}};
  if (!cookie.empty()) request.cookies = {{"FerrovaSession", cookie}};
  return request;
}

// The order matters: log line, console line, log warning. The open-share test fills just the first
// two.
LoginSinks RealSinks() {
  return {log::Log, platform::WriteConsoleLine, log::LogWarning};
}

TEST(SessionGateTest, LoginGateAndMessagesThroughTheGivenFolders) {
  TempFolder temp;
  TempFolder log_folder;
  std::ofstream(log_folder.path() / "log.txt").close();
  log::CreateActivityLog(log_folder.WithSeparator());
  // Password, folder, sinks and clock are all passed in, so this test has no process-wide
  // configuration to change or restore.
  SessionGate gate("right", temp.WithSeparator(), RealSinks(),
                   platform::NowSeconds);

  http::Request first;
  first.method = "GET";
  first.path = "/docs/";
  http::Response gate_answer;
  EXPECT_TRUE(gate.AnswerBeforeBody(first, gate_answer));
  EXPECT_EQ(gate_answer.status, 307);
  // A refused request is left without a session, which is what the admitted one further down is
  // compared with.
  EXPECT_FALSE(first.session);
  http::Response redirected;
  EXPECT_EQ(gate.CheckAdmission(first, redirected), GateResult::kRedirected);
  EXPECT_EQ(redirected.location, "/Authorization");

  testing::internal::CaptureStdout();
  http::Response wrong;
  http::Request wrong_request = Post("wrong-typed");
  // Standard output is captured around this one call, so the text checked is what the failed login
  // printed.
  gate.HandleLogin(wrong_request, wrong);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find(" 警告: 10.0.0.7 登陆认证失败！\n"), std::string::npos)
      << console;
  EXPECT_EQ(console.find("wrong-typed"), std::string::npos);
  EXPECT_EQ(temp.Files(), std::vector<std::string>{});

  http::Response right;
  http::Request right_request = Post("right");
  gate.HandleLogin(right_request, right);
  ASSERT_EQ(right.cookies.size(), 1u);
  const std::string cookie = right.cookies[0].value;
  // The cookie value doubles as the record's file name, and the failed attempt before it added no
  // file.
  EXPECT_EQ(temp.Files(), std::vector<std::string>{"sessions/" + cookie});

  // Copied from the refused request, which carries no session, so a session found on it later was
  // put there by AnswerBeforeBody.
  http::Request admitted = first;
  admitted.cookies = {{"FerrovaSession", cookie}};
  http::Response untouched;
  EXPECT_FALSE(gate.AnswerBeforeBody(admitted, untouched));
  // Has to stop the test on failure, because the next line dereferences the session.
  ASSERT_TRUE(admitted.session);
  EXPECT_EQ(admitted.session->id, cookie);
  // Runs on the same request object that AnswerBeforeBody has just filled, in the order the gate's
  // steps are used.
  EXPECT_EQ(gate.CheckAdmission(admitted, untouched), GateResult::kAdmitted);
  // Admission leaves the response alone: status still 200 and no redirect target.
  EXPECT_EQ(untouched.status, 200);
  EXPECT_EQ(untouched.location, "");

  // Without the flush the file might not hold the latest lines yet, and the searches would depend
  // on timing.
  log::FlushLog();
  const std::string log_text = ReadAll(log_folder.path() / "log.txt");
  EXPECT_NE(log_text.find(" 警告：IP地址为10.0.0.7的用户登陆认证失败！\r\n"),
            std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find(" IP地址为10.0.0.7的用户成功登陆。\r\n"),
            std::string::npos)
      << log_text;
  EXPECT_EQ(log_text.find("wrong-typed"), std::string::npos);
  EXPECT_EQ(log_text.find("right\r"), std::string::npos);

  // Must come before log_folder goes out of scope and its folder is removed.
  log::ReleaseActivityLog();
}

// Without a password nothing is gated and the store is never made: no
// sessions folder appears, whatever a request carries.
TEST(SessionGateTest, OpenShareTouchesNoStore) {
  TempFolder temp;
  int console_lines = 0;
  // The sinks drop log lines and count console lines, so a login message on the console would be
  // noticed.
  SessionGate gate(
      "", temp.WithSeparator(),
      {[](std::string_view) {}, [&](std::string_view) { ++console_lines; }},
      platform::NowSeconds);
  EXPECT_TRUE(gate.open());
  for (const char* method : {"GET", "POST"}) {
    // The cookie has a valid identifier form, so it cannot be passed over merely for being
    // malformed.
    http::Request request =
        Post("anything", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    request.method = method;
    request.path = "/docs";
    http::Response response;
    EXPECT_FALSE(gate.AnswerBeforeBody(request, response)) << method;
    EXPECT_EQ(gate.CheckAdmission(request, response), GateResult::kAdmitted);
    // The whole chain runs for GET and POST alike: early answer, admission, renewal, login. None
    // of them may create a record or a cookie.
    gate.RenewAfterBody(request);
    request.path = "/Authorization";
    gate.HandleLogin(request, response);
    EXPECT_EQ(response.status, 200) << method;
    EXPECT_TRUE(response.cookies.empty()) << method;
  }
  EXPECT_EQ(console_lines, 0);
  // is_empty also counts directories, so even a sessions folder with nothing in it would fail
  // here.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

}  // namespace
}  // namespace ferrova::auth
