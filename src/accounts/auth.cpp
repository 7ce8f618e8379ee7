#include "accounts/auth.h"

#include <openssl/rand.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts/fetch.h"
#include "core/datadir.h"
#include "core/log.h"
#include "formats/picture.h"
#include "platform/platform.h"
#include "platform/fspath.h"

#ifndef VESK_DISCORD_CLIENT_ID
// Used while the record holds no client ID; setConfig() stores one that takes precedence.
#define VESK_DISCORD_CLIENT_ID "1198327412035911680"
#endif

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

constexpr const char* kAuthorize = "https://discord.com/oauth2/authorize";
constexpr const char* kNotSaved = "Die Anmeldedaten konnten nicht gespeichert werden: ";
constexpr const char* kAPIBase = "https://discord.com/api";
constexpr const char* kCDNBase = "https://cdn.discordapp.com";
constexpr size_t kMaxUserReply = 1 << 20;
constexpr size_t kMaxAvatar = 4 << 20;
// Discord hands out avatars of up to 4096 pixels a side (256 are asked for).
// A picture declaring more, or a GIF with a frame larger than that, would cost
// the page's decoder gigabytes: it is not kept.
constexpr int kMaxAvatarSide = 4096;
// Anything shorter cannot be an image; Discord sends such bodies for errors.
constexpr size_t kMinAvatar = 16;

// Leaves out untouched when the file cannot be opened. An empty file counts as read and gives
// empty text.
bool readFile(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return !in.bad();
}

// Two digits per byte, high half first: 0xaf gives "af", and 16 bytes give 32 characters. Throws
// when the random source fails, so a predictable state is never handed out.
std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(bytes)) != 1)
    throw std::runtime_error("Zufallsquelle nicht verfügbar");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace

const char* defaultClientID() { return VESK_DISCORD_CLIENT_ID; }

std::string discordTestBase(const std::string& value) {
  std::string origin, rest;
  if (value.rfind("http://", 0) != 0 || !splitURL(value, origin, rest)) return {};
  std::string host = origin.substr(7);
  std::string name = host;
  if (!host.empty() && host[0] == '[') {
    // Brackets are handled before the port because an IPv6 address contains colons itself:
    // "[::1]:8080" gives "[::1]". Without a "]", npos + 1 wraps to 0, the name becomes empty and
    // is refused below.
    name = host.substr(0, host.find(']') + 1);
  } else if (size_t colon = host.find(':'); colon != std::string::npos) {
    name = host.substr(0, colon);
  }
  if (name != "127.0.0.1" && name != "localhost" && name != "[::1]") return {};
  // Paths such as "/users/@me" are appended to the base, so it must not end in a query. A fragment
  // was already cut off by splitURL().
  if (rest.find('?') != std::string::npos) return {};
  std::string base = origin + (rest == "/" ? "" : rest);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Judges nothing about the reply: callers check both error and status. The token goes into the
// header as given, so it must have passed validAccessToken() first.
FetchReply discordGet(const std::string& token, const std::string& url, size_t maxBytes) {
  FetchRequest r;
  r.url = url;
  r.timeout = std::chrono::seconds(12);
  r.maxBytes = maxBytes;
  r.headers.emplace_back("User-Agent", "VESK-Studio/1.0");
  if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
  return fetchURL(r);
}

// The ID 4194304 is 1 << 22 and gives 1; 25165824 is six times that and wraps round to 0.
int defaultAvatarIndex(const std::string& id) {
  uint64_t n = 0;
  bool ok = !id.empty() && id.size() <= 20;
  for (char c : id) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    uint64_t d = uint64_t(c - '0');
    // Tests for overflow before multiplying. With n = 1844674407370955161 the digit 5 just fits,
    // reaching UINT64_MAX, while 6 lowers the limit to ...160 and is refused.
    if (n > (UINT64_MAX - d) / 10) {
      ok = false;
      break;
    }
    n = n * 10 + d;
  }
  // The loop may have stopped half-way: for "12x" n is still 12 here.
  if (!ok) n = 0;
  return int((n >> 22) % 6);
}

