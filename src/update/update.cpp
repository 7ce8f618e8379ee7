/*
 * Looks up the newest release in a manifest, downloads the executable it names, verifies its
 * signature and swaps it in for the running program. Check stores a newer manifest in latest_, and
 * Apply works from that stored copy, so a check has to find something before an update can be
 * applied. download, verifySig and replaceExecutable then run in that order, and an error text
 * from one of them ends the update. mu_ guards the stored result and the busy flag but is not held
 * during network or file work; checkMu_ admits one check at a time.
 */
#include "update/update.h"


#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "core/outbound.h"
#include "core/text.h"
#include "platform/platform.h"
#include "update/sign.h"
#include "update/version.h"
#include "platform/fspath.h"

// Build settings (CMake cache variables VESK_UPDATE_DEFAULT_URL and VESK_UPDATE_PUBLIC_KEY).
#ifndef VESK_UPDATE_DEFAULT_URL
#define VESK_UPDATE_DEFAULT_URL ""
#endif
#ifndef VESK_UPDATE_PUBLIC_KEY
#define VESK_UPDATE_PUBLIC_KEY ""
#endif

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

constexpr size_t kManifestLimit = size_t(1) << 20;
// Hops count from 0, so five redirects mean at most six requests; a sixth redirect is reported as
// a failed download with its status code.
constexpr int kMaxRedirects = 5;

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(a, b - a + 1);
}


// Errors are dropped on purpose: callers clear leftovers that often do not exist.
void removeQuiet(const std::string& path) {
  std::error_code ec;
  fs::remove(toPath(path), ec);  // a file only: a folder someone put there is left alone unless empty
}

std::string writeReal(const std::string& path, std::string_view bytes) {
  {
    std::ofstream out(toPath(path), std::ios::binary | std::ios::trunc);
    if (!out) return "Datei lässt sich nicht anlegen: " + path;
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes the last buffered bytes, so a full disk may show up only here; the stream is
    // therefore tested once more after it.
    out.close();
    if (!out) return "Schreiben fehlgeschlagen: " + path;
  }
  std::error_code ec;
  // A newly created file has no execute permission on Linux, and the new version could not be
  // started without it.
  fs::permissions(toPath(path), fs::perms(0755), ec);
  if (ec) return ec.message();
  return {};
}

// Compares the file with bytes in 1 MiB pieces, so a 300 MiB download is not held twice.
std::string verifyReal(const std::string& path, std::string_view bytes) {
  std::ifstream in(toPath(path), std::ios::binary);
  if (!in) return "Datei lässt sich nicht lesen: " + path;
  std::string buf(size_t(1) << 20, '\0');
  size_t pos = 0;
  for (;;) {
    in.read(buf.data(), std::streamsize(buf.size()));
    size_t n = size_t(in.gcount());
    // The last, shorter piece sets the stream's fail bit but gcount still gives its length, so the
    // loop ends on a count of zero and not on the stream state. A read error ends it too and is
    // caught by the length comparison below.
    if (n == 0) break;
    if (pos + n > bytes.size() || bytes.compare(pos, n, std::string_view(buf.data(), n)) != 0)
      return "die geschriebene Datei weicht vom Download ab";
    pos += n;
  }
  if (pos != bytes.size()) return "die geschriebene Datei ist unvollständig";
  return {};
}

std::string renameReal(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(toPath(from), toPath(to), ec);
  return ec ? ec.message() : std::string();
}

}  // namespace

// Splits a version into numbers: "v1.12.3" gives 1, 12, 3. A piece that is not a plain number
// becomes 0, so "1.x.2" gives 1, 0, 2, and empty text gives a single 0.
std::vector<long long> verParts(const std::string& text) {
  std::string t = trim(text);
  if (!t.empty() && t[0] == 'v') t.erase(0, 1);
  std::vector<long long> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = t.find('.', start);
    std::string piece = t.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    long long v = 0;
    // Eighteen digits always fit into a long long, so stoll cannot throw.
    bool digits = !piece.empty() && piece.size() <= 18 &&
                  std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) v = std::stoll(piece);
    parts.push_back(v);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Compares numerically, part by part: "1.10" is newer than "1.9". Missing parts count as 0, so
