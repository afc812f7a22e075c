/*
 * Starts a real shell through StartDetached and judges its isolation by what it leaves behind:
 * files in a temporary folder, the captured output of this process and the process table in /proc.
 * The script writes fd50 last, so the test waits for that file before it reads the results, then
 * polls until no ended child is left unreaped.
 */
#include "platform/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "temp_folder.h"

namespace ferrova::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Children of this process that have ended but were never waited for.
int ZombieChildren() {
  int zombies = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that are not processes have no readable stat, and a process may vanish after it was
    // listed; both are skipped.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold blanks, so start after ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state == "Z") ++zombies;
  }
  return zombies;
}

// Looks up to 100 times, 50 ms apart, so it gives up after about 5 seconds. True means that the
// file exists, not that its content is complete.
bool WaitFor(const fs::path& path) {
  for (int i = 0; i < 100 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(path);
}

TEST(StartDetachedTest, ChildIsCutOffFromThisProcessAndReaped) {
  const TempFolder temp;
  const fs::path& dir = temp.path();
  const fs::path done = dir / "done";
  // An inheritable descriptor that a started browser must not keep open.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // A fixed number lets the script look for this very descriptor in its own /proc entry.
  ASSERT_EQ(::dup2(leaked, 50), 50);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool started = StartDetached(
      {"sh", "-c",
       "echo to-stdout; echo to-stderr >&2; cat > \"$1/stdin\";"
       " if [ -e /proc/$$/fd/50 ]; then echo open; else echo closed; fi"
       " > \"$1/fd50\"; exit 3",
       "sh", dir.string()});
  ASSERT_TRUE(started);
  // cat ends at once only when standard input is the null device.
  const bool finished = WaitFor(dir / "fd50") && [&] {
    // The shell creates fd50 before echo fills it, so the file can be seen while still empty; the
    // pause leaves time for the write.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
  }();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ::close(50);
  ::close(leaked);
  ASSERT_TRUE(finished);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(ReadAll(dir / "stdin"), "");
  EXPECT_EQ(ReadAll(dir / "fd50"), "closed\n");

  int zombies = ZombieChildren();
  // Reaping may come a little after the child's exit, so up to 60 more looks are allowed, about 3
  // seconds.
  for (int i = 0; i < 60 && zombies > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    zombies = ZombieChildren();
  }
  EXPECT_EQ(zombies, 0);
}

TEST(StartDetachedTest, MissingProgramIsReported) {
  EXPECT_FALSE(StartDetached({"ferrova-no-such-program-xyz"}));
  // An empty list names no program and must give false as well.
  EXPECT_FALSE(StartDetached({}));
}

}  // namespace
}  // namespace ferrova::platform
