/*
 * Checks sessions kept as one small INI file each, named after the session identifier. Open looks
 * up a cookie value and either admits the stored session, moving its last-use time forward, or
 * returns a new one that reaches the disk through Save; Renew moves the time of a session already
 * in hand. The fixture supplies the clock, so idle time is set by assigning now_ rather than by
 * waiting. Many tests write records by hand or set their file times back, to see what the store
 * reads, rewrites and deletes. Identifier, time and cookie helpers are tested without the fixture.
 */
#include "auth/session_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace ferrova::auth {
namespace {

// RecordTimeTest ties this number to its text form, 2025-06-15T15:06:40Z.
constexpr std::int64_t kT0 = 1'750'000'000;  // a moment in June 2025
constexpr std::int64_t kMinute = 60;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode writes "\r\n" and "\n" just as given, which the damaged-record rows depend on; trunc
// replaces an existing record instead of leaving its tail.
void WriteAll(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A store over a fresh folder whose clock the test moves.
class SessionStoreTest : public ::testing::Test {
 protected:
  // The lambda reads now_ through this at every call, so assigning now_ in a test moves the
  // store's time at once.
  SessionStoreTest() : store_(temp_.WithSeparator(), [this] { return now_; }) {}

  std::filesystem::path SessionFolder() const {
    return temp_.path() / "sessions";
  }
  std::filesystem::path RecordPath(const std::string& id) const {
    return SessionFolder() / id;
  }
  // A session as a successful login leaves it: begun and saved.
  Session Begin() {
    // Open only hands out the new session; the Save that follows is what creates the file.
    SessionLookup lookup = store_.Open("");
    EXPECT_TRUE(lookup.is_new);
    store_.Save(lookup.session);
    return lookup.session;
  }

  // Order matters: members are built in this order, and store_ needs the folder and, through its
  // clock, now_. In reverse, the store is gone before the folder is removed.
  TempFolder temp_;
  std::int64_t now_ = kT0;
  SessionStore store_;
};

TEST(SessionIdentifierTest, OnlyTheIdentifierFormPasses) {
  // The identifier becomes a file name, so path text must not pass. Many refused rows are exactly
  // 36 characters long, so a length check alone would let them through. The last row gives its
  // length explicitly: without it the text would end at the zero byte and merely repeat the
  // 35-character row.
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", true},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", true},
      {"0f1E2d3C-4B5a-6978-8796-A5b4C3d2E1f0", true},
      {"", false},
      {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F", false},    // 35
      {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F00", false},  // 37
      {"{F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F}", false},   // braces
      {"0F1E2D3C4-B5A-6978-8796-A5B4C3D2E1F0", false},   // hyphen moved
      {"0F1E2D3C-4B5A-69788-796-A5B4C3D2E1F0", false},
      {"0F1E2D3C-4B5A-6978-8796A-5B4C3D2E1F0", false},
      {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E-F0", false},  // extra hyphen
      {"0F1E2D3C04B5A-6978-8796-A5B4C3D2E1F0", false},  // digit for hyphen
      {"0G1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", false},  // not hex
      {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F ", false},
      {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F\n", false},
      {"../../../../../../../../../etc/passw", false},  // 36 characters
      {"..\\..\\..\\..\\..\\..\\..\\Windows\\win.i", false},
      {"C:\\Users\\Public\\Documents\\secret.txt", false},
      {"0F1E2D3C/4B5A/6978/8796/A5B4C3D2E1F0", false},
      {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/..", false},
      {std::string("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F\0", 36), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSessionIdentifier(c.text), c.valid) << '"' << c.text << '"';
  }
}

TEST(SessionIdentifierTest, FreshIdentifiersAreUpperCaseAndDistinct) {
  // regex_match has to cover the whole text, so extra characters before or after the 8-4-4-4-12
  // groups fail too.
  const std::regex form(
      "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
      "[0-9A-F]{12}");
  const std::string a = NewSessionIdentifier();
  const std::string b = NewSessionIdentifier();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

TEST(RecordTimeTest, RoundTripsAndRefusesOtherText) {
  for (std::int64_t t :
       {std::int64_t{0}, kT0, kT0 + 59, std::int64_t{4102444799}}) {
    // Starts at a value none of the rows uses; a parser that returned true without storing
    // anything would otherwise pass the row for 0.
    std::int64_t back = -1;
    const std::string text = FormatRecordTime(t);
    EXPECT_TRUE(ParseRecordTime(text, &back)) << text;
    EXPECT_EQ(back, t) << text;
  }
  std::int64_t t = 0;
  EXPECT_TRUE(ParseRecordTime("2025-06-15T15:06:40Z", &t));
  EXPECT_EQ(t, kT0);
  // The offset is subtracted to reach UTC: 17:06:40 at +02:00 and 10:06:40 at -05:00 are both
  // 15:06:40Z, which is kT0.
  EXPECT_TRUE(ParseRecordTime("2025-06-15T17:06:40+02:00", &t));
  EXPECT_EQ(t, kT0);
  EXPECT_TRUE(ParseRecordTime("2025-06-15T10:06:40-05:00", &t));
  EXPECT_EQ(t, kT0);
  // Near misses: a blank for the T, no offset, a day February lacks, hour 24, trailing text, a
  // two-digit year, no seconds.
  for (const char* bad :
       {"", "garbage", "2025-06-15 15:06:40+00:00", "2025-06-15T15:06:40",
        "2025-02-30T15:06:40+00:00", "2025-06-15T24:00:00+00:00",
        "2025-06-15T15:06:40+00:00 x", "25-06-15T15:06:40+00:00",
        "2025-06-15T15:06+00:00"}) {
    EXPECT_FALSE(ParseRecordTime(bad, &t)) << bad;
  }
}

TEST_F(SessionStoreTest, RecordIsOneIniFilePerSessionInTheSessionsFolder) {
  const Session session = Begin();
  ASSERT_EQ(temp_.Files(), std::vector<std::string>{"sessions/" + session.id});
  const std::string text = ReadAll(RecordPath(session.id));
  // Fixes the order of the keys and the CRLF line ends. Any numeric offset is accepted, but a Z is
  // not.
  const std::regex form(
      "\\[Session\\]\r\n"
      "Start=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\r\n"
      "Timeout=15\r\n"
      "Last=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\r\n");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
  EXPECT_NE(text.find("Start=" + FormatRecordTime(kT0)), std::string::npos);
}

TEST_F(SessionStoreTest, IdleRuleWithFakeClock) {
  // Timeout=15 means 900 seconds: idle for 900 still admits, idle for 901 does not.
  const struct {
    std::int64_t idle;
    bool admitted;
  } cases[] = {
      {0, true},
      {14 * kMinute, true},
      {15 * kMinute, true},  // exactly the timeout still admits
      {15 * kMinute + 1, false},
      {16 * kMinute, false},
  };
  for (const auto& c : cases) {
    // The row before left the clock moved, so it goes back before a new session is begun.
    now_ = kT0;
    const Session session = Begin();
    now_ = kT0 + c.idle;
    const SessionLookup lookup = store_.Open(session.id);
    EXPECT_EQ(!lookup.is_new, c.admitted) << "idle " << c.idle;
    if (c.admitted) {
      EXPECT_EQ(lookup.session.id, session.id);
      // A lookup moves the last-use time, in the returned session and in the file, but never the
      // start.
      EXPECT_EQ(lookup.session.start, kT0);
      EXPECT_EQ(lookup.session.last, now_);
      EXPECT_NE(ReadAll(RecordPath(session.id))
                    .find("Last=" + FormatRecordTime(now_)),
                std::string::npos);
    } else {
      // An expired identifier is not used again: the caller gets a different one and the old
      // record is deleted.
      EXPECT_NE(lookup.session.id, session.id);
      EXPECT_FALSE(std::filesystem::exists(RecordPath(session.id)))
          << "idle " << c.idle;
      // The session begun instead is not written by Open.
      EXPECT_FALSE(std::filesystem::exists(RecordPath(lookup.session.id)));
    }
  }
}

TEST_F(SessionStoreTest, EachAdmittedLookupStartsTheTimeoutAnew) {
  const Session session = Begin();
  for (int step = 1; step <= 4; ++step) {
    // Lookups fall at 14, 28, 42 and 56 minutes. Each is 14 minutes after the last, so all are
    // admitted although the session soon is older than 15 minutes.
    now_ = kT0 + step * 14 * kMinute;
    EXPECT_FALSE(store_.Open(session.id).is_new) << "after " << step * 14;
  }
  // Now 16 minutes have passed since the lookup at 56, one more than allowed.
  now_ += 16 * kMinute;
  EXPECT_TRUE(store_.Open(session.id).is_new);
}

// A lookup costs one read; the record is rewritten only when its text
// changes, and its times are whole seconds. A record whose file time was
// set back shows whether it was written again.
TEST_F(SessionStoreTest, RecordIsRewrittenOnlyWhenItsTextChanges) {
  const Session session = Begin();
  // A year back, so a write made during the test cannot produce the same file time.
  const auto long_ago = std::filesystem::file_time_type::clock::now() -
                        std::chrono::hours(24 * 365);
  const auto rewritten = [&] {
    return std::filesystem::last_write_time(RecordPath(session.id)) != long_ago;
  };
  const auto look_up = [&] {
    // Set back before each lookup, so rewritten() tells about the latest one and not an earlier
    // write.
    std::filesystem::last_write_time(RecordPath(session.id), long_ago);
    EXPECT_FALSE(store_.Open(session.id).is_new);
  };

  look_up();  // the second of the login
  EXPECT_FALSE(rewritten());
  for (int i = 0; i < 3; ++i) look_up();
  EXPECT_FALSE(rewritten());
  // One second is the smallest step that changes the Last line, and so the smallest that causes a
  // write.
  now_ += 1;
  look_up();
  EXPECT_TRUE(rewritten());
  look_up();
  EXPECT_FALSE(rewritten());

  // The same fields written differently are rewritten into the store's form.
  const std::string text = ReadAll(RecordPath(session.id));
  // The added line changes no field, yet the file no longer equals what the store would write, so
  // the lookup replaces it.
  WriteAll(RecordPath(session.id), "; a note\r\n" + text);
  look_up();
  EXPECT_TRUE(rewritten());
  // The clock has not moved since text was read, so the rewritten record must match it byte for
  // byte.
  EXPECT_EQ(ReadAll(RecordPath(session.id)), text);

  // Renew writes nothing within the second the session was last set.
  std::filesystem::last_write_time(RecordPath(session.id), long_ago);
  Session found = store_.Open(session.id).session;
  store_.Renew(found);
  EXPECT_FALSE(rewritten());
  // Renew does not apply the idle rule. The session was admitted before the 20 minutes began, so
  // its record is written with the new time, and the lookup that follows finds it fresh.
  now_ += 20 * kMinute;  // longer than the timeout, as a long upload takes
  store_.Renew(found);
  EXPECT_TRUE(rewritten());
  EXPECT_NE(
      ReadAll(RecordPath(session.id)).find("Last=" + FormatRecordTime(now_)),
      std::string::npos);
  EXPECT_FALSE(store_.Open(session.id).is_new);
}

TEST_F(SessionStoreTest, LowerCaseCookieFindsTheIssuedRecord) {
  const Session session = Begin();
  // Where file names are case-sensitive, the lower-case text names no file, so the store has to
  // bring it to the issued form first. The returned id must be the upper-case one.
  std::string lower = session.id;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  const SessionLookup lookup = store_.Open(lower);
  EXPECT_FALSE(lookup.is_new);
  EXPECT_EQ(lookup.session.id, session.id);
}

TEST_F(SessionStoreTest, DamagedRecordsExpireAndAreDeleted) {
  const std::string head =
      "[Session]\r\nStart=" + FormatRecordTime(kT0) + "\r\n";
  const std::string last = "Last=" + FormatRecordTime(kT0) + "\r\n";
  // The "LF line ends" row also lacks Start and is still admitted: Last and Timeout decide. Its
  // substr cuts the two bytes of "\r\n" before adding a plain "\n".
  const struct {
    const char* what;
    std::string text;
    bool admitted;
  } cases[] = {
      {"intact", head + "Timeout=15\r\n" + last, true},
      {"LF line ends",
       "[Session]\nTimeout=15\n" + last.substr(0, last.size() - 2) + "\n",
       true},
      {"no Last", head + "Timeout=15\r\n", false},
      {"garbled Last", head + "Timeout=15\r\nLast=yesterday\r\n", false},
      {"empty Last", head + "Timeout=15\r\nLast=\r\n", false},
      {"no Timeout", head + last, false},  // counts as 0 minutes
      {"garbled Timeout", head + "Timeout=15x\r\n" + last, false},
      {"Last in another section",
       "[Other]\r\n" + last + "[Session]\r\nTimeout=15\r\n", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    const std::string id = NewSessionIdentifier();
    // The records are written past the store, so the folder has to exist first; an existing one is
    // left as it is.
    std::filesystem::create_directories(SessionFolder());
    WriteAll(RecordPath(id), c.text);
    // One minute idle is within a timeout of 15 but beyond one of 0, so a missing Timeout shows up
    // as expiry.
    now_ = kT0 + kMinute;
    const SessionLookup lookup = store_.Open(id);
    EXPECT_EQ(!lookup.is_new, c.admitted) << c.what;
    EXPECT_EQ(std::filesystem::exists(RecordPath(id)), c.admitted) << c.what;
  }
}

TEST_F(SessionStoreTest, NoTimeoutAdmitsOnlyWithinTheSameSecond) {
  const std::string id = NewSessionIdentifier();
  std::filesystem::create_directories(SessionFolder());
  // With no Timeout line the limit is 0 minutes. Idle time here is 0 seconds, which does not
  // exceed it; the damaged-record test covers the same gap after 60 seconds.
  WriteAll(RecordPath(id),
           "[Session]\r\nLast=" + FormatRecordTime(kT0) + "\r\n");
  now_ = kT0;
  EXPECT_FALSE(store_.Open(id).is_new);
}

TEST_F(SessionStoreTest, UnknownOrForeignCookiesTouchNoFile) {
  // A file beside the temporary folder that a path-piece cookie could name.
  const std::filesystem::path outside = temp_.path() / "victim";
  // Seen from the sessions folder, "../victim" names exactly this file, so using the cookie as a
  // path unchecked would reach it.
  WriteAll(outside, "keep");
  Begin();  // the sessions folder exists
  // The freshly made identifier has a valid form but no record, so it covers the unknown session
  // as opposed to the malformed cookie.
  for (const std::string& cookie :
       {std::string("../victim"), std::string("..\\victim"),
        std::string("C:\\victim"), NewSessionIdentifier(), std::string()}) {
    const SessionLookup lookup = store_.Open(cookie);
    EXPECT_TRUE(lookup.is_new) << cookie;
  }
  EXPECT_EQ(ReadAll(outside), "keep");
  EXPECT_EQ(temp_.Files().size(), 2u);  // the victim and the one session
}

TEST_F(SessionStoreTest, RecordThatCannotBeCreatedFailsAfterRetries) {
  const std::string id = NewSessionIdentifier();
  // A non-empty folder in the record's place: no file can be put there.
  std::filesystem::create_directories(RecordPath(id) / "blocker");
  // Six attempts have five pauses between them, 5 x 20 ms, hence the lower bound of 100 ms. A
  // steady clock is not disturbed when the system time is set.
  const auto began = std::chrono::steady_clock::now();
  int pauses_announced = 0;
  EXPECT_THROW(
      store_.Save(Session{id, kT0, 15, kT0}, [&] { ++pauses_announced; }),
      std::runtime_error);
  // Six attempts with 20 ms between them, announced once before the first
  // pause so that the caller can leave a thread other connections need.
  EXPECT_GE(std::chrono::steady_clock::now() - began,
            std::chrono::milliseconds(100));
  EXPECT_EQ(pauses_announced, 1);
  EXPECT_EQ(temp_.Files(), std::vector<std::string>{});  // no scratch left
  // The same for a lookup whose record cannot be opened.
  pauses_announced = 0;
  // A record that exists but cannot be opened is an error, not an unknown session: Open throws
  // instead of quietly beginning a new one.
  EXPECT_THROW(store_.Open(id, [&] { ++pauses_announced; }),
               std::runtime_error);
  EXPECT_EQ(pauses_announced, 1);
}

TEST_F(SessionStoreTest, HealthyRecordsAnnounceNoPause) {
  int pauses_announced = 0;
  const auto count = [&] { ++pauses_announced; };
  SessionLookup lookup = store_.Open("", count);
  store_.Save(lookup.session, count);
  // Moving the clock changes the Last line, so the lookup and the renewal below really write and
  // do not skip the file.
  now_ += 5;
  lookup = store_.Open(lookup.session.id, count);  // read and rewritten
  EXPECT_FALSE(lookup.is_new);
  now_ += 5;
  store_.Renew(lookup.session, count);
  EXPECT_EQ(pauses_announced, 0);
}

TEST_F(SessionStoreTest, ConcurrentRenewalsNeverSeeHalfARecord) {
  const Session session = Begin();
  // Atomic because eight threads may add to it. They share now_ as well, which needs no lock
  // because nothing assigns it while they run.
  std::atomic<int> expired{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (store_.Open(session.id).is_new) ++expired;
      }
    });
  }
  // All 1600 lookups have to end before the counter and folder are checked, and before session,
  // which the threads use by reference, goes away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(expired.load(), 0);
  EXPECT_EQ(temp_.Files(), std::vector<std::string>{"sessions/" + session.id});
}

TEST(SessionFolderTest, FallsBackToTheTemporaryFolderItself) {
  TempFolder temp;
  // A file where the sessions folder should be.
  WriteAll(temp.path() / "sessions", "");
  // The name is taken by a file, so no folder can be made there. The store then puts its records
  // directly in the folder it was given.
  SessionStore store(temp.WithSeparator(), [] { return kT0; });
  EXPECT_EQ(store.folder(), temp.WithSeparator());
  const SessionLookup lookup = store.Open("");
  store.Save(lookup.session);
  EXPECT_TRUE(std::filesystem::exists(temp.path() / lookup.session.id));
  // Reading must use the same fallback folder as writing, or a saved session would be lost at the
  // next lookup.
  EXPECT_FALSE(store.Open(lookup.session.id).is_new);
}

TEST(SessionCookieTest, SendSessionCookieSetsOrReplacesOneCookie) {
  http::Response response;
  SendSessionCookie(Session{"A", 0, 15, 0}, response);
  // The second call replaces the value instead of adding a cookie; two with one name would leave
  // it to the browser which session counts.
  SendSessionCookie(Session{"B", 0, 15, 0}, response);
  ASSERT_EQ(response.cookies.size(), 1u);
  EXPECT_EQ(response.cookies[0].name, kSessionCookieName);
  EXPECT_EQ(response.cookies[0].value, "B");
  // With neither Expires nor Max-Age, how long the cookie lives is left to the browser, while the
  // idle rule is kept in the record.
  EXPECT_EQ(response.cookies[0].attributes, "; HttpOnly; SameSite=Lax");
}

}  // namespace
}  // namespace ferrova::auth
