/*
 * Picks a media type by looking a name's extension up in a fixed table, with a generic binary type
 * as the fallback.
 */
#include "web/content_type.h"

#include <utility>

#include "text/ascii_case.h"
#include "web/file_extension.h"

namespace ferrova::web {
namespace {

// Keys carry the leading dot because ExtensionOf returns it. The views handed out point at these
// literals, so they stay valid for the whole run.
constexpr std::pair<std::string_view, std::string_view> kContentTypes[] = {
    {".txt", "text/plain"},
    {".html", "text/html"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".pdf", "application/pdf"},
    {".doc", "application/msword"},
    {".docx",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx",
     "application/"
     "vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/x-wav"},
    {".avi", "video/x-msvideo"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
};

}  // namespace

std::string_view ContentTypeOf(std::string_view name) {
  std::string_view extension = ExtensionOf(name);
  for (const auto& [known, type] : kContentTypes) {
    if (text::EqualsIgnoreCase(extension, known)) return type;
  }
  // An empty extension also ends here, since no key is empty, and so does the lone "." of
  // "notes.".
  return "application/octet-stream";
}

}  // namespace ferrova::web
