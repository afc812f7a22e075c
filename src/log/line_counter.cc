/*
 * Streams a file in pieces through one counter, whose flags carry a pending CR or an open line
 * across piece boundaries.
 */
#include "log/line_counter.h"

#include <vector>

#include "platform/file.h"

namespace ferrova::log {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

void LineCounter::Feed(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n') {
      ++count_;  // LF, or the LF of CR LF
      pending_cr_ = false;
      open_line_ = false;
    } else if (c == '\r') {
      if (pending_cr_) ++count_;  // the previous CR stood alone
      // The count waits for the next byte, since an LF would end this same line: "a\r\nb" counts
      // one at the LF, and Total() adds one for the open "b".
      pending_cr_ = true;
      open_line_ = false;
    } else {
      if (pending_cr_) ++count_;
      pending_cr_ = false;
      open_line_ = true;
    }
  }
}

LineCounter CountFile(const std::string& path) {
  platform::File file = platform::OpenForReading(path, nullptr);
  LineCounter counter;
  std::vector<char> buffer(kReadChunk);
  while (std::size_t n =
             platform::ReadSome(file, buffer.data(), buffer.size())) {
    counter.Feed(std::string_view(buffer.data(), n));
  }
  return counter;
}

std::uint64_t CountFileLines(const std::string& path) {
  return CountFile(path).Total();
}

}  // namespace ferrova::log
