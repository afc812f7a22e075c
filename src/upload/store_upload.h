#ifndef FERROVA_UPLOAD_STORE_UPLOAD_H_
#define FERROVA_UPLOAD_STORE_UPLOAD_H_

#include <string>

#include "http/message.h"

namespace ferrova::upload {

// Stores one uploaded file below `mapped_path` under a name that replaces
// nothing, creating the folders its name asks for, and logs it. A refused
// name stores nothing and is no error. Throws std::system_error on a failure
// to create or fill the file.
void StoreUpload(const http::UploadedFile& file,
                 const std::string& client_address,
                 const std::string& mapped_path);

}  // namespace ferrova::upload

#endif  // FERROVA_UPLOAD_STORE_UPLOAD_H_
