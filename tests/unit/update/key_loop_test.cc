/*
 * Drives the key loop with scripted keys and one canned answer, then compares the recorded actions
 * in order. The first Enter fetches the document: exactly 20230001, or a text beginning with
 * "error" in any case, leads to a pause and the up-to-date line, while other answers lead to an
 * announcement, after which the next Enter opens the site. Esc or the end of input ends the loop.
 */
#include "update/key_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace ferrova::update {
namespace {

// The macro has to expand to a string literal, which is then joined with its neighbours.
const std::string kDocument =
    "http://" FERROVA_MAKER_HOST "/ferrovaversion.txt";
const std::string kSite = "http://" FERROVA_MAKER_HOST "/";
const std::string kUpToDate = "检查更新：目前已是最新版本。";
const std::string kUpdate = "软件有更新版本，再次点击回车键打开下载页面。";

// Everything the loop did, in order: "fetch URL", "pause", "line TEXT",
// "open URL".
struct Recorder {
  std::vector<int> keys;
  std::string answer;
  std::size_t reads = 0;
  std::vector<std::string> events;

  // The callbacks capture this recorder by pointer, so it must outlive the loop and stay where it
  // is.
  KeyLoopIo Io() {
    KeyLoopIo io;
    io.read_key = [this] {
      // The read past the last key is counted too: the keys {3, 3} give three reads, the third
      // yielding kKeyEndOfInput.
      return reads < keys.size() ? keys[reads++] : (++reads, kKeyEndOfInput);
    };
    io.write_line = [this](std::string_view line) {
      events.push_back("line " + std::string(line));
    };
    io.fetch_text = [this](const std::string& url) {
      events.push_back("fetch " + url);
      return answer;
    };
    io.open_url = [this](const std::string& url) {
      events.push_back("open " + url);
    };
    io.pause = [this] { events.push_back("pause"); };
    return io;
  }
};

using Events = std::vector<std::string>;
// Built from the constants above and so placed below them, as globals in one file are initialised
// in order.
const Events kUpToDateEvents = {"fetch " + kDocument, "pause", "line ",
                                "line " + kUpToDate};
const Events kAnnounced = {"fetch " + kDocument, "line ", "line " + kUpdate,
                           "line "};
// Takes the first list by value, which leaves the shared constants unchanged when more is
// appended.
Events Then(Events first, const Events& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

TEST(KeyLoopTest, EnterFollowsTheUpdateCheckStates) {
  const Events opened = Then(kAnnounced, {"open " + kSite});
  struct Case {
    const char* what;
    std::string answer;
    std::vector<int> keys;
    Events expected;
  } cases[] = {
      {"exact stamp: up to date after the pause, later Enters do nothing",
       "20230001",
       {13, 13, 13},
       kUpToDateEvents},
      {"stamp with a line break is an update; second Enter opens, third "
       "does nothing",
       "20230001\n",
       {13, 13, 13},
       opened},
      {"another stamp", "20240003", {13, 13, 13}, opened},
      {"an older stamp is announced too", "20190001", {13, 13}, opened},
      {"404 or no network",
       "Error: HTTP status 404 Not Found",
       {13, 13},
       kUpToDateEvents},
      {"a failed connection",
       "Error: Connection refused",
       {13},
       kUpToDateEvents},
      {"document beginning with error in any case",
       "eRRor: gone",
       {13, 13},
       kUpToDateEvents},
      {"empty 200 body", "", {13}, kAnnounced},
      {"Enter twice while a different version is found",
       "20240003",
       {13, 13},
       opened},
      {"Enter as line feed", "20240003", {10, 10, 10}, opened},
      {"line feed then carriage return", "20240003", {10, 13}, opened},
      {"Ctrl+C and other keys are ignored",
       "20240003",
       {3, 'a', 3, 13, ' ', 3, 13},
       opened},
      {"Esc then Enter", "20240003", {27, 13}, {}},
      {"Esc after the announcement", "20240003", {13, 27, 13}, kAnnounced},
      {"Esc after up to date", "20230001", {13, 27, 13}, kUpToDateEvents},
      {"no keys", "20240003", {}, {}},
  };
  for (const Case& c : cases) {
    // Each row starts with no reads and no events, from the default initialisers.
    Recorder recorder{c.keys, c.answer};
    KeyLoop loop(recorder.Io());
    loop.Run();
    EXPECT_EQ(recorder.events, c.expected) << c.what;
  }
}

TEST(KeyLoopTest, EscAndEndOfInputEndTheLoopWithoutReadingMore) {
  struct Case {
    std::vector<int> keys;
    // Shows that keys behind the ending one stay unread: {3, 'x', 27, 13} stops after three of its
    // four.
    std::size_t reads;
  } cases[] = {
      {{27, 13, 13}, 1},
      {{3, 'x', 27, 13}, 3},
      {{3, 3}, 3},  // the third read is the end of input
      {{'a', kKeyEndOfInput, 13}, 2},
      {{'a', 3, 'x', 10, 27, 'x'}, 5},
      {{}, 1},
  };
  for (const Case& c : cases) {
    Recorder recorder{c.keys, "20230001"};
    KeyLoop(recorder.Io()).Run();
    EXPECT_EQ(recorder.reads, c.reads) << "keys " << c.keys.size();
  }
}

TEST(KeyLoopTest, StateFollowsEachEnter) {
  Recorder recorder{{}, "20240003"};
  // Run is not called here; feeding HandleKey directly lets the state be seen between keys.
  KeyLoop loop(recorder.Io());
  EXPECT_EQ(loop.state(), UpdateCheckState::kNotChecked);
  EXPECT_TRUE(loop.HandleKey(kKeyCtrlC));
  EXPECT_EQ(loop.state(), UpdateCheckState::kNotChecked);
  EXPECT_TRUE(loop.HandleKey(kKeyEnter));
  EXPECT_EQ(loop.state(), UpdateCheckState::kUpdateAnnounced);
  EXPECT_TRUE(loop.HandleKey(kKeyEnter));
  EXPECT_EQ(loop.state(), UpdateCheckState::kFinished);
  // False tells the caller to stop, while the state stays as the last Enter left it.
  EXPECT_FALSE(loop.HandleKey(kKeyEsc));
  EXPECT_EQ(loop.state(), UpdateCheckState::kFinished);
}

TEST(KeyLoopTest, SystemPauseLastsTwoSeconds) {
  // The steady clock does not jump when the system time is set, so the difference is the real
  // waiting time.
  const auto start = std::chrono::steady_clock::now();
  SystemKeyLoopIo().pause();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(2000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
}

}  // namespace
}  // namespace ferrova::update
