// Counts the lines of log.txt the way a text reader splits them, so that
// rotation happens at the line count a reader of the file would see.
#ifndef FERROVA_LOG_LINE_COUNTER_H_
#define FERROVA_LOG_LINE_COUNTER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrova::log {

// Counts lines the way a text reader splits them: a line ends at LF, at
// CR LF or at a CR not followed by LF; a last line without terminator counts.
// Bytes may arrive in pieces split anywhere, CR LF included.
class LineCounter {
 public:
  void Feed(std::string_view bytes);
  std::uint64_t Total() const { return count_ + (pending_cr_ || open_line_); }

 private:
  std::uint64_t count_ = 0;
  bool pending_cr_ = false;  // the last byte was a CR whose line is not counted
  bool open_line_ = false;   // bytes of an unterminated line were seen
};

// The lines of a file as LineCounter counts them, with the counter's state
// at the file's end. Throws std::system_error when the file cannot be
// opened or read.
LineCounter CountFile(const std::string& path);
std::uint64_t CountFileLines(const std::string& path);

}  // namespace ferrova::log

#endif  // FERROVA_LOG_LINE_COUNTER_H_
