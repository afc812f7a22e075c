// Keys from the bytes a terminal sends, for consoles that are terminals.
#ifndef FERROVA_PLATFORM_TERMINAL_KEYS_H_
#define FERROVA_PLATFORM_TERMINAL_KEYS_H_

#include <functional>

namespace ferrova::platform {

// Arrow and function keys arrive as Esc "[" ... final byte, or Esc "O" and
// one byte: keys without a character, which are skipped. An Esc that no
// byte follows within kEscapeWaitMs is the Esc key; an Esc followed by any
// other byte gives 27 and then that byte.
class TerminalKeyDecoder {
 public:
  static constexpr int kEscapeWaitMs = 50;

  // Returns the next byte, or -1 when none came within `wait_ms` (-1: wait
  // as long as it takes) or when the input has ended.
  using ByteSource = std::function<int(int wait_ms)>;

  explicit TerminalKeyDecoder(ByteSource next_byte);

  // The next key's character; -1 at the end of input, and every time after.
  int ReadKey();

 private:
  void SkipControlSequence();

  ByteSource next_byte_;
  int pushed_back_ = -1;
  bool ended_ = false;
};

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_TERMINAL_KEYS_H_
