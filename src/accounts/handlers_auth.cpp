#include "accounts/handlers_auth.h"

#include "accounts/account.h"
#include "accounts/auth.h"
#include "core/reply.h"
#include "core/router.h"

namespace vesk {
namespace {

// Bodies above these limits are cut by bodyJSON(), not refused outright.
constexpr size_t kLimitConfig = 4096;
constexpr size_t kLimitToken = 8192;

// The page Discord sends the browser back to. The access token is in the URL
// fragment, which never reaches the server; the script reads it, drops it
// from the address bar and posts it to the program.
constexpr const char* kCallbackPage = R"HTML(<!doctype html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>VESK Studio</title>
<style>
html, body { margin: 0; height: 100%; }
body { display: grid; place-items: center; min-height: 100vh; background: #040b1f; color: #eef4ff;
  font: 16px system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
main { text-align: center; padding: 24px; }
a { color: #5aa2ff; }
</style>
</head>
<body>
<main>
<p id="msg">Anmeldung wird abgeschlossen …</p>
<p><a href="/">Zurück zur App</a></p>
</main>
<script>
(async () => {
  const msg = document.getElementById('msg');
  const p = new URLSearchParams(location.hash.slice(1));
  history.replaceState(null, '', location.pathname);
  const token = p.get('access_token');
  if (p.has('error') || !token) {
    msg.textContent = 'Anmeldung abgebrochen.';
    return;
  }
  try {
    const r = await fetch('/api/auth/token', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ access_token: token, state: p.get('state') || '' }),
    });
    if (!r.ok) {
      let text = '';
      try { text = (await r.json()).error || ''; } catch (e) { text = ''; }
      msg.textContent = text || 'Anmeldung fehlgeschlagen.';
      return;
    }
    location.replace('/');
  } catch (e) {
    msg.textContent = 'Anmeldung fehlgeschlagen: ' + e.message;
  }
})();
</script>
</body>
</html>
)HTML";

// A missing key, a value that is no string and a body that is no object all give "". Refusing is
// left to the method called: {"clientId": 5} reaches setConfig() as "" and is answered with 400.
std::string stringField(const Json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Decodes the body cut at limit; a body that does not decode gives null.
Json bodyJSON(const httplib::Request& req, size_t limit) {
  Json j;
  if (!decodeFirstJSON(req.body.size() > limit ? req.body.substr(0, limit) : req.body, j)) return Json();
  return j;
}

void reply(httplib::Response& res, const AuthResult& r) {
  if (r.status == 200)
    writeJSON(res, r.reply);
  else
    httpErr(res, r.status, r.error);
}

}  // namespace

// The saved avatar carries no type of its own, so it is told from the leading bytes.
const char* sniffImageType(const std::string& b) {
  // The length test comes first because compare() throws when at lies beyond the end. A 10-byte
  // text starting with "RIFF" fails the WebP test, which needs 14 bytes.
  auto starts = [&](std::string_view sig, size_t at = 0) { return b.size() >= at + sig.size() && b.compare(at, sig.size(), sig) == 0; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF length, which varies, so they are not compared.
  if (starts("RIFF") && starts("WEBPVP", 8)) return "image/webp";
  if (starts("BM")) return "image/bmp";
  // The length is given explicitly: the signature begins with a zero byte and would otherwise
  // count as empty, matching every input.
  if (starts(std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  return "application/octet-stream";
}

void registerAuth(Router& r, Auth& auth, Account& account, std::function<void()> afterSignIn) {
  auth.onLogin = [&account, after = std::move(afterSignIn)](const std::string& token) {
    account.exchange(token);
    if (after) after();
  };
  auth.onLogout = [&account] { account.discard(); };
  if (auth.userID().empty() && account.holdsCredential()) account.discard();

  r.add("GET", "/api/auth/me", [&auth](const auto&, auto& res, const auto&) { writeJSON(res, auth.me()); });
  r.add("POST", "/api/auth/config", [&auth](const auto& req, auto& res, const auto&) {
    reply(res, auth.setConfig(stringField(bodyJSON(req, kLimitConfig), "clientId")));
  });
  // The page asks first, so an offline window is never sent to a page it
  // cannot load (an app window has no address bar to come back from there).
  r.add("GET", "/api/auth/check", [&auth](const auto&, auto& res, const auto&) {
    if (std::string err = auth.reach(); !err.empty()) return httpErr(res, 502, "Discord ist nicht erreichbar: " + err);
    writeJSON(res, Json{{"ok", true}});
  });
  r.add("GET", "/api/auth/start", [&auth](const auto&, auto& res, const auto&) { writeJSON(res, auth.start()); });
  r.add("GET", "/auth/callback", [](const auto&, auto& res, const auto&) {
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_content(kCallbackPage, "text/html; charset=utf-8");
  });
  r.add("POST", "/api/auth/token", [&auth](const auto& req, auto& res, const auto&) {
    Json j = bodyJSON(req, kLimitToken);
    reply(res, auth.token(stringField(j, "access_token"), stringField(j, "state")));
  });
  r.add("GET", "/api/auth/avatar", [&auth](const auto&, auto& res, const auto&) {
    std::string bytes;
    if (!auth.avatarBytes(bytes)) {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return;
    }
    res.status = 200;
    res.set_header("Cache-Control", "private, max-age=3600");
    const char* type = sniffImageType(bytes);
    res.set_content(std::move(bytes), type);
  });
  r.add("POST", "/api/auth/skip", [&auth](const auto&, auto& res, const auto&) {
    reply(res, auth.skip());
  });
  r.add("POST", "/api/auth/logout", [&auth](const auto&, auto& res, const auto&) {
    reply(res, auth.logout());
  });
}

void registerAccount(Router& r, Account& account) {
  r.add("GET", "/api/account", [&account](const auto&, auto& res, const auto&) { writeJSON(res, account.info()); });
  r.add("POST", "/api/account", [&account](const auto& req, auto& res, const auto&) {
    Json j;
    if (!readJSON(req, res, kLimitForm, j)) return;
    if (!j.is_object() || !j.contains("base") || !j["base"].is_string()) {
      httpErr(res, 400, "Ungültige Anfrage");
      return;
    }
    int status = 0;
    std::string err = account.setBase(j["base"].get<std::string>(), status);
    if (!err.empty()) {
      httpErr(res, status, err);
      return;
    }
    writeJSON(res, account.info());
  });
}

}  // namespace vesk
