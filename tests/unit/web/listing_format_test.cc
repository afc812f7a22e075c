/*
 * Checks the text pieces that listing pages are made of: sizes, type labels, content types, times,
 * escaped names and links, and finally whole table rows. Most tests run a table of inputs with the
 * exact text expected for each. The row tests come last and combine the earlier pieces, so when a
 * formatter breaks, its own test points to the cause more directly than a failing row. Times are
 * built from local calendar fields, which keeps the expected texts the same in whatever time zone
 * the tests run.
 */
#include "web/listing_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "web/content_type.h"

namespace ferrova::web {
namespace {

// Escaped text and link targets as one text each, written by the append
// forms that rows use.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  AppendHtmlEscaped(out, text);
  return out;
}

std::string LinkTarget(std::string_view path) {
  std::string out;
  AppendLinkTarget(out, path);
  return out;
}

// The moment whose local time is the given one, by the C library's own
// conversion. The test process keeps the C locale.
std::int64_t LocalMoment(int year, int month, int day, int hour, int minute,
                         int second) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies; 0 would shift
  // summer moments by an hour in zones that have it.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// Sizes are in units of 1048576 bytes, rounded to tenths and never below 0.1, so even an empty
// file shows 0.1. For example 1310720 bytes are 1.25, that is 12.5 tenths, which round to the even
// 12 and give 1.2.
TEST(SizeInMBTest, RoundsToOneDecimalWithHalvesToEven) {
  struct Case {
    std::uint64_t bytes;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, 0.1, "0.1"},
      {1, 0.1, "0.1"},
      {104858, 0.1, "0.1"},
      {262144, 0.2, "0.2"},  // 0.25: the half goes down to the even 2
      {786432, 0.8, "0.8"},  // 0.75: the half goes up to the even 8
      {1048576, 1, "1"},
      {1310720, 1.2, "1.2"},  // 1.25
      {1572864, 1.5, "1.5"},
      {123456789, 117.7, "117.7"},
      {10ull << 30, 10240, "10240"},
      {5ull << 30, 5120, "5120"},
      {std::uint64_t{1} << 62, 4398046511104, "4398046511104"},
  };
  for (const Case& c : cases) {
    double mb = SizeInMB(c.bytes);
    // Most tenths have no exact binary form, so the number is compared with a tolerance while its
    // text has to match exactly.
    EXPECT_NEAR(mb, c.value, 1e-9) << c.bytes;
    EXPECT_EQ(FormatSizeInMB(mb), c.text) << c.bytes;
  }
}

TEST(FormatSizeInMBTest, GeneralFormWithoutTrailingZeros) {
  struct Case {
    double value;
    const char* text;
  };
  // The products carry the rounding noise of binary fractions: 12 * 0.1 is slightly more than 1.2.
  // The text must hide that noise and still keep every digit of a value such as 123456.7.
  const Case cases[] = {
      {0.1, "0.1"},           {1.0, "1"},
      {4096.0, "4096"},       {12 * 0.1, "1.2"},
      {1177 * 0.1, "117.7"},  {0.30000000000000004, "0.3"},
      {123456.7, "123456.7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSizeInMB(c.value), c.text) << c.value;
  }
}

// Sizes are written from their whole number of tenths; that must give what
// the general form with 15 digits gives, for every size a file can have.
TEST(FormatSizeInMBTest, TenthsAsTheGeneralFormWritesThem) {
  auto general = [](double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                std::chars_format::general, 15);
    // to_chars writes no terminating NUL, so the end of the text comes from result.ptr.
    return std::string(buffer, result.ptr);
  };
  std::vector<std::uint64_t> sizes = {~std::uint64_t{0},
                                      std::uint64_t{1} << 63};
  // Steps through the counts of tenths from 1 to 300000, which is up to about 30000 MB, as 104858
  // is just above the 104857.6 bytes of one tenth.
  for (std::uint64_t tenths = 1; tenths <= 300000; ++tenths) {
    sizes.push_back(tenths * 104858);  // about a tenth of a MiB each
  }
  // Sizes spread over the whole range, each with neighbours whose tenths
  // round either way.
  std::uint64_t x = 88172645463325252ull;
  // A shift-and-xor generator with a fixed start value, so every run checks the same sizes and a
  // failure can be repeated.
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The growing shift cuts the number down to between 64 bits and 1 bit, so small sizes are
    // covered as well as huge ones.
    std::uint64_t size = x >> (i % 64);
    sizes.push_back(size);
    // 52428 bytes are just under half a tenth, which moves many sizes across a rounding boundary.
    // Near 0 and near the maximum the unsigned sum or difference wraps, which is well defined and
    // gives just another size to test.
    sizes.push_back(size + 52428);
    sizes.push_back(size - 52428);
  }
  for (std::uint64_t size : sizes) {
    double mb = SizeInMB(size);
    // Stops at the first mismatch; with about 900000 sizes, a fault in the rounding would
    // otherwise flood the output.
    ASSERT_EQ(FormatSizeInMB(mb), general(mb)) << size;
  }
}

