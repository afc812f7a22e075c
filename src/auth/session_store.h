// The cookie session store: one small INI record per session, named by the
// session identifier, in a sessions folder inside the program temporary
// folder. Records are re-read on every lookup; nothing is cached.
#ifndef FERROVA_AUTH_SESSION_STORE_H_
#define FERROVA_AUTH_SESSION_STORE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "http/message.h"

namespace ferrova::auth {

// The session cookie's name; fixed for the life of the program.
inline constexpr std::string_view kSessionCookieName = "FerrovaSession";
// No page script reads the cookie (an uploaded HTML file opened from the
// share would), and other sites' forms do not carry it along.
inline constexpr std::string_view kSessionCookieAttributes =
    "; HttpOnly; SameSite=Lax";
inline constexpr int kSessionTimeoutMinutes = 15;

// The request carries the session the gate admitted it with, so the type is
// the server's.
using Session = http::Session;

struct SessionLookup {
  Session session;
  // True exactly when no live session was named and a fresh one was begun.
  bool is_new = false;
};

// Seconds since 1970-01-01 UTC, now.
using Clock = std::function<std::int64_t()>;
// Where the store's warnings go: one console line each.
using ConsoleSink = std::function<void(std::string_view)>;

// "yyyy-mm-dd hh:nn:ss " in local time, the stamp of console warnings.
std::string ConsoleTimestamp(std::int64_t unix_seconds);

// True for 8-4-4-4-12 hexadecimal digits (either case) joined by hyphens:
// the only cookie values that are ever turned into a file name.
bool IsSessionIdentifier(std::string_view text);
// A fresh random identifier, upper case, with hyphens, without braces.
std::string NewSessionIdentifier();

// Record date-times: local time, ISO 8601 with seconds and the UTC offset
// ("2026-12-22T15:04:05+01:00"), so that reading back needs no time zone
// rules. Parse returns false for anything else.
std::string FormatRecordTime(std::int64_t unix_seconds);
bool ParseRecordTime(std::string_view text, std::int64_t* unix_seconds);

// Thread-safe: records are separate files, replaced atomically so that a
// concurrent reader sees either the old or the new record, never a half.
// A record is rewritten only when its text changes; its times are whole
// seconds, so the requests of one second cost one read each and one write
// between them. Failures to open or create a record are retried; what still
// fails throws std::runtime_error (the server then answers 500).
class SessionStore {
 public:
  // Records go into `temp_folder` + "sessions" + separator, created with its
  // parents; when that cannot be created, into `temp_folder` itself, which
  // ends in a separator. `console` hears of records that cannot be renewed.
  SessionStore(const std::string& temp_folder, Clock clock,
               ConsoleSink console = {});

  // Finds the live session that `cookie_value` names and renews its last
  // access on disk; an expired or unreadable record is deleted. A live
  // session whose record cannot be rewritten (a full disk) is still found;
  // the console is told, at most once a minute. Anything else begins a new
  // session, which is NOT written: Save does that once its identifier is to
  // reach a browser.
  //
  // A record that cannot be opened or written at once is tried again after
  // short pauses; `before_pause`, when set, is called before the first.
  SessionLookup Open(std::string_view cookie_value,
                     const std::function<void()>& before_pause = {});
  // Writes (or replaces) the record of `session`.
  void Save(const Session& session,
            const std::function<void()>& before_pause = {});
  // Sets the last access of a session found earlier to now, without reading
  // its record again; writes nothing within the second it was last set. A
  // record that cannot be written is reported as in Open, not raised.
  void Renew(const Session& session,
             const std::function<void()>& before_pause = {});

  const std::string& folder() const { return folder_; }
  std::int64_t Now() const { return clock_(); }

 private:
  void ReportUnrenewed(std::int64_t now);

  std::string folder_;
  Clock clock_;
  ConsoleSink console_;
  std::atomic<std::int64_t> last_report_;  // when ReportUnrenewed last spoke
};

// Looks up the session named by the request's session cookie, or begins a
// new one (left unwritten, see SessionStore::Open).
SessionLookup OpenSession(SessionStore& store, const http::Request& request);

// Puts the session cookie on the response, replacing one already there.
// The session must have been saved if it is new.
void SendSessionCookie(const Session& session, http::Response& response);

}  // namespace ferrova::auth

#endif  // FERROVA_AUTH_SESSION_STORE_H_
