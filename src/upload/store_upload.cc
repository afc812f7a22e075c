#include "upload/store_upload.h"

#include <cstdint>
#include <optional>
#include <system_error>

#include "log/escape.h"
#include "log/process_log.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "upload/stored_name.h"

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

// Copies the staged content into the new file at `path`; on any failure the
// file is closed and removed before the error goes on, named after `path`
// (a bare "write" would not tell the console which upload failed).
void CopyInto(const http::UploadedFile& file, platform::File out,
              const std::string& path) {
  try {
    platform::File in = platform::OpenForReading(file.staged_path, nullptr);
    platform::CopyFileContents(in, out, file.size);
    out.Close();
  } catch (const std::system_error& error) {
    out.Close();
    platform::RemoveFile(path);
    throw std::system_error(error.code(), path);
  } catch (...) {
    out.Close();
    platform::RemoveFile(path);
    throw;
  }
}

// Claims the first free candidate of `path` and fills it. Each candidate is
// claimed in one step with its test (a link or an exclusive create that
// fails on any existing entry), so two uploads of one name at the same
// moment never share a file. Returns the stored path.
std::string StoreAtFreeName(const http::UploadedFile& file,
                            const std::string& path, NextNumbers& numbers) {
  const NumberedNames names(path);
  // A staged file of another length than the part's (never from the
  // server) cannot be given a name as it is.
  platform::PathInfo staged = platform::GetPathInfo(file.staged_path);
  bool link = staged.exists && !staged.is_folder && staged.size == file.size;
  for (std::uint64_t n = numbers.First(path);; ++n) {
    std::string candidate = n == 0 ? path : names.Candidate(n);
    if (link) {
      platform::LinkResult linked =
          platform::LinkNoReplace(file.staged_path, candidate);
      if (linked == platform::LinkResult::kExists) continue;
      if (linked == platform::LinkResult::kLinked) {
        numbers.Took(path, n);
        return candidate;
      }
      link = false;  // refused: copy from here on, starting at this name
    }
    platform::File out;
    if (platform::CreateNewFile(candidate, &out) ==
        platform::CreateResult::kExists) {
      continue;
    }
    numbers.Took(path, n);
    CopyInto(file, std::move(out), candidate);
    return candidate;
  }
}

}  // namespace

void StoreUpload(const http::UploadedFile& file,
                 const std::string& client_address,
                 const std::string& mapped_path, NextNumbers* numbers) {
  std::string target = mapped_path;
  if (!EndsWithSeparator(target)) target.push_back(platform::kSeparator);

  std::optional<std::string> stored = MakeStoredName(file.file_name);
  if (!stored) return;

  // A folder that cannot be made shows up as a failure to create the file.
  std::size_t last = stored->rfind(platform::kSeparator);
  std::string folder =
      last == std::string::npos ? target : target + stored->substr(0, last);
  platform::CreateFolders(folder);

  NextNumbers own;
  std::string path = StoreAtFreeName(file, target + *stored,
                                     numbers != nullptr ? *numbers : own);
  LogStored(client_address, path);
}

}  // namespace ferrova::upload