// "1.2" and "1.2.0" are equal and neither is newer. Parts after the fourth are ignored.
bool newerVersion(const std::string& a, const std::string& b) {
  auto pa = verParts(a), pb = verParts(b);
  for (size_t i = 0; i < 4; ++i) {
    long long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

// Stricter than verParts, which quietly reads junk as 0. "v1.2" passes; "1..2", "1.", ".5" and
// "1.0-beta" do not.
bool isVersionText(const std::string& text) {
  std::string t = trim(text);
  if (!t.empty() && t[0] == 'v') t.erase(0, 1);
  if (t.empty() || t.front() == '.' || t.back() == '.') return false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '.') {
      // Reading one character ahead stays inside the text, because a trailing dot was refused
      // above.
      if (t[i + 1] == '.') return false;
    } else if (t[i] < '0' || t[i] > '9') {
      return false;
    }
  }
  return true;
}

// out is written only when the whole manifest is accepted. A missing or null field stays empty,
// while a field of another type than string rejects the manifest.
bool parseManifest(std::string_view text, Manifest& out) {
  Json j;
  if (!decodeFirstJSON(std::string(text), j) || !j.is_object()) return false;
  Manifest m;
  auto field = [&](const char* name, std::string& dst) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    dst = it->get<std::string>();
    return true;
  };
  if (!field("version", m.version) || !field("url", m.url) || !field("sig", m.sig) || !field("notes", m.notes))
    return false;
  // A missing signature is no error at this point; verifySig refuses it when the update is
  // applied.
  if (m.version.empty() || m.url.empty() || !isVersionText(m.version)) return false;
  out = std::move(m);
  return true;
}

std::string encodeManifest(const Manifest& m) {
  OJson j = OJson::object();
  j["version"] = m.version;
  j["url"] = m.url;
  j["sig"] = m.sig;
  // Empty notes are left out; parseManifest reads the missing field back as empty, so nothing is
  // lost.
  if (!m.notes.empty()) j["notes"] = m.notes;
  return encodeJSON(j, 2) + "\n";
}

