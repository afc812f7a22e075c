#include "auth/login_flow.h"

#include <string>
#include <utility>

#include "auth/login_page.h"
#include "auth/password_compare.h"
#include "log/escape.h"
#include "platform/clock.h"
#include "text/ascii_case.h"

namespace ferrova::auth {
namespace {

void MakeLoginRedirect(http::Response& response) {
  response.status = 307;
  response.reason = "Temporary Redirect";
  response.location = std::string(kLoginPath);
  response.body_text.clear();
  response.cookies.clear();
}

}  // namespace

bool IsLoginPath(std::string_view path) {
  return text::EqualsIgnoreCase(path, kLoginPath);
}

GateResult CheckSessionWith(SessionStore& store, http::Request& request,
                            http::Response& response) {
  // A session begun here never reaches the browser, so it is not written.
  SessionLookup lookup = OpenSession(store, request);
  if (!lookup.is_new) {
    request.session = std::move(lookup.session);
    return GateResult::kAdmitted;
  }
  MakeLoginRedirect(response);
  return GateResult::kRedirected;
}

bool AnswerBeforeBodyWith(const StoreAccess& store, std::string_view password,
                          http::Request& request, http::Response& response) {
  // The login form's body must be read.
  if (password.empty() || IsLoginPath(request.path)) return false;
  return CheckSessionWith(store(), request, response) ==
         GateResult::kRedirected;
}

GateResult AdmissionWith(std::string_view password,
                         const http::Request& request,
                         http::Response& response) {
  if (password.empty() || request.session) return GateResult::kAdmitted;
  MakeLoginRedirect(response);
  return GateResult::kRedirected;
}

void HandleLoginWith(const StoreAccess& store_access, std::string_view password,
                     const LoginSinks& sinks, LoginThrottle& throttle,
                     http::Request& request, http::Response& response) {
  if (password.empty()) {
    AddRefreshSnippet(response);
    return;
  }
  SessionStore& store = store_access();
  if (!OpenSession(store, request).is_new) {
    AddRefreshSnippet(response);
    return;
  }
  if (request.method != "POST") {
    AddLoginPage(LoginPageKind::kPlain, response);
    return;
  }
  const std::string typed = request.FormField("password").value_or("");
  const std::string client = log::ShownRequestText(request.client_address);
  // Also a right password waits when its address is being paced: were it
  // answered at once, a guesser would know every guess still unanswered
  // after a moment to be wrong, and the pace would hold nobody back.
  // The wait may last seconds: it must not hold up other connections that
  // the same thread serves.
  request.LongWorkBegins();
  throttle.WaitForTurn(request.client_address);
  if (PasswordMatches(typed, password)) {
    throttle.Succeeded(request.client_address);
    // The request still names no live session: this begins a fresh one,
    // the first session of this browser that is written to disk.
    const SessionLookup lookup = OpenSession(store, request);
    if (lookup.is_new) store.Save(lookup.session);
    SendSessionCookie(lookup.session, response);
    AddRefreshSnippet(response);
    sinks.log("IP地址为" + client + "的用户成功登陆。");
    return;
  }
  AddLoginPage(LoginPageKind::kWithError, response);
  sinks.console(ConsoleTimestamp(store.Now()) + "警告: " + client +
                " 登陆认证失败！");
  sinks.warning(request.client_address,
                "警告：IP地址为" + client + "的用户登陆认证失败！");
  throttle.Failed(request.client_address);
}

}  // namespace ferrova::auth
