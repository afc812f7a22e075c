#include "upload/store_upload.h"

#include <cstdint>
#include <optional>
#include <system_error>

#include "log/activity_log.h"
#include "log/escape.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "upload/stored_name.h"
#include "upload/unique_file_name.h"

namespace ferrova::upload {
namespace {

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() &&
         (path.back() == platform::kSeparator || path.back() == '/');
}

void LogStored(const std::string& client_address, const std::string& path) {
  log::Log("IP地址为" + log::ShownRequestText(client_address) +
           "的用户上传文件: " + log::ShownRequestText(path));
}

// Finds the free name and creates the file in one step: each candidate, in
// the order UniqueFileName tests them, is created exclusively, so two
// uploads of one name at the same moment can never both get the same file.
// The chosen path is logged whether or not its creation succeeds.
platform::File CreateFreeFile(const std::string& path,
                              const std::string& client_address) {
  const NumberedNames names(path);
  for (std::uint64_t n = 0;; ++n) {
    std::string candidate = n == 0 ? path : names.Candidate(n);
    platform::File file;
    platform::CreateResult result;
    try {
      result = platform::CreateNewFile(candidate, &file);
    } catch (...) {
      LogStored(client_address, candidate);
      throw;
    }
    if (result == platform::CreateResult::kCreated) {
      LogStored(client_address, candidate);
      return file;
    }
    // A folder is no file, so this is the free name; but nothing can be
    // created over it.
    if (platform::IsFolder(candidate)) {
      LogStored(client_address, candidate);
      throw std::system_error(std::make_error_code(std::errc::is_a_directory),
                              candidate);
    }
  }
}

}  // namespace

void StoreUpload(const http::UploadedFile& file,
                 const std::string& client_address,
                 const std::string& mapped_path) {
  std::string target = mapped_path;
  if (!EndsWithSeparator(target)) target.push_back(platform::kSeparator);

  std::optional<std::string> stored = MakeStoredName(file.file_name);
  if (!stored) return;

  // A folder that cannot be made shows up as a failure to create the file.
  std::size_t last = stored->rfind(platform::kSeparator);
  std::string folder =
      last == std::string::npos ? target : target + stored->substr(0, last);
  platform::CreateFolders(folder);

  platform::File out = CreateFreeFile(target + *stored, client_address);
  platform::File in = platform::OpenForReading(file.staged_path, nullptr);
  platform::CopyFileContents(in, out, file.size);
  out.Close();
}

}  // namespace ferrova::upload
