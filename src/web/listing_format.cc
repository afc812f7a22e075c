#include "web/listing_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "platform/clock.h"
#include "platform/locale.h"
#include "text/ascii_case.h"
#include "text/hex.h"
#include "web/file_extension.h"
#include "web/listing_rows.h"

namespace ferrova::web {
namespace {

constexpr std::pair<std::string_view, std::string_view> kTypeLabels[] = {
    {".pdf", "PDF"},
    {".doc", "Word"},
    {".docx", "Word"},
    {".xls", "Excel"},
    {".xlsx", "Excel"},
    {".ppt", "PowerPoint"},
    {".pptx", "PowerPoint"},
    {".txt", "text/plain"},
    {".html", "text/html"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".bmp", "image/bmp"},
    {".ico", "image/x-icon"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/x-wav"},
    {".avi", "video/x-msvideo"},
    {".mkv", "video/x-matroska"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".zip", "zip"},
    {".rar", "RAR"},
    {".ps", "postscript"},
    {".csv", "text/csv"},
    {".js", "javascript"},
    {".xml", "xml"},
    {".epub", "epub+zip"},
    {".dwg", "image/vnd.dwg"},
    {".stl", "sla/3D CAD Model"},
    {".obj", "x-tgif/3D Model"},
    {".exe", "EXE"},
};

}  // namespace

void AppendListingTime(std::string& out, std::int64_t mtime) {
  platform::CivilTime local = platform::LocalTimeOf(mtime);
  platform::ShortDatePattern().Append(out, local);
  if (local.hour == 0 && local.minute == 0 && local.second == 0) return;
  out.push_back(' ');
  platform::LongTimePattern().Append(out, local);
}

std::string FormatListingTime(std::int64_t mtime) {
  std::string out;
  AppendListingTime(out, mtime);
  return out;
}

namespace {

// A table label or the extension as it stands in the name, so a view
// into either.
std::string_view TypeLabelOf(std::string_view name) {
  std::string_view extension = ExtensionOf(name);
  if (extension.empty()) return {};
  for (const auto& [known, label] : kTypeLabels) {
    if (text::EqualsIgnoreCase(extension, known)) return label;
  }
  return extension.substr(1);
}

}  // namespace

std::string FileTypeLabel(std::string_view name) {
  return std::string(TypeLabelOf(name));
}

double SizeInMB(std::uint64_t size) {
  double x = static_cast<double>(size) * (1.0 / 1048576.0);
  if (x < 0.1) x = 0.1;
  // std::nearbyint rounds halves to even in the default rounding mode.
  return std::nearbyint(x / 0.1) * 0.1;
}

void AppendSizeInMB(std::string& out, double size_in_mb) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, size_in_mb,
                              std::chars_format::general, 15);
  const std::string& separator = platform::DecimalSeparator();
  for (const char* p = buffer; p != result.ptr; ++p) {
    if (*p == '.') {
      out.append(separator);
    } else {
      out.push_back(*p);
    }
  }
}

std::string FormatSizeInMB(double size_in_mb) {
  std::string out;
  AppendSizeInMB(out, size_in_mb);
  return out;
}

namespace {

std::string_view HtmlReference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    default:
      return {};
  }
}

// "%00" to "%1F" and "%7F", each three characters at 3 * code.
constexpr auto kControlEscapes = [] {
  std::array<char, 3 * 0x80> escapes{};
  for (int code = 0; code < 0x80; ++code) {
    escapes[3 * code] = '%';
    escapes[3 * code + 1] = text::kUpperHexDigits[code >> 4];
    escapes[3 * code + 2] = text::kUpperHexDigits[code & 0xF];
  }
  return escapes;
}();

// The percent escapes hold none of the escaped HTML characters and the
// character references none of "#?%+" or the backslash, so one pass does
// both.
std::string_view LinkReplacement(char c) {
  // Browsers drop tabs and line breaks from a link and cut control
  // characters off its ends: "/\t/host/x" would lead to another computer.
  unsigned char code = static_cast<unsigned char>(c);
  if (code < 0x20 || code == 0x7F) {
    return std::string_view(kControlEscapes.data() + 3 * code, 3);
  }
  switch (c) {
    case '#':
      return "%23";
    case '?':
      return "%3F";
    case '%':
      return "%25";
    case '+':
      return "%2B";
    case '\\':
      // Browsers read a backslash in an http link as "/", which would split
      // the name; a POSIX name may hold one.
      return "%5C";
    default:
      return HtmlReference(c);
  }
}

