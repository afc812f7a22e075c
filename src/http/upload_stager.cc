/*
 * Streams the file parts of a multipart body to disk, one open file at a time. Calls come as
 * begin, data and end for each part, and in_file_ carries the state between them. A finished part
 * moves into files_; DiscardAll, which the destructor also runs, deletes the listed files and one
 * still being written.
 */
#include "http/upload_stager.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/guid.h"

namespace ferrova::http {

UploadStager::UploadStager(std::string folder) : folder_(std::move(folder)) {}

UploadStager::~UploadStager() { DiscardAll(); }

void UploadStager::OnPartBegin(const MultipartPartHeader& header) {
  in_file_ = header.file_name.has_value();
  if (!in_file_) return;
  current_ = UploadedFile();
  current_.field_name = header.field_name;
  current_.file_name = *header.file_name;
  current_.content_type = header.content_type;
  head_.clear();
  // Without a staging folder the file would land in the current directory.
  if (folder_.empty()) throw std::logic_error("no staging folder set");
  std::string prefix = folder_;
  if (!prefix.empty() && prefix.back() != platform::kSeparator) {
    prefix.push_back(platform::kSeparator);
  }
  // A fresh GUID is never taken; the exclusive create makes sure of it.
  for (int attempt = 0;; ++attempt) {
    current_.staged_path = prefix + platform::NewGuid() + ".tmp";
    if (platform::CreateNewFile(current_.staged_path, &file_) ==
        platform::CreateResult::kCreated) {
      break;
    }
    // Attempts 0 to 3 make four names in all.
    if (attempt == 3) {
      throw std::system_error(std::make_error_code(std::errc::file_exists),
                              current_.staged_path);
    }
  }
}

void UploadStager::OnPartData(std::string_view data) {
  if (!in_file_ || data.empty()) return;
  // Gathered across calls, so CR and LF may arrive separately. CR LF alone leaves two bytes here
  // and is dropped by OnPartEnd; CR LF and an X leave three and the file is kept.
  if (head_.size() < 3) {
    head_.append(data.substr(0, 3 - head_.size()));
  }
  // When this throws, in_file_ stays set, so DiscardAll still removes the partial file.
  platform::WriteAll(file_, data);
  current_.size += data.size();
}

void UploadStager::OnPartEnd() {
  if (!in_file_) return;
  in_file_ = false;
  file_.Close();
  if (current_.size == 0 || head_ == "\r\n") {
    platform::RemoveFile(current_.staged_path);
    return;
  }
  files_.push_back(std::move(current_));
}

void UploadStager::DiscardAll() {
  if (in_file_) {
    file_.Close();
    platform::RemoveFile(current_.staged_path);
    in_file_ = false;
  }
  for (const UploadedFile& file : files_) {
    platform::RemoveFile(file.staged_path);
  }
  files_.clear();
}

}  // namespace ferrova::http
