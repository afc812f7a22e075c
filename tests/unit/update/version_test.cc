#include "update/version.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrova::update {
namespace {

TEST(IsSameVersionTest, StampExactlyOrErrorPrefix) {
  struct Case {
    std::string answer;
    bool same;
  } cases[] = {
      {"20230001", true},
      // Nothing is trimmed.
      {"20230001\n", false},
      {"20230001\r\n", false},
      {" 20230001", false},
      {"2023000", false},
      {"20230002", false},
      // An older stamp is a different version all the same.
      {"20220009", false},
      {"", false},
      {"Error: Connection refused", true},
      {"error", true},
      {"eRrOr and more", true},
      {"ERRORS", true},
      {"Erro", false},
      {" Error", false},
      {"Err0r", false},
      // Only ASCII letters are upper-cased: a dotless or accented look-alike
      // stays different.
      {"\xC3\x89RROR", false},
      {std::string("ERR\0R", 5), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSameVersion(c.answer), c.same) << '"' << c.answer << '"';
  }
}

TEST(VersionTest, MakerUrlsUseTheBuildHost) {
  EXPECT_EQ(kVersionStamp, "20230001");
  EXPECT_EQ(kVersionDocumentUrl,
            "http://" FERROVA_MAKER_HOST "/ferrovaversion.txt");
  EXPECT_EQ(kDownloadPageUrl, "http://" FERROVA_MAKER_HOST "/");
}

}  // namespace
}  // namespace ferrova::update