bool parseUrl(const std::string& url, UrlParts& out) {
  size_t sep = url.find("://");
  if (sep == std::string::npos) return false;
  UrlParts u;
  u.scheme = lowerASCII(url.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https") return false;
  size_t authStart = sep + 3;
  size_t authEnd = url.find_first_of("/?#", authStart);
  std::string auth = url.substr(authStart, authEnd == std::string::npos ? std::string::npos : authEnd - authStart);
  // User information would make the text before "@" look like the host.
  if (auth.empty() || auth.find('@') != std::string::npos) return false;
  // Spaces, control characters and non-ASCII bytes have no place in a host. The backslash is
  // refused because some parsers read it as a slash and would see a different host.
  for (unsigned char c : auth)
    if (c <= ' ' || c == '\\' || c >= 0x7f) return false;
  u.port = u.scheme == "https" ? 443 : 80;
  std::string host = auth, portText;
  bool hasPort = false;
  if (auth[0] == '[') {  // an IPv6 literal
    size_t close = auth.find(']');
    if (close == std::string::npos) return false;
    // The brackets stay part of the host, so "[::1]:8080" gives host "[::1]" and port 8080. The
    // colons inside them must not be taken for the port separator.
    host = auth.substr(0, close + 1);
    std::string rest = auth.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    hasPort = !rest.empty();
    if (hasPort) portText = rest.substr(1);
  } else if (size_t colon = auth.find(':'); colon != std::string::npos) {
    host = auth.substr(0, colon);
    portText = auth.substr(colon + 1);
    hasPort = true;
  }
  if (hasPort) {
    // The five-digit limit keeps stoi within range; "99999" gets through here and fails the range
    // check below.
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    u.port = std::stoi(portText);
    if (u.port <= 0 || u.port > 65535) return false;
  }
  if (host.empty()) return false;
  u.host = lowerASCII(host);
  std::string path = authEnd == std::string::npos ? std::string("/") : url.substr(authEnd);
  // A fragment is for the client alone and is not sent to a server.
  if (size_t hash = path.find('#'); hash != std::string::npos) path.erase(hash);
  if (path.empty() || path[0] != '/') path = "/" + path;
  u.path = path;
  out = std::move(u);
  return true;
}

bool safeDownloadUrl(const std::string& url) {
  UrlParts u;
  if (!parseUrl(url, u)) return false;
  return u.scheme == "https" || (u.scheme == "http" && u.host == "127.0.0.1");
}

// The lengths are checked after decoding, since verifyBytes expects exactly 32 key bytes and 64
// signature bytes. Without a usable key every update is refused.
std::string verifySig(std::string_view bytes, const std::string& sigText, const std::string& publicKeyB64) {
  std::string key, sig;
  if (!base64Decode(publicKeyB64, key) || key.size() != 32) return "kein gültiger Update-Schlüssel eingebaut";
  if (!base64Decode(sigText, sig) || sig.size() != 64) return "Signatur fehlt oder ist ungültig";
  if (!verifyBytes(key, bytes, sig)) return "Signatur passt nicht, Update wird nicht installiert";
  return {};
}

SwapOps SwapOps::real() { return SwapOps{writeReal, verifyReal, renameReal}; }

// For "app.exe" the steps are: write "app.exe.new", move "app.exe" to "app.exe.old", move the new
// file to "app.exe", start it. Each failure undoes the steps before it as far as possible. After
// success the ".old" file remains, as it may still be running, and is left for cleanupOldVersions.
std::string replaceExecutable(const std::string& path, std::string_view bytes, const SwapOps& ops,
                              const std::function<std::string(const std::string&)>& start) {
  const std::string fresh = path + ".new";
  const std::string old = path + ".old";
  // The new version goes next to the old one and is read back before anything
  // is renamed, so a full disk or a bad write never touches the working program.
  if (std::string e = ops.write(fresh, bytes); !e.empty()) {
    removeQuiet(fresh);
    return "neue Version kann nicht geschrieben werden: " + e;
  }
  if (std::string e = ops.verify(fresh, bytes); !e.empty()) {
    removeQuiet(fresh);
    return "neue Version kann nicht geschrieben werden: " + e;
  }
  removeQuiet(old);
  // Windows cannot overwrite a running executable but can rename it, hence the
  // detour over ".old" instead of one rename over the old file.
  if (std::string e = ops.rename(path, old); !e.empty()) {
    removeQuiet(fresh);
    return "aktuelle Version lässt sich nicht ersetzen: " + e;
  }
  if (std::string e = ops.rename(fresh, path); !e.empty()) {
    // The caller gets the error of the failed swap; a failed way back is only logged, so it does
    // not hide the first cause.
    if (std::string r = ops.rename(old, path); !r.empty()) logLine("Update: alte Version nicht zurückgeholt: " + r);
    removeQuiet(fresh);
    return "Austausch fehlgeschlagen: " + e;
  }
  // Starting the new version is part of the swap. If it does not start, its file is removed to
  // free the name and the old program returns.
  if (std::string e = start(path); !e.empty()) {
    removeQuiet(path);
    if (std::string r = ops.rename(old, path); !r.empty()) logLine("Update: alte Version nicht zurückgeholt: " + r);
    return "Neustart fehlgeschlagen: " + e;
  }
  return {};
}

// Clears the two names replaceExecutable uses. A file still in use stays where it is without a
// message.
void cleanupOldVersions() {
  std::string self = platform::executablePath();
  if (self.empty()) return;
  removeQuiet(self + ".old");
  removeQuiet(self + ".new");
}

// The environment variable overrides the build setting. An empty value counts as unset, so it
// falls back to the built-in address.
std::string updateUrlSetting() {
  std::string env = platform::getEnv("VESK_UPDATE_URL");
  return env.empty() ? std::string(VESK_UPDATE_DEFAULT_URL) : env;
}

std::string builtinPublicKey() { return VESK_UPDATE_PUBLIC_KEY; }

Updater::Updater(std::string dir, std::string url, std::string publicKey)
    : dir_(std::move(dir)), url_(std::move(url)), publicKey_(std::move(publicKey)) {
  startNew = [](const std::string& path) { return platform::startDetached({path, "--restart"}); };
  exitFn = [] {
    logLine("Update installiert, beende");
    // _Exit runs no destructors or exit handlers, so threads still at work cannot meet objects
    // that are already destroyed.
    std::_Exit(0);
  };
}

Json Updater::Status() {
  std::lock_guard lock(mu_);
  Json j = Json::object();
  j["version"] = std::string(kVersion);
  j["configured"] = !url_.empty();
  j["error"] = lastErr_;
  j["available"] = latest_.has_value();
  if (latest_) {
    j["latest"] = latest_->version;
    j["notes"] = latest_->notes;
  }
  return j;
}

std::string Updater::Check() {
  // One check at a time. A check asked for while another runs waits for that
  // one and answers its outcome instead of starting a second.
  std::unique_lock run(checkMu_, std::try_to_lock);
  if (!run) {
    std::lock_guard wait(checkMu_);
    // Both paths take checkMu_ before mu_; the reverse order somewhere could deadlock.
    std::lock_guard lock(mu_);
    return url_.empty() ? "Updates sind nicht eingerichtet" : lastErr_;
  }
  std::string url;
  {
    std::lock_guard lock(mu_);
    url = url_;
  }
  if (url.empty()) return "Updates sind nicht eingerichtet";
  // The request runs without mu_, so the status route never waits for it.
  std::optional<Manifest> found;
  std::string err = fetchManifest(url, found);
  std::lock_guard lock(mu_);
  // A failed check leaves latest_ alone, so an update found earlier can still be applied.
  if (!err.empty()) {
    lastErr_ = err;
    return err;
  }
  checked_ = std::chrono::system_clock::now();
  lastErr_.clear();
  // When nothing newer was found this is empty and withdraws an earlier offer.
  latest_ = std::move(found);
  return {};
}

// Success with newer left empty means the program is up to date; only a version above kVersion
// fills it.
std::string Updater::fetchManifest(const std::string& url, std::optional<Manifest>& newer) {
  UrlParts u;
  if (!parseUrl(url, u)) return "Update-Server nicht erreichbar";
  OutboundRequest o;
  o.origin = u.origin();
  o.path = u.path;
  o.deadline = checkTimeout;
  int status = 0;
  std::string body;
  bool capped = false;
  o.onHead = [&](const httplib::Response& r) {
    status = r.status;
    return true;
  };
  o.onData = [&](const char* data, size_t n) {
    // Only the first MiB is decoded; a longer reply does not need reading on.
    size_t take = std::min(n, kManifestLimit - body.size());
    body.append(data, take);
    if (body.size() < kManifestLimit) return true;
    capped = true;
    return false;
  };
  const OutboundResult res = sendOutbound(o);
  // Stopping in onData also leaves the result incomplete, so capped tells a deliberate stop from a
  // broken connection. The deadline counts in either case.
  if (res.late || (!res.complete() && !capped)) return "Update-Server nicht erreichbar";
  if (status != 200) return "Update-Server antwortet mit " + std::to_string(status);
  Manifest m;
  if (!parseManifest(body, m)) return "Update-Information ist ungültig";
  if (newerVersion(m.version, std::string(kVersion))) newer = std::move(m);
  return {};
}

std::string Updater::download(const std::string& url, std::string& bytes) {
  // One deadline for the whole download, redirects included.
  const auto until = std::chrono::steady_clock::now() + downloadTimeout;
  std::string current = url;
  for (int hop = 0;; ++hop) {
    UrlParts u;
    if (!safeDownloadUrl(current) || !parseUrl(current, u)) return "Update-Adresse ist nicht sicher";
    OutboundRequest o;
    o.origin = u.origin();
    o.path = u.path;
    // Each hop gets only the time that is left, so a chain of redirects cannot stretch the total.
    o.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (o.deadline.count() <= 0) return "Download fehlgeschlagen: Zeitüberschreitung";
    int status = 0;
    bool headers = false, full = false;
    std::string location;
    bytes.clear();
    o.onHead = [&](const httplib::Response& r) {
      headers = true;
      status = r.status;
      location = r.get_header_value("Location");
      // Refusing the body for any status but 200 keeps the text of redirect and error pages out of
      // bytes. Such a request ends early, which is why headers and status are looked at before the
      // result itself.
      return status == 200;
    };
    o.onData = [&](const char* data, size_t n) {
      // At most maxDownload bytes are kept; reading stops there.
      size_t take = std::min(n, maxDownload - bytes.size());
      bytes.append(data, take);
      if (bytes.size() < maxDownload) return true;
      full = true;
      return false;
    };
    const OutboundResult res = sendOutbound(o);
    if (!headers) return "Download fehlgeschlagen: " + describeOutbound(res);
    // Release hosts often answer with a redirect; every hop must pass the same check.
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && !location.empty() &&
        hop < kMaxRedirects) {
      if (location[0] == '/') location = u.scheme + "://" + u.host + ":" + std::to_string(u.port) + location;
      current = location;
      continue;
    }
    if (status != 200) return "Download fehlgeschlagen (" + std::to_string(status) + ")";
    if (res.late) return "Download fehlgeschlagen: Zeitüberschreitung";
    // Reaching maxDownload counts as finished here. A file cut off at that size then fails the
    // signature check in Apply.
    if ((!res.complete() && !full) || bytes.size() < minDownload) return "Download unvollständig";
    return {};
  }
}