// Table entries are found regardless of case; an extension outside the table comes back exactly as
// written, so "Data.JSON" gives "JSON" and "a.Md" gives "Md". The extension follows the last dot
// of the last path segment. A dot that begins the name does not count, so ".gitignore" has no
// label, but "..txt" does because its last dot is the second character.
TEST(FileTypeLabelTest, TableThenExtensionAsWritten) {
  struct Case {
    const char* name;
    const char* label;
  };
  const Case cases[] = {
      {"Report.PDF", "PDF"},
      {"letter.docx", "Word"},
      {"sheet.XLS", "Excel"},
      {"talk.pptx", "PowerPoint"},
      {"a.txt", "text/plain"},
      {"page.html", "text/html"},
      {"index.htm", "htm"},
      {"photo.Jpeg", "image/jpeg"},
      {"icon.ico", "image/x-icon"},
      {"film.mkv", "video/x-matroska"},
      {"book.epub", "epub+zip"},
      {"part.stl", "sla/3D CAD Model"},
      {"mesh.obj", "x-tgif/3D Model"},
      {"setup.exe", "EXE"},
      {"old.doc", "Word"},
      {"sheet.xlsx", "Excel"},
      {"talk.PPT", "PowerPoint"},
      {"a.jpg", "image/jpeg"},
      {"a.png", "image/png"},
      {"anim.gif", "image/gif"},
      {"pic.bmp", "image/bmp"},
      {"song.mp3", "audio/mpeg"},
      {"sound.wav", "audio/x-wav"},
      {"clip.avi", "video/x-msvideo"},
      {"clip.mp4", "video/mp4"},
      {"clip.webm", "video/webm"},
      {"pack.zip", "zip"},
      {"pack.RAR", "RAR"},
      {"print.ps", "postscript"},
      {"table.csv", "text/csv"},
      {"app.js", "javascript"},
      {"data.xml", "xml"},
      {"plan.dwg", "image/vnd.dwg"},
      {"archive.tar.gz", "gz"},
      {"Data.JSON", "JSON"},
      {"a.Md", "Md"},
      {"Makefile", ""},
      {".gitignore", ""},
      {"notes.", ""},
      {"..txt", "text/plain"},
      {"docs/.profile", ""},
      {"/share/v1.2/README", ""},
      {"/share/docs/a.PNG", "image/png"},
      {"报告.pdf", "PDF"},
      {"名字.文档", "文档"},
      // Near misses of table entries, and lengths around the longest.
      {"a.docxx", "docxx"},
      {"a.ocx", "ocx"},
      {"a.pptX", "PowerPoint"},
      {"a.x.pdf.bak", "bak"},
      {"a.pdfpdf", "pdfpdf"},
      {"a.abcdefg", "abcdefg"},
      {"a.pdfpdfpdfpdf", "pdfpdfpdfpdf"},
      {"a.P", "P"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileTypeLabel(c.name), c.label) << c.name;
  }
}

