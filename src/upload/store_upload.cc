#include "upload/store_upload.h"

namespace ferrova::upload {

// Not built yet: uploads are dropped.
void StoreUpload(const http::UploadedFile&, const std::string&,
                 const std::string&) {}

}  // namespace ferrova::upload
