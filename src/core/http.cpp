#include "core/http.h"

#include "core/log.h"
#include "core/reply.h"
#include "core/static_files.h"

namespace vesk {
namespace {

// A method whose body the HTTP library reads, sent without Content-Length and
// without chunked transfer coding.
bool bodyless(const httplib::Request& req) {
  if (req.method != "POST" && req.method != "PUT" && req.method != "PATCH" && req.method != "DELETE") return false;
  if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) return false;
  return true;
}

}  // namespace

std::string checkRequest(const httplib::Request& req, int port) {
  // Any page in the user's browser can send requests to 127.0.0.1. A foreign
  // Host header means DNS rebinding; a foreign Origin on a request that
  // changes something means a cross-site request. Both are refused.
  const std::string p = std::to_string(port);
  const std::string host = req.get_header_value("Host");
  if (host != "127.0.0.1:" + p && host != "localhost:" + p) return "Zugriff verweigert: fremder Host";
  if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin")) {
    const std::string origin = req.get_header_value("Origin");
    if (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p)
      return "Zugriff verweigert: fremde Herkunft";
  }
  return {};
}

void installRoutes(httplib::Server& http, const Router& router, int port) {
  auto handle = [&router](const httplib::Request& req, httplib::Response& res) {
    // One boundary for the whole API: no handler failure can end the server.
    try {
      if (!router.dispatch(req, res)) serveStatic(req, res);
    } catch (const std::exception& e) {
      logLine(std::string("Fehler bei ") + req.method + " " + req.path + ": " + e.what());
      httpErr(res, 500, std::string("Interner Fehler: ") + e.what());
    } catch (...) {
      httpErr(res, 500, "Interner Fehler");
    }
  };
  http.set_pre_routing_handler([port, handle](const httplib::Request& req, httplib::Response& res) {
    std::string refusal = checkRequest(req, port);
    if (!refusal.empty()) {
      httpErr(res, 403, refusal);
      return httplib::Server::HandlerResponse::Handled;
    }
    // A request without Content-Length that is not chunked has an empty body
    // (HTTP/1.1). The library would instead read until the client closes the
    // connection and answer 400, so such requests are served here at once.
    if (bodyless(req)) {
      handle(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const std::string all = ".*";
  http.Get(all, handle);  // also serves HEAD
  http.Post(all, handle);
  http.Put(all, handle);
  http.Delete(all, handle);
  http.Patch(all, handle);
  http.Options(all, handle);
}

}  // namespace vesk
