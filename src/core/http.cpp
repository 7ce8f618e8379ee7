#include "core/http.h"

#include <cctype>
#include <functional>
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
// (after chunk decoding), whatever the transport, and passes the first `keep`
// of them to take; the rest is read and dropped. Multipart bodies are read
// and dropped whole: no route takes form uploads. 0 on success, 413 for a
// body over kMaxBody, 400 when it could not be read, -1 when take stopped.
int passBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t keep,
             const std::function<bool(const char*, size_t)>& take, size_t& total) {
  total = 0;
  bool over = false, stopped = false;
  auto count = [&](size_t n) {
    if (n > kMaxBody - total) {
      over = true;
      return false;
    }
    total += n;
    return true;
  };
  bool ok;
  if (req.is_multipart_form_data()) {
    ok = reader([](const httplib::MultipartFormData&) { return true; },
                [&](const char*, size_t n) { return count(n); });
  } else {
    ok = reader([&](const char* data, size_t n) {
      const size_t before = total;
      if (!count(n)) return false;
      if (before >= keep) return true;
      if (!take(data, std::min(n, keep - before))) {
        stopped = true;
        return false;
      }
      return true;
    });
  }
  if (over) return 413;
  if (stopped) return -1;
  return ok ? 0 : 400;
}

// Reads the body for a route that gets it in req.body: at most limit bytes
// are kept. A known length is read into one allocation; an unknown one into
// 1 MiB blocks joined once at the end, so the peak stays near the kept size
// instead of twice it. 0 on success, else the status of the refusal.
int readBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t limit, std::string& out) {
  constexpr size_t kBlock = 1 << 20;
  std::vector<std::string> blocks;
  const bool known = req.has_header("Content-Length") && req.get_header_value_count("Transfer-Encoding") == 0;
  if (known) out.reserve(std::min<uint64_t>(req.get_header_value<uint64_t>("Content-Length"), limit));
  auto take = [&](const char* data, size_t n) {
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
  size_t total = 0;
  if (int status = passBody(req, reader, limit, take, total)) return status;
  if (!known) {
    out.reserve(std::min(total, limit));
    for (auto& b : blocks) {
      out.append(b);
      std::string().swap(b);
    }
  }
  return 0;
}

// The body of an upload route, read as the route asks for it. Whatever the
// route leaves unread ends the connection after the reply.
class StreamedBody : public BodyReader {
 public:
  StreamedBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t limit)
      : req_(req), reader_(reader), limit_(limit) {}

  bool read(const Sink& sink) override {
    if (used_) return false;
    used_ = true;
    size_t total = 0;
    const int status = passBody(req_, reader_, limit_, sink, total);
    cut_ = total > limit_;
    finished_ = status == 0;
    if (status > 0) refusal_ = status;
    return finished_;
  }
  bool cut() const override { return cut_; }

  // Whether the whole body was read, and why not (a status) when it failed.
  bool finished() const { return finished_; }
  int refusal() const { return refusal_; }

 private:
  const httplib::Request& req_;
  const httplib::ContentReader& reader_;
  size_t limit_;
  bool used_ = false, cut_ = false, finished_ = false;
  int refusal_ = 0;
};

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
  // One boundary for the whole API: no handler failure can end the server.
  auto guarded = [](const httplib::Request& req, httplib::Response& res, const std::function<void()>& run) {
    try {
      run();
    } catch (const std::exception& e) {
      logLine(std::string("Fehler bei ") + req.method + " " + req.path + ": " + e.what());
      httpErr(res, 500, std::string("Interner Fehler: ") + e.what());
    } catch (...) {
      httpErr(res, 500, "Interner Fehler");
    }
    applyRange(req, res);
  };
  auto dispatch = [&router, guarded](const httplib::Request& req, httplib::Response& res) {
    guarded(req, res, [&] {
      if (!router.dispatch(req, res)) serveStatic(req, res);
    });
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
  // Methods with a body. An upload route reads it itself as it arrives; any
  // other route sees the first bytes of it up to its limit in req.body. A
  // request no route takes goes to the static files unread.
  auto withBody = [&router, guarded, dispatch](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& reader) {
    PathParams params;
    const Router::Route* route = router.find(req, params);
    if (!route) {
      closeAfterReply(res);
      return dispatch(req, res);
    }
    if (route->upload) {
      StreamedBody body(req, reader, route->bodyLimit);
      guarded(req, res, [&] { route->upload(req, res, params, body); });
      if (body.refusal()) httpErr(res, body.refusal(), transportMessage(body.refusal()));
      if (!body.finished()) closeAfterReply(res);
      return;
    }
    httplib::Request full = req;
    if (int status = readBody(req, reader, route->bodyLimit, full.body)) {
      closeAfterReply(res);
      return httpErr(res, status, transportMessage(status));
    }
    guarded(full, res, [&] { route->h(full, res, params); });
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
