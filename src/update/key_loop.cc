#include "update/key_loop.h"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/console.h"
#include "platform/shell.h"
#include "update/fetch_text.h"
#include "update/version.h"

namespace ferrova::update {

KeyLoopIo SystemKeyLoopIo() {
  KeyLoopIo io;
  io.read_key = [] { return platform::ReadKey(); };
  io.write_line = [](std::string_view line) {
    platform::WriteConsoleLine(line);
  };
  io.fetch_text = [](const std::string& url) { return FetchText(url); };
  io.open_url = [](const std::string& url) { platform::OpenUrl(url); };
  io.pause = [] { std::this_thread::sleep_for(std::chrono::seconds(2)); };
  return io;
}

KeyLoop::KeyLoop(KeyLoopIo io) : io_(std::move(io)) {}

bool KeyLoop::HandleKey(int key) {
  switch (key) {
    case kKeyEnter:
    case kKeyLineFeed:
      OnEnter();
      return true;
    case kKeyEsc:
    case kKeyEndOfInput:
      return false;
    default:
      return true;
  }
}

void KeyLoop::Run() {
  while (HandleKey(io_.read_key())) {
  }
}

void KeyLoop::OnEnter() {
  switch (state_) {
    case UpdateCheckState::kNotChecked:
      if (IsSameVersion(io_.fetch_text(std::string(kVersionDocumentUrl)))) {
        state_ = UpdateCheckState::kFinished;
        io_.pause();
        io_.write_line("");
        io_.write_line("检查更新：目前已是最新版本。");
      } else {
        state_ = UpdateCheckState::kUpdateAnnounced;
        io_.write_line("");
        io_.write_line("软件有更新版本，再次点击回车键打开下载页面。");
        io_.write_line("");
      }
      break;
    case UpdateCheckState::kUpdateAnnounced:
      state_ = UpdateCheckState::kFinished;
      io_.open_url(std::string(kDownloadPageUrl));
      break;
    case UpdateCheckState::kFinished:
      break;
  }
}

}  // namespace ferrova::update
