#ifndef FERROVA_APP_KEY_LOOP_H_
#define FERROVA_APP_KEY_LOOP_H_

#include <functional>

namespace ferrova {

inline constexpr int kKeyEsc = 27;
inline constexpr int kEndOfInput = -1;

// The console key loop of TKeyThread: reads keys with `read_key` until Esc
// or the end of input. Every other key is ignored for now.
void RunKeyLoop(const std::function<int()>& read_key);
// The same over the console (platform::ReadKey).
void RunKeyLoop();

}  // namespace ferrova

#endif  // FERROVA_APP_KEY_LOOP_H_
