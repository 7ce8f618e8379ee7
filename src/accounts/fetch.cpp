/*
 * Performs single HTTP or HTTPS requests through httplib and supplies the URL helpers around them.
 * fetchURL() splits the address with splitURL(), opens a client for the origin and sends the rest
 * as the path; nothing is kept between calls. The result is either an error text with status 0, or
 * the status and body as received, whatever the status, so callers check both.
 */
#include "accounts/fetch.h"

#include <httplib.h>

namespace vesk {
namespace {

std::string escapeWith(const std::string& s, bool plusForBlank) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // unsigned char keeps c >> 4 within 0 to 15 for bytes above 0x7f; "ä" in UTF-8 becomes %C3%A4.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += char(c);
    } else if (c == ' ' && plusForBlank) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The transport errors of the HTTP library, in words a user can act on.
std::string describe(httplib::Error e) {
  switch (e) {
    case httplib::Error::Connection:
      return "Verbindung fehlgeschlagen";
    case httplib::Error::ConnectionTimeout:
      return "Zeitüberschreitung beim Verbinden";
    case httplib::Error::Read:
      return "Antwort nicht lesbar";
    case httplib::Error::Write:
      return "Anfrage nicht sendbar";
    case httplib::Error::SSLConnection:
      return "TLS-Verbindung fehlgeschlagen";
    case httplib::Error::SSLServerVerification:
      return "Zertifikat des Servers ungültig";
    case httplib::Error::SSLLoadingCerts:
      return "Zertifikate nicht ladbar";
    default:
      return httplib::to_string(e);
  }
}

}  // namespace

std::string formEscape(const std::string& s) { return escapeWith(s, true); }
std::string pathEscape(const std::string& s) { return escapeWith(s, false); }

bool splitURL(const std::string& url, std::string& origin, std::string& rest) {
  size_t sep = url.find("://");
  if (sep == std::string::npos) return false;
  std::string scheme = url.substr(0, sep);
  if (scheme != "http" && scheme != "https") return false;
  size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string host = url.substr(start, end - start);
  // Looks for user info in the host part only, so an "@" in the path, as in "/users/@me", is
  // allowed.
  if (host.empty() || host.find('@') != std::string::npos) return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c >= 0x7f) return false;
  origin = scheme + "://" + host;
  rest = url.substr(end);
  // The fragment is cut before the slash is added, so a rest of "#y" becomes empty and then "/".
  if (size_t hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  if (rest.empty() || rest[0] != '/') rest = "/" + rest;
  return true;
}

FetchReply fetchURL(const FetchRequest& r) {
  FetchReply out;
  std::string origin, rest;
  if (!splitURL(r.url, origin, rest)) {
    out.error = "Ungültige Adresse";
    return out;
  }
  httplib::Client cli(origin);
  if (!cli.is_valid()) {
    out.error = "Ungültige Adresse";
    return out;
  }
  // httplib takes seconds and microseconds separately: 12500 ms becomes 12 s and 500000 µs. The
  // limit applies to each step, so a whole request can take longer.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(r.timeout);
  const auto usecs = std::chrono::duration_cast<std::chrono::microseconds>(r.timeout - secs);
  cli.set_connection_timeout(secs.count(), usecs.count());
  cli.set_read_timeout(secs.count(), usecs.count());
  cli.set_write_timeout(secs.count(), usecs.count());
  cli.set_follow_location(false);

  httplib::Request req;
  req.method = r.method;
  req.path = rest;
  for (const auto& [k, v] : r.headers) req.set_header(k, v);
  if (!r.body.empty() || r.method == "POST" || r.method == "PUT") {
    req.body = r.body;
    if (!r.contentType.empty()) req.set_header("Content-Type", r.contentType);
  }
  // Reading stops at maxBytes: the receiver cancels the transfer, and the cut
  // body counts as the reply.
  bool cut = false;
  req.content_receiver = [&](const char* data, size_t len, uint64_t, uint64_t) {
    // Cannot wrap below zero, as the body never grows past maxBytes. A chunk that exactly fills
    // the room also ends the transfer: with 6 of 10 bytes held, a chunk of 4 is taken and reading
    // stops.
    size_t room = r.maxBytes - out.body.size();
    if (len >= room) {
      out.body.append(data, room);
      cut = true;
      return false;
    }
    out.body.append(data, len);
    return true;
  };
  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  bool ok = cli.send(req, res, err);
  // Cancelling from the receiver makes send() fail, so that one case is let through. After other
  // failures the partly read body is dropped, and error and body never appear together.
  if (!ok && !(cut && err == httplib::Error::Canceled)) {
    out.error = describe(err);
    out.body.clear();
    return out;
  }
  out.status = res.status;
  return out;
}

}  // namespace vesk
