#include "core/http.h"

#include <cctype>
#include <vector>

#include "core/byterange.h"
#include "core/log.h"
#include "core/reply.h"
#include "core/static_files.h"
#include "core/transport.h"

namespace vesk {
namespace {

// A method whose body the HTTP library reads, sent without Content-Length and
// without chunked transfer coding.
bool bodyless(const httplib::Request& req) {
  if (req.method != "POST" && req.method != "PUT" && req.method != "PATCH" && req.method != "DELETE") return false;
  if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) return false;
  return true;
}

bool isApiPath(const std::string& path) { return path.rfind("/api/", 0) == 0 || path == "/api"; }

bool announcesBody(const httplib::Request& req) {
  return req.get_header_value_count("Transfer-Encoding") > 0 ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

// The German text of an error the HTTP library produced itself (no handler ran).
std::string transportMessage(int status) {
  switch (status) {
    case 400: return "Ungültige Anfrage";
    case 404: return "Nicht gefunden";
    case 413: return "Anfrage zu groß";
    case 414: return "Adresse zu lang";
    case 415: return "Komprimierte Anfragen werden nicht angenommen";
    case 416: return "Ungültiger Bereich";
    case 431: return "Anfragekopf zu groß";
    case 503: return "Server ausgelastet";
    default: return status >= 500 ? "Interner Fehler" : "Anfrage abgelehnt";
  }
}

// Refusals of the body before it is read: compressed bodies (no client of the
// program sends them, and a few kilobytes of gzip inflate to gigabytes) and
// announced lengths over the limit. 0 when the body may be read.
int bodyRefusal(const httplib::Request& req) {
  const std::string enc = req.get_header_value("Content-Encoding");
  std::string lower = enc;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (!lower.empty() && lower != "identity") return 415;
  if (req.has_header("Content-Length")) {
    const std::string len = req.get_header_value("Content-Length");
    if (len.size() > 18 || len.find_first_not_of("0123456789") != std::string::npos) return 400;
    if (std::stoull(len) > kMaxBody) return 413;
  }
  return 0;
}

// Reads the body through kMaxBody, counting the bytes the handlers would see
// (after chunk decoding), whatever the transport. A known length is read into
// one allocation; an unknown one into 1 MiB blocks joined once at the end, so
// the peak stays near the body's size instead of twice it. Multipart bodies
// are read and dropped: no route takes form uploads. 0 on success, else the
// status of the refusal.
int readBody(const httplib::Request& req, const httplib::ContentReader& reader, std::string& out) {
  constexpr size_t kBlock = 1 << 20;
  size_t total = 0;
  bool over = false;
  std::vector<std::string> blocks;
  const bool known = req.has_header("Content-Length") && req.get_header_value_count("Transfer-Encoding") == 0;
  if (known) out.reserve(req.get_header_value<uint64_t>("Content-Length"));
  auto take = [&](const char* data, size_t n) {
    if (n > kMaxBody - total) {
      over = true;
      return false;
    }
    total += n;
    if (known) {
      out.append(data, n);
      return true;
    }
    while (n > 0) {
      if (blocks.empty() || blocks.back().size() == kBlock) {
        blocks.emplace_back();
        blocks.back().reserve(kBlock);
      }
      const size_t k = std::min(n, kBlock - blocks.back().size());
      blocks.back().append(data, k);
      data += k;
      n -= k;
    }
    return true;
  };
  bool ok;
  if (req.is_multipart_form_data()) {
    ok = reader([](const httplib::MultipartFormData&) { return true; },
                [&](const char*, size_t n) {
                  if (n > kMaxBody - total) {
                    over = true;
                    return false;
                  }
                  total += n;
                  return true;
                });
  } else {
    ok = reader(take);
  }
  if (over) return 413;
  if (!ok) return 400;
  if (!known) {
    out.reserve(total);
    for (auto& b : blocks) {
      out.append(b);
      std::string().swap(b);
    }
  }
  return 0;
}

// Answers the request's Range header on a successful GET reply of known
// length, held in memory or given by a provider of known length: one range as
// 206 with its Content-Range, a range that starts past the end as 416, anything
// else (no header, several ranges, a header that is not understood, an
// If-Range that does not name the reply's Last-Modified) as the whole body.
// Replies streamed without a known length send everything; replies a route
// already answered with 206 or 416 stay as they are.
void applyRange(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") return;
  if (res.status == -1) res.status = 200;
  if (res.status != 200 || !req.has_header("Range")) return;
  const bool provided = bool(res.content_provider_);
  if (provided && (res.is_chunked_content_provider_ || res.content_length_ == 0)) return;
  if (req.has_header("If-Range") && req.get_header_value("If-Range") != res.get_header_value("Last-Modified")) return;
  const size_t size = provided ? res.content_length_ : res.body.size();
  const byteRange r = pickByteRange(req.get_header_value("Range"), size);
  if (r.kind == byteRange::whole) return;
  const std::string range = contentRange(r, size);
  if (r.kind == byteRange::unsatisfiable) {
    res.content_provider_ = nullptr;
    res.content_length_ = 0;
    httpErr(res, 416, transportMessage(416));
  } else if (provided) {
    // The provider is asked for the same bytes it would give at their place
    // in the whole reply.
    res.status = 206;
    res.content_provider_ = [inner = res.content_provider_, first = size_t(r.first)](
                                size_t offset, size_t length, httplib::DataSink& sink) {
      return inner(first + offset, length, sink);
    };
    res.content_length_ = size_t(r.length);
  } else {
    res.status = 206;
    res.body = res.body.substr(size_t(r.first), size_t(r.length));
  }
  res.set_header("Content-Range", range);
}

}  // namespace

std::string checkRequest(const httplib::Request& req, int port) {
  // Any page in the user's browser can send requests to 127.0.0.1. A foreign
  // Host header means DNS rebinding; a foreign Origin on a request that
  // changes something means a cross-site request. Both are refused. An empty
  // Origin reaches this check as "null" (see core/transport.h) and is foreign.
  const std::string p = std::to_string(port);
  const std::string host = req.get_header_value("Host");
  if (host != "127.0.0.1:" + p && host != "localhost:" + p) return "Zugriff verweigert: fremder Host";
  if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin")) {
    const std::string origin = req.get_header_value("Origin");
    if (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p)
      return "Zugriff verweigert: fremde Herkunft";
  }
  // Browsers mark what another site's page makes them fetch: an <img> or
  // <script> pointing at the API, a form, a framed page. Such requests never
  // reach the API; another site may only open one of the program's pages as a
  // whole window (Discord's return to /auth/callback after the sign-in, a link
  // to the program). Other local ports count as the same site.
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  if (site == "cross-site" || site == "same-site") {
    const bool pageNavigation = (req.method == "GET" || req.method == "HEAD") &&
                                req.get_header_value("Sec-Fetch-Mode") == "navigate" &&
                                req.get_header_value("Sec-Fetch-Dest") == "document" && !isApiPath(req.path);
    if (!pageNavigation) return "Zugriff verweigert: fremde Seite";
  }
  return {};
}

