/*
 * Holds the online database's address and the account obtained from it, and keeps both in
 * account.json. openAccount loads the file and lets an environment variable override the stored
 * address; exchange then trades a Discord token for a credential and role. Both are tied to the
 * address that issued them, and the getters withhold them while another address is in force. The
 * stored state and a generation counter share one mutex: setBase and discard raise the counter,
 * and exchange drops a reply whose generation has passed.
 */
#include "accounts/account.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts/fetch.h"
#include "core/datadir.h"
#include "core/log.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

constexpr size_t kMaxExchangeReply = 64 << 10;
// The credential travels in a request header: printable ASCII only, bounded.
constexpr size_t kMaxCredential = 4096;

// The unsigned type matters: with a signed char, bytes from 0x80 up would be negative. Space
// counts as not printable, and an empty string passes, so an account file without a credential
// still loads.
bool printable(const std::string& s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

}  // namespace

// Blank input succeeds with an empty out, meaning no address is set; on false, out is untouched.
// Trailing slashes go because exchange appends a path starting with a slash and issuers are
// compared as exact text.
bool cleanBase(const std::string& in, std::string& out) {
  size_t a = in.find_first_not_of(" \t\r\n");
  // For two blanks, "ab" and a newline, a is 2 and the last kept index is 3, so the length is 3 -
  // 2 + 1 = 2.
  std::string s = a == std::string::npos ? std::string() : in.substr(a, in.find_last_not_of(" \t\r\n") - a + 1);
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.empty()) {
    out.clear();
    return true;
  }
  std::string origin, rest;
  if (!splitURL(s, origin, rest)) return false;
  if (s.find_first_of("?#") != std::string::npos || !printable(s)) return false;
  out = s;
  return true;
}

std::string encodeAccountFile(const AccountFile& f) {
  OJson j = OJson::object();
  if (!f.base.empty()) j["base"] = f.base;
  if (!f.credential.empty()) j["credential"] = f.credential;
  if (!f.role.empty()) j["role"] = f.role;
  if (!f.issuer.empty()) j["issuer"] = f.issuer;
  return encodeJSON(j, 2);
}

// Parses into a local copy and assigns f last, so a file refused at any check leaves the caller's
// value as it was.
bool decodeAccountFile(const std::string& text, AccountFile& f) {
  Json j;
  if (!decodeFirstJSON(text, j) || !j.is_object()) return false;
  AccountFile out;
  if (!stringMember(j, "base", out.base) || !stringMember(j, "credential", out.credential) ||
      !stringMember(j, "role", out.role) || !stringMember(j, "issuer", out.issuer))
    return false;
  std::string clean;
  if (!cleanBase(out.base, clean)) return false;
  out.base = clean;
  if (out.credential.size() > kMaxCredential || !printable(out.credential)) return false;
  f = out;
  return true;
}

std::shared_ptr<Account> Account::openAccount(const std::string& dir) {
  std::shared_ptr<Account> a(new Account(dir));
  std::ifstream in(toPath(dir) / "account.json", std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    if (!decodeAccountFile(ss.str(), a->f_)) logLine("account.json ist beschädigt; starte ohne Konto");
  }
  const std::string env = platform::getEnv("VESK_ONLINE_URL");
  if (!env.empty()) {
    std::string clean;
    // A variable holding just whitespace passes cleanBase with an empty result, hence the second
    // test.
    if (cleanBase(env, clean) && !clean.empty()) {
      a->envBase_ = clean;
    } else {
      logLine("VESK_ONLINE_URL ignoriert: keine http- oder https-Adresse");
    }
  }
  return a;
}

std::string Account::base() const {
  // Read without the lock: openAccount sets envBase_ before it hands the object out.
  if (!envBase_.empty()) return envBase_;
  std::lock_guard lock(mu_);
  return f_.base;
}

std::string Account::credential() const {
  // base() may take mu_ itself, so it has to run before the lock below.
  const std::string b = base();
  std::lock_guard lock(mu_);
  // After a change of address the credential stays stored but is withheld; switching back to the
  // issuer's address makes it available again.
  return !b.empty() && f_.issuer == b ? f_.credential : std::string();
}

std::string Account::role() const {
  const std::string b = base();
  std::lock_guard lock(mu_);
  return !b.empty() && f_.issuer == b && !f_.credential.empty() ? f_.role : std::string();
}

