// Writes the file parts of a multipart body into the staging folder as they
// stream in, each as a fresh GUID + ".tmp". Owns the staged files: they are
// deleted when the stager is destroyed, that is once the request has been
// answered or the connection has broken off.
#ifndef FERROVA_HTTP_UPLOAD_STAGER_H_
#define FERROVA_HTTP_UPLOAD_STAGER_H_

#include <string>
#include <vector>

#include "http/message.h"
#include "http/multipart_parser.h"
#include "platform/file.h"

namespace ferrova::http {

class UploadStager : public MultipartSink {
 public:
  // `folder` must exist (UTF-8).
  explicit UploadStager(std::string folder);
  ~UploadStager() override;
  UploadStager(const UploadStager&) = delete;
  UploadStager& operator=(const UploadStager&) = delete;

  // File parts (those with a filename parameter) are staged; the content of
  // other parts is dropped. Throws std::system_error when a staged file
  // cannot be created or written, std::logic_error without a folder.
  void OnPartBegin(const MultipartPartHeader& header) override;
  void OnPartData(std::string_view data) override;
  // A part whose content is empty or exactly CR LF is not listed and its
  // staged file is removed at once.
  void OnPartEnd() override;

  // The listed files so far, in body order.
  const std::vector<UploadedFile>& files() const { return files_; }
  // Removes every staged file and forgets the list (a malformed body).
  void DiscardAll();

 private:
  std::string folder_;
  std::vector<UploadedFile> files_;
  // The part being received, when it is a file part.
  bool in_file_ = false;
  UploadedFile current_;
  // Its first bytes, up to three: enough to tell content that is exactly
  // CR LF from content that only begins with it.
  std::string head_;
  platform::File file_;
};

}  // namespace ferrova::http

#endif  // FERROVA_HTTP_UPLOAD_STAGER_H_
