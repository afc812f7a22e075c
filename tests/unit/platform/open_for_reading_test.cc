#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "temp_folder.h"

namespace ferrova::platform {
namespace {

std::string ReadToEnd(File& file) {
  std::string bytes;
  char buffer[64];
  while (std::size_t n = ReadSome(file, buffer, sizeof buffer)) {
    bytes.append(buffer, n);
  }
  return bytes;
}

// The try form opens exactly what the throwing form opens, with the same
// size, and gives nothing for a folder or a missing name, which the throwing
// form refuses.
TEST(OpenForReadingTest, TryFormOpensFilesOnlyAndAgreesWithTheThrowingForm) {
  const TempFolder temp;
  temp.Write("报告.txt", "hello");
  temp.Write("empty.bin", "");
  temp.Write("docs/inner.txt", std::string(200, 'x'));
  const struct {
    std::string name;
    std::optional<std::string> content;  // nullopt: does not open as a file
  } kCases[] = {
      {"报告.txt", "hello"},
      {"empty.bin", ""},
      {"docs/inner.txt", std::string(200, 'x')},
      {"docs", std::nullopt},
      {"missing.txt", std::nullopt},
      {"docs/missing/inner.txt", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp.Path(c.name);
    std::uint64_t size = 12345;
    std::optional<File> tried = TryOpenFileForReading(path, &size);
    ASSERT_EQ(tried.has_value(), c.content.has_value());
    if (!c.content) {
      EXPECT_EQ(size, 12345u);
      EXPECT_THROW(OpenForReading(path, nullptr), std::system_error);
      continue;
    }
    EXPECT_EQ(size, c.content->size());
    EXPECT_EQ(ReadToEnd(*tried), *c.content);
    std::uint64_t thrown_size = 0;
    File opened = OpenForReading(path, &thrown_size);
    EXPECT_EQ(thrown_size, size);
    EXPECT_EQ(ReadToEnd(opened), *c.content);
  }
}

}  // namespace
}  // namespace ferrova::platform