bool validAccessToken(const std::string& token) {
  if (token.empty() || token.size() > kMaxAccessToken) return false;
  for (unsigned char c : token)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

// A signed-out record can still carry clientId and stamp, since logout() resets neither.
std::string encodeAuthFile(const AuthFile& f) {
  OJson j = OJson::object();
  if (!f.clientId.empty()) j["clientId"] = f.clientId;
  if (f.user) j["user"] = OJson{{"id", f.user->id}, {"name", f.user->name}};
  if (f.skipped) j["skipped"] = true;
  if (f.stamp != 0) j["stamp"] = f.stamp;
  return encodeJSON(j, 2);
}

// null counts as absent for user, skipped and stamp, but a wrong type in one key rejects the whole
// text. f is assigned only at the end, so after a failure openAuth() still has the defaults, not a
// half-read record.
bool decodeAuthFile(const std::string& text, AuthFile& f) {
  Json j;
  if (!decodeFirstJSON(text, j) || !j.is_object()) return false;
  AuthFile out;
  if (!stringMember(j, "clientId", out.clientId)) return false;
  if (auto it = j.find("user"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return false;
    AuthUser u;
    if (!stringMember(*it, "id", u.id) || !stringMember(*it, "name", u.name)) return false;
    // A user without an ID cannot own a document folder: count as signed out.
    if (!u.id.empty()) out.user = u;
  }
  if (auto it = j.find("skipped"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return false;
    out.skipped = it->get<bool>();
  }
  if (auto it = j.find("stamp"); it != j.end() && !it->is_null()) {
    // A fraction such as 1.5 is refused rather than rounded.
    if (!it->is_number_integer()) return false;
    out.stamp = it->get<int64_t>();
  }
  f = out;
  return true;
}

std::shared_ptr<Auth> Auth::openAuth(const std::string& dir) {
  std::shared_ptr<Auth> a(new Auth(dir));
  std::string text;
  if (readFile(toPath(dir) / "auth.json", text) && !decodeAuthFile(text, a->f_))
    logLine("auth.json ist beschädigt; starte abgemeldet");
  a->apiBase_ = kAPIBase;
  a->cdnBase_ = kCDNBase;
  const std::string test = platform::getEnv("VESK_DISCORD_TEST");
  if (!test.empty()) {
    std::string base = discordTestBase(test);
    if (base.empty()) {
      logLine("VESK_DISCORD_TEST ignoriert: nur eine http-Adresse auf 127.0.0.1 ist erlaubt");
    } else {
      a->apiBase_ = base;
      a->cdnBase_ = base;
      logLine("Discord-Testserver: " + base);
    }
  }
  return a;
}

std::string Auth::clientID() const {
  std::lock_guard lock(mu_);
  return f_.clientId.empty() ? defaultClientID() : f_.clientId;
}

// Built on each call because the port is 0 until the server is bound. It takes no lock, so me()
// and start() can call it while holding mu_.
std::string Auth::redirect() const { return "http://127.0.0.1:" + std::to_string(port.load()) + "/auth/callback"; }

std::string Auth::userID() const {
  std::lock_guard lock(mu_);
  return f_.user ? f_.user->id : std::string();
}

AuthFile Auth::file() const {
  std::lock_guard lock(mu_);
  return f_;
}

Json Auth::me() const {
  std::lock_guard lock(mu_);
  Json j = Json::object();
  j["loggedIn"] = f_.user.has_value();
  j["skipped"] = f_.skipped;
  j["configured"] = true;
  // Repeats the fallback of clientID() instead of calling it, which would lock mu_ a second time
  // and deadlock.
  j["clientId"] = f_.clientId.empty() ? defaultClientID() : f_.clientId;
  j["redirect"] = redirect();
  j["fixedId"] = true;
  if (f_.user) {
    j["user"] = Json{{"id", f_.user->id}, {"name", f_.user->name}};
    // The stamp changes with a new sign-in, so the browser does not show the earlier picture from
    // its cache.
    j["avatar"] = "/api/auth/avatar?v=" + std::to_string(f_.stamp);
  }
  return j;
}

AuthResult Auth::setConfig(const std::string& raw) {
  size_t a = raw.find_first_not_of(" \t\r\n\f\v");
  size_t b = raw.find_last_not_of(" \t\r\n\f\v");
  std::string id = a == std::string::npos ? std::string() : raw.substr(a, b - a + 1);
  bool ok = id.size() >= 15 && id.size() <= 22 && id.find_first_not_of("0123456789") == std::string::npos;
  if (!ok) return {400, "Die Client-ID besteht nur aus Ziffern (15 bis 22 Stellen).", {}};
  std::lock_guard lock(mu_);
  const std::string before = f_.clientId;
  f_.clientId = id;
  if (std::string err = save(); !err.empty()) {
    f_.clientId = before;
    return {500, kNotSaved + err, {}};
  }
  return {200, "", Json{{"ok", true}}};
}

Json Auth::start() {
  // Fetched before the lock because clientID() takes mu_ itself.
  const std::string client = clientID();
  std::lock_guard lock(mu_);
  const std::string state = randomHex(16);
  const auto now = now_();
  // token() erases only the state it is given, so attempts abandoned in the browser would pile up
  // without this sweep.
  std::erase_if(states_, [&](const auto& kv) { return now - kv.second > kStateLifetime; });
  states_[state] = now;
  // Keys in alphabetical order, as a form encoder writes them.
  std::string query = "client_id=" + formEscape(client) + "&redirect_uri=" + formEscape(redirect()) +
                      "&response_type=token&scope=identify&state=" + formEscape(state);
  return Json{{"url", std::string(kAuthorize) + "?" + query}};
}

AuthResult Auth::token(const std::string& accessToken, const std::string& state) {
  {
    std::lock_guard lock(mu_);
    auto it = states_.find(state);
    bool fresh = it != states_.end() && now_() - it->second <= kStateLifetime;
    // Each state token is good for one attempt, whatever its outcome.
    if (it != states_.end()) states_.erase(it);
    if (!fresh) return {400, "Die Anmeldung ist abgelaufen. Bitte noch einmal versuchen.", {}};
  }
  // Nothing leaves the machine with a token that cannot be a Discord token:
  // it would go into a request header.
  if (!validAccessToken(accessToken)) return {400, "Kein Zugriffstoken erhalten.", {}};

  FetchReply r = discordGet(accessToken, apiBase_ + "/users/@me", kMaxUserReply);
  if (!r.error.empty()) return {502, "Discord ist nicht erreichbar: " + r.error, {}};
  if (r.status != 200)
    return {502, "Discord hat die Anmeldung abgelehnt (" + std::to_string(r.status) + ").", {}};
  Json j;
  AuthUser u;
  std::string username, global;
  bool ok = decodeFirstJSON(r.body, j) && j.is_object() && stringMember(j, "id", u.id) &&
            stringMember(j, "username", username) && stringMember(j, "global_name", global) &&
            stringMember(j, "avatar", u.avatar) && !u.id.empty();
  if (!ok) return {502, "Unerwartete Antwort von Discord.", {}};
  u.name = global.empty() ? username : global;

  std::string avatar = fetchAvatar(u.id, u.avatar);
  {
    std::lock_guard lock(mu_);
    const AuthFile before = f_;
    f_.user = u;
    f_.skipped = false;
    f_.stamp = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    // A sign-in that cannot be kept is none: the state stays as it was and
    // no credential is asked for.
    if (std::string err = save(); !err.empty()) {
      f_ = before;
      return {500, kNotSaved + err, {}};
    }
    const fs::path img = toPath(dir_) / "avatar.img";
    if (!avatar.empty()) {
      if (!writeFileReplace(pathText(img), avatar, 0644)) logLine("avatar.img nicht schreibbar");
    } else {
      std::error_code ec;
      fs::remove(img, ec);
    }
  }
  logLine("Angemeldet mit Discord: Benutzer " + u.id);
  if (onLogin) onLogin(accessToken);
  return {200, "", Json{{"ok", true}, {"name", u.name}}};
}

std::string Auth::reach() const {
  // Discord's gateway address needs no token and answers small; with a test
  // server in its place any reply will do.
  FetchRequest r;
  r.url = apiBase_ + "/gateway";
  r.timeout = kReachTimeout;
  r.maxBytes = 4096;
  r.headers.emplace_back("User-Agent", "VESK-Studio/1.0");
  return fetchURL(r).error;
}

std::string Auth::fetchAvatar(const std::string& id, const std::string& hash) const {
  std::string url = hash.empty()
                        ? cdnBase_ + "/embed/avatars/" + std::to_string(defaultAvatarIndex(id)) + ".png"
                        : cdnBase_ + "/avatars/" + pathEscape(id) + "/" + pathEscape(hash) + ".png?size=256";
  FetchReply r = discordGet("", url, kMaxAvatar);
  if (!r.error.empty() || r.status != 200 || r.body.size() < kMinAvatar) return {};
  if (!pictureFits(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size(), kMaxAvatarSide)) return {};
  return r.body;
}

bool Auth::avatarBytes(std::string& out) const { return readFile(toPath(dir_) / "avatar.img", out); }

AuthResult Auth::skip() {
  std::lock_guard lock(mu_);
  const bool before = f_.skipped;
  f_.skipped = true;
  if (std::string err = save(); !err.empty()) {
    f_.skipped = before;
    return {500, kNotSaved + err, {}};
  }
  return {200, "", Json{{"ok", true}}};
}

AuthResult Auth::logout() {
  std::string err;
  {
    std::lock_guard lock(mu_);
    f_.user.reset();
    f_.skipped = false;
    err = save();
  }
  // Signed out whatever the file says: the credential is discarded and the
  // avatar goes; a failed save is still answered, since a restart would read
  // the old sign-in.
  std::error_code ec;
  fs::remove(toPath(dir_) / "avatar.img", ec);
  if (onLogout) onLogout();
  if (!err.empty()) return {500, kNotSaved + err, {}};
  return {200, "", Json{{"ok", true}}};
}

std::string Auth::save() {
  // The temporary file is new and owner-only from its creation.
  const std::string path = pathText(toPath(dir_) / "auth.json");
  std::string err;
  if (!writeFileReplace(path, encodeAuthFile(f_), 0600, &err)) {
    logLine("auth.json nicht schreibbar: " + err);
    return err;
  }
  std::error_code ec;
  fs::permissions(toPath(path), fs::perms::owner_read | fs::perms::owner_write, ec);
  return {};
}

}  // namespace vesk
