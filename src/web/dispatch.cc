#include "web/dispatch.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "auth/login_flow.h"
#include "log/escape.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "resources/folder_icon.h"
#include "upload/store_upload.h"
#include "web/download.h"
#include "web/listing.h"
#include "web/not_found.h"
#include "web/request_path.h"
#include "web/search.h"

namespace ferrova::web {
namespace {

constexpr std::string_view kFolderIconPath = "/images/folder.png";

void AnswerFolderIcon(http::Response& response) {
  std::string_view icon = resources::FolderIcon();
  response.content_type = "image/png";
  response.content_length = icon.size();
  response.body_bytes = icon;
}

// Hands every uploaded file to the store, in the order listed. The first
// failure ends the loop with a console line and goes on to the server, which
// answers it with its error page: the browser must not take it for stored.
void StoreUploads(const http::Request& request,
                  const std::string& mapped_path) {
  upload::NextNumbers numbers;
  for (const http::UploadedFile& file : request.files) {
    try {
      upload::StoreUpload(file, request.client_address, mapped_path, &numbers);
    } catch (const std::exception& error) {
      platform::WriteConsoleLine(UploadFailureLine(error));
      throw;
    }
  }
}

}  // namespace

std::string UploadFailureLine(const std::exception& error) {
  // The code the failing call saw travels in the system_error; by the time
  // it is caught, closing and removing the half-written file may have
  // changed the thread's last error.
  int code = platform::LastErrorCode();
  if (const auto* system_error = dynamic_cast<const std::system_error*>(&error);
      system_error != nullptr &&
      (system_error->code().category() == platform::OsErrorCategory() ||
       system_error->code().category() == std::system_category() ||
       system_error->code().category() == std::generic_category())) {
    code = system_error->code().value();
  }
  return log::ShownRequestText(error.what()) + " (#" + std::to_string(code) +
         ")";
}

DefaultRoute::DefaultRoute(std::string root_folder, auth::SessionGate& gate)
    : root_folder_(std::move(root_folder)), gate_(gate) {}

bool DefaultRoute::TakesUploads(const http::Request& request) {
  return !auth::IsLoginPath(request.path);
}

void DefaultRoute::Dispatch(http::Request& request, http::Response& response) {
  if (auth::IsLoginPath(request.path)) {
    gate_.HandleLogin(request, response);
  } else {
    HandleDefaultRoute(request, response);
  }
}

void DefaultRoute::HandleDefaultRoute(http::Request& request,
                                      http::Response& response) {
  // The session was looked up once, when the header came in.
  if (gate_.CheckAdmission(request, response) ==
      auth::GateResult::kRedirected) {
    return;
  }
  const std::string request_path = DecodeRequestPath(request.path);
  if (request_path == kFolderIconPath) {
    AnswerFolderIcon(response);
    return;
  }
  if (request_path.starts_with(kSearchPrefix)) {
    request.LongWorkBegins();
    HandleSearch(request, response, root_folder_, request_path);
    return;
  }
  std::optional<std::string> mapped_path =
      MapToLocalPath(root_folder_, request_path);
  if (!mapped_path) {
    AnswerNotFound(request, response,
                   JoinUnderRoot(root_folder_, request_path));
    return;
  }
  if (request.method == "POST") {
    gate_.RenewAfterBody(request);
    if (!request.files.empty()) request.LongWorkBegins();
    StoreUploads(request, *mapped_path);
    return;
  }
  // A file, the usual case, is opened at once: that one look-up also tells
  // it from a folder. Whatever did not open as a file is looked up, both
  // tests at one moment.
  std::uint64_t size = 0;
  if (std::optional<platform::File> file =
          platform::TryOpenFileForReading(*mapped_path, &size)) {
    SendOpenFile(request, response, *mapped_path, std::move(*file), size);
    return;
  }
  platform::PathInfo info = platform::GetPathInfo(*mapped_path);
  if (info.exists && info.is_folder) {
    request.LongWorkBegins();
    ListFolder(request, response, request_path, *mapped_path);
  } else if (info.exists) {
    SendFile(request, response, *mapped_path);
  } else {
    AnswerNotFound(request, response, *mapped_path);
  }
}

}  // namespace ferrova::web
