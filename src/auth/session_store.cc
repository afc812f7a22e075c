#include "auth/session_store.h"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/guid.h"
#include "text/ascii_case.h"
#include "text/hex.h"
#include "text/time_stamp.h"
#include "text/trim.h"

namespace ferrova::auth {
namespace {

// A record that cannot be opened or created is tried again this often in
// all, with this pause between attempts.
constexpr int kAttempts = 6;
constexpr std::chrono::milliseconds kRetryPause{20};
// Records are a few dozen bytes; anything longer is not ours.
constexpr std::size_t kMaxRecordBytes = 4096;

// Lines are split at LF; the CR of a CR LF goes with the blanks.
std::string_view TrimField(std::string_view s) {
  return text::Trim(s, " \t\r");
}

// Seconds since the epoch of a civil date-time read as if it were UTC.
std::int64_t CivilAsUtc(int year, int month, int day, int hour, int minute,
                        int second) {
  using namespace std::chrono;
  const sys_days days{std::chrono::year{year} / month / day};
  return static_cast<std::int64_t>(days.time_since_epoch().count()) * 86400 +
         hour * 3600 + minute * 60 + second;
}

// Reads exactly `width` decimal digits from the front of `s`.
bool TakeNumber(std::string_view& s, std::size_t width, int* out) {
  if (s.size() < width) return false;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  s.remove_prefix(width);
  *out = value;
  return true;
}

bool TakeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

struct RecordFields {
  std::optional<std::int64_t> start;
  int timeout_minutes = 0;  // absent or unreadable counts as 0
  std::optional<std::int64_t> last;
};

RecordFields ParseRecord(std::string_view record) {
  RecordFields fields;
  bool in_session = false;
  while (!record.empty()) {
    std::size_t end = record.find('\n');
    std::string_view line = TrimField(
        record.substr(0, end == std::string_view::npos ? record.size() : end));
    record.remove_prefix(end == std::string_view::npos ? record.size()
                                                       : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      in_session = text::EqualsIgnoreCase(line, "[Session]");
      continue;
    }
    std::size_t eq = line.find('=');
    if (!in_session || eq == std::string_view::npos) continue;
    std::string_view key = TrimField(line.substr(0, eq));
    std::string_view value = TrimField(line.substr(eq + 1));
    std::int64_t seconds = 0;
    if (text::EqualsIgnoreCase(key, "Start")) {
      if (ParseRecordTime(value, &seconds)) fields.start = seconds;
    } else if (text::EqualsIgnoreCase(key, "Last")) {
      fields.last = ParseRecordTime(value, &seconds)
                        ? std::optional<std::int64_t>(seconds)
                        : std::nullopt;
    } else if (text::EqualsIgnoreCase(key, "Timeout")) {
      int minutes = 0;
      auto [ptr, ec] =
          std::from_chars(value.data(), value.data() + value.size(), minutes);
      fields.timeout_minutes =
          (ec == std::errc() && ptr == value.data() + value.size()) ? minutes
                                                                    : 0;
    }
  }
  return fields;
}

std::string RecordText(const Session& session) {
  return "[Session]\r\nStart=" + FormatRecordTime(session.start) +
         "\r\nTimeout=" + std::to_string(session.timeout_minutes) +
         "\r\nLast=" + FormatRecordTime(session.last) + "\r\n";
}

// Up to kMaxRecordBytes of the file.
std::string ReadUpToLimit(platform::File& file) {
  std::string text(kMaxRecordBytes, '\0');
  std::size_t filled = 0;
  try {
    while (filled < text.size()) {
      const std::size_t n =
          platform::ReadSome(file, text.data() + filled, text.size() - filled);
      if (n == 0) break;
      filled += n;
    }
  } catch (const std::system_error&) {
    throw std::runtime_error("cannot read a session record");
  }
  text.resize(filled);
  return text;
}

// The record's text, or nullopt when there is no record of that name.
std::optional<std::string> ReadRecordText(
    const std::string& path, const std::function<void()>& before_pause) {
  for (int attempt = 1;; ++attempt) {
    platform::File file;
    try {
      file = platform::OpenForReading(path, nullptr);
    } catch (const std::system_error&) {
      // Looked at below: a missing record, or one to try again.
    }
    if (file.is_open()) return ReadUpToLimit(file);
    if (!platform::GetPathInfo(path).exists) return std::nullopt;
    if (attempt == kAttempts) {
      throw std::runtime_error("cannot open a session record");
    }
    if (attempt == 1 && before_pause) before_pause();
    std::this_thread::sleep_for(kRetryPause);
  }
}

void DeleteRecord(const std::string& path) {
  // Another request of the same browser may have deleted it first.
  if (!platform::RemoveFile(path) && platform::GetPathInfo(path).exists) {
    throw std::runtime_error("cannot delete a session record");
  }
}

std::string SessionFolderIn(const std::string& temp_folder) {
  std::string folder = temp_folder + "sessions" + platform::kSeparator;
  if (platform::IsFolder(folder) || platform::CreateFolders(folder)) {
    return folder;
  }
  return temp_folder;
}

// The requests of one page arrive together with the same cookie. Windows
// refuses to replace or delete a file that another thread is reading, so a
// record is written or deleted only while no thread reads it; reads share.
std::shared_mutex& RecordLock(std::string_view id) {
  static std::array<std::shared_mutex, 64> locks;
  return locks[std::hash<std::string_view>{}(id) % locks.size()];
}

void WriteRecord(const std::string& folder, const Session& session,
                 const std::function<void()>& before_pause) {
  const std::string path = folder + session.id;
  // Written beside the record and renamed over it, so that a write cut
  // short never leaves half a record (which a lookup would expire).
  const std::string scratch = path + "." + NewSessionIdentifier() + ".new";
  const std::string text = RecordText(session);
  for (int attempt = 1;; ++attempt) {
    platform::File out;
    bool created = false;
    try {
      created = platform::CreateNewFile(scratch, &out) ==
                platform::CreateResult::kCreated;
    } catch (const std::system_error&) {
      // Tried again below.
    }
    if (created) {
      try {
        platform::WriteAll(out, text);
        out.Close();
      } catch (const std::system_error&) {
        out.Close();
        platform::RemoveFile(scratch);
        throw std::runtime_error("cannot write a session record");
      }
      if (platform::RenameReplacing(scratch, path)) return;
      platform::RemoveFile(scratch);
    }
    if (attempt == kAttempts) {
      throw std::runtime_error("cannot create a session record");
    }
    if (attempt == 1 && before_pause) before_pause();
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace

bool IsSessionIdentifier(std::string_view candidate) {
  if (candidate.size() != 36) return false;
  for (std::size_t i = 0; i < candidate.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? candidate[i] != '-'
                     : text::HexDigitValue(candidate[i]) < 0) {
      return false;
    }
  }
  return true;
}

std::string NewSessionIdentifier() {
  return text::UpperAscii(platform::NewGuid());
}

std::string FormatRecordTime(std::int64_t unix_seconds) {
  const platform::CivilTime t = platform::LocalTimeOf(unix_seconds);
  const std::int64_t offset =
      CivilAsUtc(t.year, t.month, t.day, t.hour, t.minute, t.second) -
      unix_seconds;
  const std::int64_t offset_minutes = (offset < 0 ? -offset : offset) / 60;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                t.year, t.month, t.day, t.hour, t.minute, t.second,
                offset < 0 ? '-' : '+', static_cast<int>(offset_minutes / 60),
                static_cast<int>(offset_minutes % 60));
  return text;
}

bool ParseRecordTime(std::string_view s, std::int64_t* unix_seconds) {
  int year, month, day, hour, minute, second;
  if (!TakeNumber(s, 4, &year) || !TakeChar(s, '-') ||
      !TakeNumber(s, 2, &month) || !TakeChar(s, '-') ||
      !TakeNumber(s, 2, &day) || !TakeChar(s, 'T') ||
      !TakeNumber(s, 2, &hour) || !TakeChar(s, ':') ||
      !TakeNumber(s, 2, &minute) || !TakeChar(s, ':') ||
      !TakeNumber(s, 2, &second)) {
    return false;
  }
  const std::chrono::year_month_day date{
      std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
      std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return false;
  std::int64_t offset = 0;
  if (!TakeChar(s, 'Z')) {
    const bool negative = !s.empty() && s.front() == '-';
    int offset_hours, offset_minutes;
    if (!(TakeChar(s, '+') || TakeChar(s, '-')) ||
        !TakeNumber(s, 2, &offset_hours) || !TakeChar(s, ':') ||
        !TakeNumber(s, 2, &offset_minutes) || offset_hours > 23 ||
        offset_minutes > 59) {
      return false;
    }
    offset = (offset_hours * 60 + offset_minutes) * 60;
    if (negative) offset = -offset;
  }
  if (!s.empty()) return false;
  *unix_seconds = CivilAsUtc(year, month, day, hour, minute, second) - offset;
  return true;
}

std::string ConsoleTimestamp(std::int64_t unix_seconds) {
  return text::FormatTimeStamp(platform::LocalTimeOf(unix_seconds), ":") + " ";
}

SessionStore::SessionStore(const std::string& temp_folder, Clock clock,
                           ConsoleSink console)
    : folder_(SessionFolderIn(temp_folder)),
      clock_(std::move(clock)),
      console_(std::move(console)),
      last_report_(std::numeric_limits<std::int64_t>::min()) {}

void SessionStore::ReportUnrenewed(std::int64_t now) {
  std::int64_t last = last_report_.load();
  // Once a minute, whatever the number of requests meanwhile.
  do {
    if (last != std::numeric_limits<std::int64_t>::min() && now - last < 60) {
      return;
    }
  } while (!last_report_.compare_exchange_weak(last, now));
  if (console_) {
    console_(ConsoleTimestamp(now) +
             "警告: 无法写入会话记录(临时文件夹已满?)，已登陆的用户照常放行");
  }
}

SessionLookup SessionStore::Open(std::string_view cookie_value,
                                 const std::function<void()>& before_pause) {
  const std::int64_t now = clock_();
  if (IsSessionIdentifier(cookie_value)) {
    std::string id(cookie_value);
    // Issued identifiers are upper case; a case-blind file system would
    // find the record for a lower-case value too, so every platform does.
    text::UpperAsciiInPlace(id);
    const std::string path = folder_ + id;
    std::shared_mutex& lock = RecordLock(id);
    std::optional<std::string> text;
    {
      // Readers share the lock: the requests of one second only read.
      std::shared_lock<std::shared_mutex> reading(lock);
      text = ReadRecordText(path, before_pause);
    }
    if (text) {
      const RecordFields fields = ParseRecord(*text);
      // Strict: only more than the timeout expires a session.
      if (fields.last &&
          now - *fields.last <=
              static_cast<std::int64_t>(fields.timeout_minutes) * 60) {
        Session session{id, fields.start.value_or(*fields.last),
                        fields.timeout_minutes, now};
        try {
          // Within the second of the last write the record stays as it is.
          if (RecordText(session) != *text) {
            std::lock_guard<std::shared_mutex> writing(lock);
            WriteRecord(folder_, session, before_pause);
          }
        } catch (const std::exception&) {
          // A full disk must not lock out whoever is logged in; the record
          // keeps its older last access, so at worst the session ends early.
          ReportUnrenewed(now);
        }
        return {std::move(session), false};
      }
      std::lock_guard<std::shared_mutex> deleting(lock);
      DeleteRecord(path);
    }
  }
  return {Session{NewSessionIdentifier(), now, kSessionTimeoutMinutes, now},
          true};
}

void SessionStore::Save(const Session& session,
                        const std::function<void()>& before_pause) {
  std::lock_guard<std::shared_mutex> lock(RecordLock(session.id));
  WriteRecord(folder_, session, before_pause);
}

void SessionStore::Renew(const Session& session,
                         const std::function<void()>& before_pause) {
  const std::int64_t now = clock_();
  if (now == session.last) return;
  Session renewed = session;
  renewed.last = now;
  try {
    Save(renewed, before_pause);
  } catch (const std::exception&) {
    ReportUnrenewed(now);  // as in Open: the request stays admitted
  }
}

SessionLookup OpenSession(SessionStore& store, const http::Request& request) {
  // A record that must be tried again waits off a thread that serves other
  // connections too.
  return store.Open(request.Cookie(kSessionCookieName).value_or(""),
                    [&request] { request.LongWorkBegins(); });
}

void SendSessionCookie(const Session& session, http::Response& response) {
  response.SetCookie(kSessionCookieName, session.id, kSessionCookieAttributes);
}

}  // namespace ferrova::auth
