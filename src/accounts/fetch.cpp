#include "accounts/fetch.h"

#include "core/outbound.h"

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
  OutboundRequest o;
  if (!splitURL(r.url, o.origin, o.path)) {
    out.error = "Ungültige Adresse";
    return out;
  }
  o.method = r.method;
  for (const auto& [k, v] : r.headers) o.headers.emplace(k, v);
  o.body = r.body;
  o.contentType = r.contentType;
  o.deadline = r.timeout;
  // Reading stops at maxBytes: the receiver cancels the transfer, and the cut
  // body counts as the reply.
  bool cut = false;
  o.onData = [&](const char* data, size_t len) {
    size_t room = r.maxBytes - out.body.size();
    if (len >= room) {
      out.body.append(data, room);
      cut = true;
      return false;
    }
    out.body.append(data, len);
    return true;
  };
  const OutboundResult res = sendOutbound(o);
  if (!res.complete() && !(cut && !res.late && res.error == httplib::Error::Canceled)) {
    out.error = describeOutbound(res);
    out.body.clear();
    return out;
  }
  out.status = res.status;
  return out;
}

}  // namespace vesk
