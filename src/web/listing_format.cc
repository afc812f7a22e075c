#include "web/listing_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include "platform/clock.h"
#include "platform/locale.h"
#include "text/ascii_case.h"
#include "text/hex.h"
#include "web/file_extension.h"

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

// An extension of up to eight characters as one number, its letters
// upper-cased, so that the table is searched by whole-number compares.
constexpr std::uint64_t PackedExtension(std::string_view extension) {
  std::uint64_t packed = 0;
  for (char c : extension) {
    packed = packed << 8 | static_cast<unsigned char>(text::UpperAsciiChar(c));
  }
  return packed;
}

constexpr auto kPackedTypeExtensions = [] {
  std::array<std::uint64_t, std::size(kTypeLabels)> packed{};
  for (std::size_t i = 0; i < packed.size(); ++i) {
    packed[i] = PackedExtension(kTypeLabels[i].first);
  }
  return packed;
}();

}  // namespace

// This runs for every row.
std::string_view FileTypeLabel(std::string_view name) {
  std::string_view extension = ExtensionOf(name);
  if (extension.empty()) return {};
  // Every known extension is shorter than eight characters, and different
  // ones of at most eight pack to different numbers.
  if (extension.size() <= 8) {
    std::uint64_t packed = PackedExtension(extension);
    for (std::size_t i = 0; i < kPackedTypeExtensions.size(); ++i) {
      if (kPackedTypeExtensions[i] == packed) return kTypeLabels[i].second;
    }
  }
  return extension.substr(1);
}

double SizeInMB(std::uint64_t size) {
  double x = static_cast<double>(size) * (1.0 / 1048576.0);
  if (x < 0.1) x = 0.1;
  // std::nearbyint rounds halves to even in the default rounding mode.
  return std::nearbyint(x / 0.1) * 0.1;
}

void AppendSizeInMB(std::string& out, double size_in_mb) {
  const std::string& separator = platform::DecimalSeparator();
  // SizeInMB gives a whole number of tenths times 0.1. Below 10^15 tenths
  // the general form with 15 digits writes exactly those tenths, so they
  // are written as a whole number, much cheaper than a double conversion;
  // any other value goes through the conversion.
  double tenths = std::nearbyint(size_in_mb * 10.0);
  if (tenths >= 1.0 && tenths < 1e15 && tenths * 0.1 == size_in_mb) {
    auto whole = static_cast<std::uint64_t>(tenths);
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, whole / 10);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
    if (whole % 10 != 0) {
      out.append(separator);
      out.push_back(static_cast<char>('0' + whole % 10));
    }
    return;
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, size_in_mb,
                              std::chars_format::general, 15);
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

// What a character becomes in page text or in a link target; an empty
// text keeps it as it is.
struct Replacement {
  std::uint8_t size = 0;
  char text[7] = {};
};
using ReplacementTable = std::array<Replacement, 256>;

constexpr Replacement ReplacementOf(std::string_view text) {
  Replacement replacement;
  replacement.size = static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) replacement.text[i] = text[i];
  return replacement;
}

constexpr ReplacementTable kHtmlReferences = [] {
  ReplacementTable table{};
  table['&'] = ReplacementOf("&amp;");
  table['<'] = ReplacementOf("&lt;");
  table['>'] = ReplacementOf("&gt;");
  table['"'] = ReplacementOf("&quot;");
  return table;
}();

// The percent escapes hold none of the escaped HTML characters and the
// character references none of "#?%+" or the backslash, so one pass does
// both.
constexpr ReplacementTable kLinkReplacements = [] {
  ReplacementTable table = kHtmlReferences;
  table['#'] = ReplacementOf("%23");
  table['?'] = ReplacementOf("%3F");
  table['%'] = ReplacementOf("%25");
  table['+'] = ReplacementOf("%2B");
  // Browsers read a backslash in an http link as "/", which would split
  // the name; a POSIX name may hold one.
  table['\\'] = ReplacementOf("%5C");
  // Browsers drop tabs and line breaks from a link and cut control
  // characters off its ends: "/\t/host/x" would lead to another computer.
  for (int code = 0; code <= 0x7F; code = code == 0x1F ? 0x7F : code + 1) {
    const char escape[] = {'%', text::kUpperHexDigits[code >> 4],
                           text::kUpperHexDigits[code & 0xF]};
    table[code] = ReplacementOf(std::string_view(escape, 3));
  }
  return table;
}();

// Appends `text`, each character with a replacement in `table` replaced.
void AppendReplaced(std::string& out, std::string_view text,
                    const ReplacementTable& table) {
  const char* run = text.data();
  const char* end = run + text.size();
  for (const char* p = run; p != end; ++p) {
    const Replacement& with = table[static_cast<unsigned char>(*p)];
    if (with.size == 0) continue;
    out.append(run, static_cast<std::size_t>(p - run));
    out.append(with.text, with.size);
    run = p + 1;
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

}  // namespace

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  AppendReplaced(out, text, kHtmlReferences);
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
  const char* run = path.data();
  const char* end = run + path.size();
  const char* name_start = run;
  for (const char* p = run; p != end; ++p) {
    char c = *p;
    const Replacement& with = kLinkReplacements[static_cast<unsigned char>(c)];
    if (with.size != 0) {
      out.append(run, static_cast<std::size_t>(p - run));
      out.append(with.text, with.size);
      run = p + 1;
    } else if (c == '/') {
      name_start = p + 1;
    } else if (c == ' ') {
      const char* blanks_end = p;
      while (blanks_end != end && *blanks_end == ' ') ++blanks_end;
      if (p == name_start || blanks_end == end || *blanks_end == '/') {
        out.append(run, static_cast<std::size_t>(p - run));
        for (; p != blanks_end; ++p) out.append("%20");
        run = blanks_end;
      }
      p = blanks_end - 1;
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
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
  AppendHtmlEscaped(page, FileTypeLabel(name));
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
