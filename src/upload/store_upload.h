#ifndef FERROVA_UPLOAD_STORE_UPLOAD_H_
#define FERROVA_UPLOAD_STORE_UPLOAD_H_

#include <string>

#include "http/message.h"
#include "upload/unique_file_name.h"

namespace ferrova::upload {

// Stores one uploaded file below `mapped_path` under a name that replaces
// nothing (any existing entry, a folder too, takes its name), creating the
// folders its name asks for, and logs it once it is stored in full. A
// refused name stores nothing and is no error.
//
// When the staged file and the target lie on one file system the staged
// file is linked at the free name, else it is copied there. A copy that
// fails removes what it wrote, so no name ever holds a truncated file.
// `numbers`, shared by the files of one request, spares trying taken
// numbers again; null tries from the start. Throws std::system_error on a
// failure to create or fill the file.
void StoreUpload(const http::UploadedFile& file,
                 const std::string& client_address,
                 const std::string& mapped_path,
                 NextNumbers* numbers = nullptr);

}  // namespace ferrova::upload

#endif  // FERROVA_UPLOAD_STORE_UPLOAD_H_
