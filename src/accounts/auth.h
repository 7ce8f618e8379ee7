#pragma once
// Discord sign-in: the persisted sign-in record (auth.json), the pending
// sign-in attempts, the user request to Discord and the cached avatar.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

namespace vesk {

// The signed-in Discord user. avatar (Discord's avatar hash) lives in memory
// only; it is never written to auth.json.
struct AuthUser {
  std::string id;  // Discord user ID, decimal text
  std::string name;
  std::string avatar;
};

// The record kept in auth.json; every key is left out when empty, false or 0.
struct AuthFile {
  std::string clientId;  // empty: the built-in application ID
  std::optional<AuthUser> user;
  bool skipped = false;
  int64_t stamp = 0;  // Unix seconds of the last sign-in; cache-buster of the avatar
};

// The outcome of a route: status 200 with reply, or status and German error.
struct AuthResult {
  int status = 200;
  std::string error;
  Json reply;
};

// Longest access token accepted from the callback page.
constexpr size_t kMaxAccessToken = 512;
// How long the reachability check before a sign-in waits for Discord.
constexpr std::chrono::seconds kReachTimeout{6};
// Pending sign-in attempts expire after this long.
constexpr std::chrono::seconds kStateLifetime{900};

class Auth {
 public:
  using Clock = std::chrono::system_clock;

  // openAuth: loads auth.json from dir; a missing or damaged file gives the
  // defaults (not signed in, not skipped, built-in client ID). The Discord API
  // and CDN bases come from VESK_DISCORD_TEST when that names a loopback
  // address (see discordTestBase), else they are Discord's own.
  static std::shared_ptr<Auth> openAuth(const std::string& dir);

  // The port the HTTP server listens on; set by start-up once it is bound.
  std::atomic<int> port{0};

  // Hooks set once while the server is built, before it serves. onLogin gets
  // the Discord access token after a successful sign-in and runs before the
  // sign-in is answered; onLogout runs after sign-out. Both run without mu.
  std::function<void(const std::string&)> onLogin;
  std::function<void()> onLogout;

  std::string clientID() const;  // the stored client ID, else the built-in one
  std::string redirect() const;  // http://127.0.0.1:<port>/auth/callback
  std::string userID() const;    // "" when nobody is signed in
  AuthFile file() const;         // a copy of the record

  Json me() const;                                                    // GET /api/auth/me
  AuthResult setConfig(const std::string& clientId);                  // POST /api/auth/config
  Json start();                                                       // GET /api/auth/start
  // Whether Discord answers at all (any HTTP status counts), asked before the
  // page leaves for Discord's authorization page: "" when it does, else why
  // not. Sends no token; waits at most kReachTimeout. Runs without mu.
  std::string reach() const;                                          // GET /api/auth/check
  AuthResult token(const std::string& accessToken, const std::string& state);  // POST /api/auth/token
  bool avatarBytes(std::string& out) const;                           // contents of avatar.img
  // Both answer 500 when auth.json cannot be written: skip then changes
  // nothing, a sign-out stays in effect until the program ends.
  AuthResult skip();                                                  // POST /api/auth/skip
  AuthResult logout();                                                // POST /api/auth/logout

  const std::string& apiBase() const { return apiBase_; }
  const std::string& cdnBase() const { return cdnBase_; }

  // For tests of state expiry: replaces the clock (never set by the program).
  void setClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

 private:
  explicit Auth(std::string dir) : dir_(std::move(dir)) {}
  std::string save();  // with mu_ held; "" or the system's message (logged)
  // The avatar image for a user: the custom avatar when hash is set, else the
  // default avatar (id >> 22) % 6. Empty when not obtainable.
  std::string fetchAvatar(const std::string& id, const std::string& hash) const;

  mutable std::mutex mu_;  // guards f_ and states_
  std::string dir_;
  AuthFile f_;
  std::map<std::string, Clock::time_point> states_;
  std::string apiBase_;
  std::string cdnBase_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
};

// The built-in Discord application ID (a build setting).
const char* defaultClientID();

// VESK_DISCORD_TEST's value when it is an http address on the loopback
// interface (127.0.0.1, localhost, [::1]) without user info, with a trailing
// "/" removed; else "". Only a local test server may stand in for Discord:
// the access token goes wherever this points.
std::string discordTestBase(const std::string& value);

// GET url for Discord with a 12 s time-out, "User-Agent: VESK-Studio/1.0" and,
// when token is set, "Authorization: Bearer <token>".
struct FetchReply;
FetchReply discordGet(const std::string& token, const std::string& url, size_t maxBytes);

// The default avatar number of a user ID: (id >> 22) % 6, 0 for a non-number.
int defaultAvatarIndex(const std::string& id);

// Text of auth.json for a record: two-space indent, empty keys left out.
std::string encodeAuthFile(const AuthFile& f);

// Reads auth.json text; false when it does not parse as such a record.
bool decodeAuthFile(const std::string& text, AuthFile& f);

// An access token is usable when it is 1 to 512 printable ASCII characters
// (no blanks or control characters: it goes into a request header).
bool validAccessToken(const std::string& token);

}  // namespace vesk
