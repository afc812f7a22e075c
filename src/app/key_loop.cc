#include "app/key_loop.h"

#include "platform/console.h"

namespace ferrova {

void RunKeyLoop(const std::function<int()>& read_key) {
  for (;;) {
    int key = read_key();
    // A closed input may report its end on every read; without this test the loop would spin.
    if (key == kKeyEsc || key == kEndOfInput) return;
  }
}

void RunKeyLoop() { RunKeyLoop(platform::ReadKey); }

}  // namespace ferrova