// status is 400 for a refused address, 500 for a failed save and 0 on success, including an
// unchanged address, which writes nothing. While envBase_ is set, the new address is stored but
// base() keeps returning the override.
std::string Account::setBase(const std::string& raw, int& status) {
  std::string clean;
  status = 400;
  if (!cleanBase(raw, clean))
    return "Die Adresse muss mit http:// oder https:// beginnen und darf weder Zugangsdaten noch ? oder # enthalten.";
  std::lock_guard lock(mu_);
  if (clean != f_.base) {
    const std::string before = f_.base;
    f_.base = clean;
    if (std::string err = save(); !err.empty()) {
      // Undone, so what the page shows is what the next start reads.
      f_.base = before;
      status = 500;
      return "Die Einstellung konnte nicht gespeichert werden: " + err;
    }
    ++gen_;  // an exchange with the old address must not land here
  }
  status = 0;
  return {};
}

// Each failure leaves got empty, and that is stored too, so a failed exchange also clears an
// earlier account.
void Account::exchange(const std::string& discordToken) {
  const std::string b = base();
  uint64_t gen;
  {
    std::lock_guard lock(mu_);
    // The lock ends with this block, so other calls are not held up during the request.
    gen = gen_;
  }
  AccountFile got;
  if (b.empty()) {
    logLine("Online-Datenbank nicht eingerichtet: kein Konto abgerufen");
  } else {
    FetchRequest r;
    r.method = "POST";
    r.url = b + "/api/v1/auth/discord";
    r.contentType = "application/json";
    r.body = encodeJSON(Json{{"accessToken", discordToken}});
    r.headers.emplace_back("User-Agent", "VESK-Studio/1.0");
    r.timeout = std::chrono::seconds(kExchangeSeconds);
    r.maxBytes = kMaxExchangeReply;
    FetchReply rep = fetchURL(r);
    Json j;
    std::string token, role;
    if (!rep.error.empty()) {
      logLine("Konto nicht abgerufen: Online-Datenbank nicht erreichbar (" + rep.error + ")");
    } else if (rep.status != 200) {
      logLine("Konto nicht abgerufen: Online-Datenbank antwortet mit " + std::to_string(rep.status));
    } else if (!decodeFirstJSON(rep.body, j) || !j.is_object() || !stringMember(j, "token", token) ||
               !stringMember(j, "role", role) || token.empty() || token.size() > kMaxCredential ||
               !printable(token) || role.size() > 64 || !printable(role)) {
      logLine("Konto nicht abgerufen: unerwartete Antwort der Online-Datenbank");
    } else {
      got.credential = token;
      got.role = role;
      // The address that was asked, which need not be the current one by now.
      got.issuer = b;
      logLine("Konto der Online-Datenbank erhalten, Rolle " + (role.empty() ? std::string("(keine)") : role));
    }
  }
  std::lock_guard lock(mu_);
  if (gen != gen_) return;  // signed out or readdressed meanwhile: keep what that left
  f_.credential = got.credential;
  f_.role = got.role;
  f_.issuer = got.issuer;
  // The sign-in itself stands; without the file the next start asks for a new one.
  if (std::string err = save(); !err.empty()) logLine("account.json nicht schreibbar: " + err);
}

void Account::discard() {
  std::lock_guard lock(mu_);
  // Raised before the save, so a running exchange cannot bring the credential back even if writing
  // fails.
  ++gen_;
  f_.credential.clear();
  f_.role.clear();
  f_.issuer.clear();
  if (std::string err = save(); !err.empty()) {
    // The credential must not outlive the sign-out on disk. A full disk
    // refuses a new file but takes a shorter content in place.
    const std::string path = pathText(toPath(dir_) / "account.json");
    const std::string text = encodeAccountFile(f_);
    std::string again = writeFileWhole(path, text.data(), text.size());
    logLine("account.json nicht ersetzbar (" + err + ")" +
            (again.empty() ? std::string(", an Ort und Stelle überschrieben") : ", auch nicht überschreibbar: " + again));
  }
}

// Ignores the issuer, so it also reports an account that credential() withholds.
bool Account::holdsCredential() const {
  std::lock_guard lock(mu_);
  return !f_.credential.empty() || !f_.role.empty();
}

Json Account::info() const {
  const std::string b = base();
  std::lock_guard lock(mu_);
  bool held = !b.empty() && f_.issuer == b && !f_.credential.empty();
  return Json{{"base", b}, {"fromEnv", !envBase_.empty()}, {"hasCredential", held}, {"role", held ? f_.role : ""}};
}

// Writes f_ as it stands, so callers hold mu_ and change f_ first.
std::string Account::save() {
  // The temporary file is new and owner-only from its creation.
  const std::string path = pathText(toPath(dir_) / "account.json");
  std::string err;
  if (!writeFileReplace(path, encodeAccountFile(f_), 0600, &err)) return err;
  std::error_code ec;
  fs::permissions(toPath(path), fs::perms::owner_read | fs::perms::owner_write, ec);
  return {};
}

}  // namespace vesk