void installRoutes(httplib::Server& http, const Router& router, int port) {
  // No other page may show the program's pages in a frame and click through them.
  http.set_default_headers({{"Content-Security-Policy", "frame-ancestors 'none'"}, {"X-Frame-Options", "DENY"}});
  http.set_payload_max_length(kMaxBody);
  // Errors the library answers itself (malformed requests, long addresses)
  // get the JSON error form too; replies that carry a body keep it.
  httplib::Server::HandlerWithResponse onError = [](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty() || res.content_provider_) return httplib::Server::HandlerResponse::Unhandled;
    httpErr(res, res.status, transportMessage(res.status));
    return httplib::Server::HandlerResponse::Handled;
  };
  http.set_error_handler(onError);
  auto dispatch = [&router](const httplib::Request& req, httplib::Response& res) {
    // One boundary for the whole API: no handler failure can end the server.
    try {
      if (!router.dispatch(req, res)) serveStatic(req, res);
    } catch (const std::exception& e) {
      logLine(std::string("Fehler bei ") + req.method + " " + req.path + ": " + e.what());
      httpErr(res, 500, std::string("Interner Fehler: ") + e.what());
    } catch (...) {
      httpErr(res, 500, "Interner Fehler");
    }
    applyRange(req, res);
  };
  http.set_pre_routing_handler([port, dispatch](const httplib::Request& req, httplib::Response& res) {
    // Ranges are answered by applyRange alone. The library would cut its own
    // out of every reply, whatever its status, promising bytes past the end;
    // its parsed ranges are dropped here, on the library's own request object
    // (not a const one), before any reply is made.
    const_cast<httplib::Request&>(req).ranges.clear();
    // A reply given before an announced body is read must end the connection,
    // or the body's bytes would be taken for the next request.
    std::string refusal = checkRequest(req, port);
    if (!refusal.empty()) {
      if (announcesBody(req)) closeAfterReply(res);
      httpErr(res, 403, refusal);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (int status = bodyRefusal(req)) {
      closeAfterReply(res);
      httpErr(res, status, transportMessage(status));
      return httplib::Server::HandlerResponse::Handled;
    }
    // A request without Content-Length that is not chunked has an empty body
    // (HTTP/1.1). The library would instead read until the client closes the
    // connection, so such requests are served here at once.
    if (bodyless(req)) {
      dispatch(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    // GET, HEAD and OPTIONS bodies are never read.
    if ((req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") && announcesBody(req))
      closeAfterReply(res);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Methods with a body: the body is read here, through the limit, then the
  // route sees it in req.body like any other request.
  auto withBody = [dispatch](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    httplib::Request full = req;
    if (int status = readBody(req, reader, full.body)) {
      closeAfterReply(res);
      return httpErr(res, status, transportMessage(status));
    }
    dispatch(full, res);
  };
  const std::string all = ".*";
  http.Get(all, dispatch);  // also serves HEAD
  http.Options(all, dispatch);
  http.Post(all, withBody);
  http.Put(all, withBody);
  http.Delete(all, withBody);
  http.Patch(all, withBody);
}

}  // namespace vesk