std::string Updater::Apply() {
  Manifest m;
  bool offered = false;
  {
    std::lock_guard lock(mu_);
    if (busy_) return "Update läuft bereits";
    if (latest_) {
      // A copy, because a check finishing during the download may replace latest_.
      m = *latest_;
      offered = true;
    }
    busy_ = true;
  }
  // Clears busy_ on every way out, errors included; otherwise one failed update would block all
  // later ones. It is created after the lock above is released, since its destructor takes mu_
  // itself.
  struct Release {
    Updater* u;
    ~Release() {
      std::lock_guard lock(u->mu_);
      u->busy_ = false;
    }
  } release{this};

  if (!offered) return "kein Update verfügbar";
  if (!safeDownloadUrl(m.url)) return "Update-Adresse ist nicht sicher";
  std::string bytes;
  if (std::string e = download(m.url, bytes); !e.empty()) return e;
  // The download stays in memory until its signature fits, so nothing unverified is written to
  // disk.
  if (std::string e = verifySig(bytes, m.sig, publicKey_); !e.empty()) return e;
  std::string path = selfPath.empty() ? platform::executablePath() : selfPath;
  if (path.empty()) return "Pfad des Programms nicht gefunden";
  if (std::string e = replaceExecutable(path, bytes, swapOps, startNew); !e.empty()) return e;
  logLine("Update auf " + m.version + " installiert");
  // The reply still reaches the front end before the process ends.
  std::thread([delay = exitDelay, fn = exitFn] {
    // Delay and function were copied into the thread, so it does not reach back into this object.
    std::this_thread::sleep_for(delay);
    fn();
  }).detach();
  return {};
}

// Never returns, so it needs a thread of its own. The first check comes after 15 seconds, later
// ones six hours after the previous one ended. The return value can be dropped because Check keeps
// a fetch's outcome for Status.
void Updater::loop() {
  std::this_thread::sleep_for(std::chrono::seconds(15));
  for (;;) {
    (void)Check();
    std::this_thread::sleep_for(std::chrono::hours(6));
  }
}

}  // namespace vesk