// Appends `text`, each character for which `replacement` gives a text
// replaced by that text.
template <class Replacement>
void AppendReplaced(std::string& out, std::string_view text,
                    Replacement replacement) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view with = replacement(text[i]);
    if (with.empty()) continue;
    out.append(text.substr(start, i - start));
    out.append(with);
    start = i + 1;
  }
  out.append(text.substr(start));
}

}  // namespace

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  AppendReplaced(out, text, HtmlReference);
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendHtmlEscaped(out, text);
  return out;
}

void AppendLinkTarget(std::string& out, std::string_view path) {
  // A link that begins with "//" names another host to a browser (a page
  // asked for as "//docs" gives such links); its second slash goes
  // encoded, which the path decoding turns back.
  if (path.starts_with("//")) {
    out.append("/%2F");
    path.remove_prefix(2);
  }
  // Blanks at the ends of a name are encoded too: a browser strips them
  // from the ends of a link, and the last name would lose them.
  for (;;) {
    std::size_t end = path.find('/');
    std::string_view name = path.substr(0, end);
    std::size_t lead = name.find_first_not_of(' ');
    if (lead == std::string_view::npos) lead = name.size();
    std::size_t stop = name.size();
    while (stop > lead && name[stop - 1] == ' ') --stop;
    for (std::size_t i = 0; i < lead; ++i) out.append("%20");
    AppendReplaced(out, name.substr(lead, stop - lead), LinkReplacement);
    for (std::size_t i = stop; i < name.size(); ++i) out.append("%20");
    if (end == std::string_view::npos) return;
    out.push_back('/');
    path.remove_prefix(end + 1);
  }
}

std::string LinkTarget(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  AppendLinkTarget(out, path);
  return out;
}

void AppendFolderRow(std::string& page, std::string_view link_path,
                     std::string_view name, std::int64_t mtime) {
  page.append(
      "<tr><td><div style=\"display: flex; align-items: center;\">"
      "<img src=\"/images/folder.png\"><a href=\"");
  AppendLinkTarget(page, link_path);
  page.append("\">");
  AppendHtmlEscaped(page, name);
  page.append("</a></div></td><td>");
  AppendListingTime(page, mtime);
  page.append("</td><td>目录</td><td></td></tr>\r\n");
}

namespace {

// The file row around its time and size cells, which `append_time` and
// `append_size` write into `page`.
template <class AppendTime, class AppendSize>
void AppendFileRowWith(std::string& page, std::string_view link_path,
                       std::string_view name, AppendTime append_time,
                       AppendSize append_size) {
  page.append("<tr><td><a href=\"");
  AppendLinkTarget(page, link_path);
  page.append("\" target=\"_blank\">");
  AppendHtmlEscaped(page, name);
  page.append("</a></td><td>");
  append_time();
  page.append("</td><td>");
  // The label may be the extension as written, and a name may carry
  // markup after its last dot.
  AppendHtmlEscaped(page, TypeLabelOf(name));
  page.append("</td><td style=\"text-align: center;\">");
  append_size();
  page.append(" MB</td></tr>\r\n");
}

}  // namespace

void AppendFileRow(std::string& page, std::string_view link_path,
                   std::string_view name, std::int64_t mtime,
                   std::uint64_t size) {
  AppendFileRowWith(
      page, link_path, name, [&] { AppendListingTime(page, mtime); },
      [&] { AppendSizeInMB(page, SizeInMB(size)); });
}

void AppendFileRowTexts(std::string& page, std::string_view link_path,
                        std::string_view name, std::string_view time,
                        std::string_view size) {
  AppendFileRowWith(
      page, link_path, name, [&] { page.append(time); },
      [&] { page.append(size); });
}

}  // namespace ferrova::web
