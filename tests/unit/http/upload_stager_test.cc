/*
 * Feeds UploadStager the begin, data and end calls of multipart parts and compares its file list
 * with what lies in a temporary folder. Files with real content stay until the stager is
 * destroyed, which empties the folder. A stager without a folder refuses file parts.
 */
#include "http/upload_stager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "temp_folder.h"

namespace ferrova::http {
namespace {

namespace fs = std::filesystem;

MultipartPartHeader FilePart(const char* name) {
  MultipartPartHeader header;
  header.field_name = "file";
  header.file_name = name;
  return header;
}

TEST(UploadStagerTest, ListsRealContentAndRemovesEverythingAtTheEnd) {
  const TempFolder temp;
  const fs::path& folder = temp.path();
  {
    UploadStager stager(folder.string());
    struct Case {
      const char* name;
      // Each piece is one OnPartData call, so "crlf" has its line break split around an empty
      // piece. A body of just CR LF counts as empty, while a lone LF is content.
      std::vector<std::string> pieces;
      bool listed;
    } cases[] = {
        {"a", {"al", "pha"}, true},
        {"empty", {}, false},
        {"crlf", {"\r", "", "\n"}, false},
        {"crlf-x", {"\r\n", "x"}, true},
        {"lf", {"\n"}, true},
    };
    std::size_t listed = 0;
    for (const Case& c : cases) {
      stager.OnPartBegin(FilePart(c.name));
      for (const std::string& piece : c.pieces) stager.OnPartData(piece);
      stager.OnPartEnd();
      if (c.listed) ++listed;
      EXPECT_EQ(stager.files().size(), listed) << c.name;
    }
    // Plain fields are not staged.
    MultipartPartHeader field;
    field.field_name = "note";
    stager.OnPartBegin(field);
    stager.OnPartData("text");
    stager.OnPartEnd();
    ASSERT_EQ(stager.files().size(), 3u);
    EXPECT_EQ(stager.files()[0].size, 5u);
    EXPECT_EQ(fs::file_size(stager.files()[1].staged_path), 3u);
    // An open part at the end (a broken-off body) is staged too, until the
    // stager goes.
    stager.OnPartBegin(FilePart("open"));
    stager.OnPartData("partial");
    // Three listed files plus the open one: the empty part, the CR LF part and the plain field
    // have left nothing here.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 4);
  }
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(UploadStagerTest, RefusesToStageWithoutAFolder) {
  UploadStager stager("");
  EXPECT_THROW(stager.OnPartBegin(FilePart("a")), std::logic_error);
}

}  // namespace
}  // namespace ferrova::http
