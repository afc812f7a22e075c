// The console key loop of the update check: Enter asks the maker's site for
// the current version and, after an announced update, opens the download
// page; Esc ends the loop.
#ifndef FERROVA_UPDATE_KEY_LOOP_H_
#define FERROVA_UPDATE_KEY_LOOP_H_

#include <functional>
#include <string>
#include <string_view>

namespace ferrova::update {

inline constexpr int kKeyEndOfInput = -1;
inline constexpr int kKeyCtrlC = 3;
inline constexpr int kKeyLineFeed = 10;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEsc = 27;

// What the loop needs of the world, so that it runs without a terminal,
// network or desktop in tests.
struct KeyLoopIo {
  // Blocks for the next key's character; kKeyEndOfInput when there is none.
  std::function<int()> read_key;
  std::function<void(std::string_view)> write_line;
  // Never throws; a failure is a text beginning "Error: ".
  std::function<std::string(const std::string& url)> fetch_text;
  // Outcome ignored.
  std::function<void(const std::string& url)> open_url;
  // The 2000 ms pause before "up to date" is written.
  std::function<void()> pause;
};

// The real console, HTTP client, desktop opener and a 2000 ms sleep.
KeyLoopIo SystemKeyLoopIo();

enum class UpdateCheckState {
  kNotChecked = 0,
  kUpdateAnnounced = 1,  // the next Enter opens the download page
  kFinished = 2,         // Enter does nothing more
};

class KeyLoop {
 public:
  explicit KeyLoop(KeyLoopIo io);

  // Handles one key; returns false when the loop ends (Esc, end of input).
  // Enter is 13 or 10; every other key is ignored.
  bool HandleKey(int key);
  // Reads and handles keys until HandleKey returns false.
  void Run();

  UpdateCheckState state() const { return state_; }

 private:
  void OnEnter();

  KeyLoopIo io_;
  UpdateCheckState state_ = UpdateCheckState::kNotChecked;
};

}  // namespace ferrova::update

#endif  // FERROVA_UPDATE_KEY_LOOP_H_