// The header value and the label shown in a listing come from separate tables and may differ: a
// .gif is labelled image/gif but sent as application/octet-stream, the fallback for whatever this
// table lacks. Case and leading dots are treated as for labels, so ".txt" gets the fallback too.
TEST(ContentTypeOfTest, OwnTableNotTheLabels) {
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"a.txt", "text/plain"},
      {"a.html", "text/html"},
      {"Photo.JPG", "image/jpeg"},
      {"b.jpeg", "image/jpeg"},
      {"c.png", "image/png"},
      {"d.pdf", "application/pdf"},
      {"e.doc", "application/msword"},
      {"report.docx",
       "application/"
       "vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"f.xls", "application/vnd.ms-excel"},
      {"f.XLSX",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"g.ppt", "application/vnd.ms-powerpoint"},
      {"g.pptx",
       "application/"
       "vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"h.mp3", "audio/mpeg"},
      {"h.wav", "audio/x-wav"},
      {"i.avi", "video/x-msvideo"},
      {"i.mp4", "video/mp4"},
      {"i.webm", "video/webm"},
      {"index.htm", "application/octet-stream"},
      {"j.gif", "application/octet-stream"},
      {"k.zip", "application/octet-stream"},
      {"l.mkv", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".txt", "application/octet-stream"},
      {"/share/v1.txt/data", "application/octet-stream"},
      {"/share/docs/a.TXT", "text/plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContentTypeOf(c.name), c.type) << c.name;
  }
}

// The time is dropped only when hour, minute and second are all zero; a single second or minute
// past midnight brings it back in full.
TEST(FormatListingTimeTest, ShortDateAndLongTimeDateAloneAtMidnight) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* text;
  };
  const Case cases[] = {
      {2024, 3, 1, 9, 5, 3, "03/01/24 09:05:03"},
      {2024, 3, 1, 0, 0, 0, "03/01/24"},
      {2024, 3, 1, 0, 0, 1, "03/01/24 00:00:01"},
      {2024, 3, 1, 0, 1, 0, "03/01/24 00:01:00"},
      {2023, 12, 31, 23, 59, 59, "12/31/23 23:59:59"},
      {2000, 2, 29, 12, 0, 0, "02/29/00 12:00:00"},
      {1999, 7, 4, 18, 30, 0, "07/04/99 18:30:00"},
  };
  for (const Case& c : cases) {
    std::int64_t moment =
        LocalMoment(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(FormatListingTime(moment), c.text) << c.text;
  }
}

// Existing entities are not recognised, so "&amp;" is escaped again and shows in the browser as
// the literal name. The apostrophe stays as it is, which means the result fits attributes in
// double quotes but not in single ones.
TEST(HtmlEscapeTest, OnlyTheFourCharacters) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain name.txt", "plain name.txt"},
      {"Tom & Jerry.mp4", "Tom &amp; Jerry.mp4"},
      {"<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;"},
      {"&amp;", "&amp;amp;"},
      {"it's #1 %20+", "it's #1 %20+"},
      {"报告 😀", "报告 😀"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HtmlEscape(c.text), c.escaped) << c.text;
  }
}

