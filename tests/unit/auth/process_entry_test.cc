// The entry points the server and the dispatcher call: the process-wide
// store over the configured temporary folder, the real log and console.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/config.h"
#include "auth/login.h"
#include "auth/session_gate.h"
#include "log/activity_log.h"
#include "temp_folder.h"

namespace ferrova::auth {
namespace {

// Binary mode keeps the carriage returns, so a search for "\r\n" also works where text mode would
// turn it into "\n".
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The cookie field stays unset unless a cookie is given. The client address is the one the console
// and log searches below expect.
http::Request Post(std::string password, std::string cookie = "") {
  http::Request request;
  request.method = "POST";
  request.path = "/authorization";
  request.client_address = "10.0.0.7";
  request.form_fields = {{"password", std::move(password)}};
  if (!cookie.empty()) request.cookies = {{"FerrovaSession", cookie}};
  return request;
}

// The only test in this binary that uses the process-wide store, which keeps
// the temporary folder it first saw.
TEST(ProcessEntryTest, LoginGateAndMessagesThroughTheConfiguredFolders) {
  // Records and log go to separate folders, so log.txt never shows up in temp.Files().
  TempFolder temp;
  TempFolder log_folder;
  std::ofstream(log_folder.path() / "log.txt").close();
  // The configuration is shared by the whole process, so a copy is kept here and put back as the
  // last step.
  const Config saved = GetConfig();
  MutableConfig().password = "right";
  MutableConfig().temp_folder = temp.WithSeparator();
  log::CreateActivityLog(log_folder.WithSeparator());

  http::Request first;
  first.method = "GET";
  first.path = "/docs/";
  http::Response gate_answer;
  // A true result means the request has already been answered, here with 307. CheckSession gets a
  // response of its own, so its redirect is not mixed up with this one.
  EXPECT_TRUE(AnswerBeforeBody(first, gate_answer));
  EXPECT_EQ(gate_answer.status, 307);
  http::Response redirected;
  EXPECT_EQ(CheckSession(first, redirected), GateResult::kRedirected);
  EXPECT_EQ(redirected.location, "/Authorization");

  testing::internal::CaptureStdout();
  http::Response wrong;
  http::Request wrong_request = Post("wrong-typed");
  HandleLogin(wrong_request, wrong);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find(" 警告: 10.0.0.7 登陆认证失败！\n"), std::string::npos)
      << console;
  EXPECT_EQ(console.find("wrong-typed"), std::string::npos);
  // A failed login must leave no session record behind.
  EXPECT_EQ(temp.Files(), std::vector<std::string>{});

  http::Response right;
  http::Request right_request = Post("right");
  HandleLogin(right_request, right);
  ASSERT_EQ(right.cookies.size(), 1u);
  const std::string cookie = right.cookies[0].value;
  EXPECT_EQ(temp.Files(), std::vector<std::string>{"sessions/" + cookie});

  // Differs from the refused request by the cookie alone, so the cookie is what admits it.
  http::Request admitted = first;
  admitted.cookies = {{"FerrovaSession", cookie}};
  http::Response untouched;
  EXPECT_FALSE(AnswerBeforeBody(admitted, untouched));
  EXPECT_EQ(CheckSession(admitted, untouched), GateResult::kAdmitted);
  EXPECT_EQ(untouched.status, 200);
  EXPECT_EQ(untouched.location, "");

  // Lines still waiting in the log have to reach the file before it is read.
  log::FlushLog();
  const std::string log_text = ReadAll(log_folder.path() / "log.txt");
  EXPECT_NE(log_text.find(" 警告：IP地址为10.0.0.7的用户登陆认证失败！\r\n"),
            std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find(" IP地址为10.0.0.7的用户成功登陆。\r\n"),
            std::string::npos)
      << log_text;
  EXPECT_EQ(log_text.find("wrong-typed"), std::string::npos);
  // Log lines end in "\r\n", so a password written at the end of a line would show up as
  // "right\r".
  EXPECT_EQ(log_text.find("right\r"), std::string::npos);

  // Let go of the log while log_folder still exists; the folder object is destroyed when the test
  // returns.
  log::ReleaseActivityLog();
  MutableConfig() = saved;
}

}  // namespace
}  // namespace ferrova::auth
