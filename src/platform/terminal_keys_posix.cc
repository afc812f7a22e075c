#include <utility>

#include "platform/terminal_keys.h"

namespace ferrova::platform {
namespace {

constexpr int kEsc = 27;
// A control sequence longer than this is no key; stop swallowing.
constexpr int kMaxSequenceBytes = 32;

}  // namespace

TerminalKeyDecoder::TerminalKeyDecoder(ByteSource next_byte)
    : next_byte_(std::move(next_byte)) {}

int TerminalKeyDecoder::ReadKey() {
  if (pushed_back_ >= 0) {
    int key = pushed_back_;
    pushed_back_ = -1;
    return key;
  }
  while (!ended_) {
    int byte = next_byte_(-1);
    if (byte < 0) break;
    if (byte != kEsc) return byte;
    int next = next_byte_(kEscapeWaitMs);
    if (next == '[') {
      SkipControlSequence();
    } else if (next == 'O') {
      next_byte_(kEscapeWaitMs);
    } else {
      pushed_back_ = next;
      return kEsc;
    }
  }
  ended_ = true;
  return -1;
}

// Parameter and intermediate bytes up to the final byte (0x40 to 0x7E).
void TerminalKeyDecoder::SkipControlSequence() {
  for (int i = 0; i < kMaxSequenceBytes; ++i) {
    int byte = next_byte_(kEscapeWaitMs);
    if (byte < 0 || (byte >= 0x40 && byte <= 0x7E)) return;
  }
}

}  // namespace ferrova::platform