// A link has to lead back to the same name after the browser and DecodeRequestPath have read it.
// That is why "%" becomes %25, so that a file really named "per%20cent" is not taken for one with
// a blank, and "+" becomes %2B, since a plain one is decoded as a blank. Blanks inside a name
// stay.
TEST(LinkTargetTest, EscapesThenEncodesTheFourUrlCharacters) {
  struct Case {
    const char* path;
    const char* link;
  };
  const Case cases[] = {
      {"/a b.txt", "/a b.txt"},
      {"/hash#name.txt", "/hash%23name.txt"},
      {"/what?.txt", "/what%3F.txt"},
      {"/per%cent.txt", "/per%25cent.txt"},
      {"/per%20cent", "/per%2520cent"},
      {"/plus+sign.txt", "/plus%2Bsign.txt"},
      {"/docs/Tom & Jerry.mp4", "/docs/Tom &amp; Jerry.mp4"},
      {"/\"<x>\"", "/&quot;&lt;x&gt;&quot;"},
      {"/&#?%+", "/&amp;%23%3F%25%2B"},
      {"/报告/😀.txt", "/报告/😀.txt"},
      {"/docs//a", "/docs//a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinkTarget(c.path), c.link) << c.path;
  }
}

// Browsers read "\" in an http link as "/": "/\host" would lead to another
// computer and "a\b.txt" would name a folder a.
TEST(LinkTargetTest, BackslashInANameIsEncodedNotLeftForTheBrowser) {
  struct Case {
    const char* path;
    const char* link;
  };
  // The doubled backslashes are C++ escapes for one character each. The last case mixes all three
  // treatments: the entity for "&", %5C for the backslash and %23 for "#".
  const Case cases[] = {
      {"/\\evil.example", "/%5Cevil.example"},
      {"/docs/a\\b.txt", "/docs/a%5Cb.txt"},
      {"/R&D\\x#1", "/R&amp;D%5Cx%231"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinkTarget(c.path), c.link) << c.path;
  }
}

// A browser reads a link that begins with "//" as the address of another
// host: the page of "//docs" linked its entries to the computer "docs".
TEST(LinkTargetTest, LeadingDoubleSlashDoesNotNameAnotherHost) {
  struct Case {
    const char* path;
    const char* link;
  };
  // Only the second slash is encoded, and only at the start: "///a.txt" becomes "/%2F/a.txt". It
  // decodes to the same path again, so the link still finds its entry, and doubled slashes further
  // in stay as they are.
  const Case cases[] = {
      {"//docs/a.txt", "/%2Fdocs/a.txt"},
      {"///a.txt", "/%2F/a.txt"},
      {"//", "/%2F"},
      {"//#&", "/%2F%23&amp;"},
      {"/docs//a.txt", "/docs//a.txt"},
      {"/", "/"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinkTarget(c.path), c.link) << c.path;
  }
}

// Browsers drop tabs and line breaks anywhere in a link and strip control
// characters and blanks from its ends: "/\t/evil.example/x" led to the
// computer evil.example, and "/a " to "/a".
TEST(LinkTargetTest, ControlCharactersAndBlanksAtNameEndsAreEncoded) {
  struct Case {
    // A std::string, unlike the tables above, because one path holds a NUL that would end a C
    // string.
    std::string path;
    const char* link;
  };
  // Blanks are encoded at both ends of each segment, not just of the whole path: in "/  a b  /c"
  // the outer pairs turn into %20 while the one between a and b stays.
  const Case cases[] = {
      {"/\t/evil.example/x.txt", "/%09/evil.example/x.txt"},
      {"/\n\r/x", "/%0A%0D/x"},
      {std::string("/a\0b", 4), "/a%00b"},
      {"/\x01\x1f\x7f", "/%01%1F%7F"},
      {"/ x.txt", "/%20x.txt"},
      {"/x.txt ", "/x.txt%20"},
      {"/  a b  /c", "/%20%20a b%20%20/c"},
      {"/ ", "/%20"},
      {"/   ", "/%20%20%20"},
      {"/docs/ lead/trail /mid dle", "/docs/%20lead/trail%20/mid dle"},
      {"// x", "/%2F%20x"},
      {"/\t&\t#", "/%09&amp;%09%23"},
      // Other bytes stay, UTF-8 sequences included: only U+007F and below
      // are control characters here.
      {"/\xc2\x9b\xe3\x80\x80", "/\xc2\x9b\xe3\x80\x80"},
  };
  for (const Case& c : cases) {
    // PrintToString shows control characters as escapes, which keeps a failure message readable.
    EXPECT_EQ(LinkTarget(c.path), c.link) << testing::PrintToString(c.path);
  }
}

// The same name is written in two ways: "#" turns into %23 in the link but stays in the visible
// text, while "&" is an entity in both. A folder row has no target attribute and an empty size
// cell.
TEST(ListingRowsTest, FolderRowEscapesLinkAndName) {
  std::int64_t moment = LocalMoment(2024, 3, 1, 9, 5, 3);
  std::string row;
  AppendFolderRow(row, "/docs/R&D #2", "R&D #2", moment);
  EXPECT_EQ(row,
            "<tr><td><div style=\"display: flex; align-items: center;\">"
            "<img src=\"/images/folder.png\"><a href=\"/docs/R&amp;D %232\">"
            "R&amp;D #2</a></div></td><td>03/01/24 09:05:03</td>"
            "<td>目录</td><td></td></tr>\r\n");
}

TEST(ListingRowsTest, FileRowHasTypeAndSize) {
  struct Case {
    const char* link;
    const char* name;
    std::uint64_t size;
    const char* row;
  };
  // The type cell comes from the file's name and is escaped as well, because an unlisted extension
  // is copied from it: "x.<b>" would otherwise put a tag into the page. A name without an
  // extension leaves the cell empty.
  const Case cases[] = {
      {"/Tom & Jerry.mp4", "Tom & Jerry.mp4", 1310720,
       "<tr><td><a href=\"/Tom &amp; Jerry.mp4\" target=\"_blank\">"
       "Tom &amp; Jerry.mp4</a></td><td>03/01/24</td><td>video/mp4</td>"
       "<td style=\"text-align: center;\">1.2 MB</td></tr>\r\n"},
      {"/docs//a+b%.txt", "a+b%.txt", 0,
       "<tr><td><a href=\"/docs//a%2Bb%25.txt\" target=\"_blank\">"
       "a+b%.txt</a></td><td>03/01/24</td><td>text/plain</td>"
       "<td style=\"text-align: center;\">0.1 MB</td></tr>\r\n"},
      {"/\"q\".x", "\"q\".x", 1048576,
       "<tr><td><a href=\"/&quot;q&quot;.x\" target=\"_blank\">"
       "&quot;q&quot;.x</a></td><td>03/01/24</td><td>x</td>"
       "<td style=\"text-align: center;\">1 MB</td></tr>\r\n"},
      {"/x.<b>", "x.<b>", 786432,
       "<tr><td><a href=\"/x.&lt;b&gt;\" target=\"_blank\">"
       "x.&lt;b&gt;</a></td><td>03/01/24</td><td>&lt;b&gt;</td>"
       "<td style=\"text-align: center;\">0.8 MB</td></tr>\r\n"},
      {"/Makefile", "Makefile", 786432,
       "<tr><td><a href=\"/Makefile\" target=\"_blank\">"
       "Makefile</a></td><td>03/01/24</td><td></td>"
       "<td style=\"text-align: center;\">0.8 MB</td></tr>\r\n"},
  };
  // At midnight the time column holds the date alone, which keeps the expected rows short.
  std::int64_t midnight = LocalMoment(2024, 3, 1, 0, 0, 0);
  for (const Case& c : cases) {
    std::string row;
    AppendFileRow(row, c.link, c.name, midnight, c.size);
    EXPECT_EQ(row, c.row) << c.name;
  }
}

TEST(ListingRowsTest, RowsAppendToWhatIsThere) {
  std::string page = "head\r\n";
  AppendFileRow(page, "/a.txt", "a.txt", LocalMoment(2024, 3, 1, 0, 0, 0), 0);
  AppendFolderRow(page, "/d", "d", LocalMoment(2024, 3, 1, 0, 0, 0));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(page.rfind("head\r\n<tr><td><a href=\"/a.txt\"", 0), 0u);
  EXPECT_NE(page.find("0.1 MB</td></tr>\r\n<tr><td><div"), std::string::npos);
  EXPECT_EQ(page.substr(page.size() - 2), "\r\n");
}

}  // namespace
}  // namespace ferrova::web
