#include "core/http.h"

#include "core/log.h"
#include "core/reply.h"
#include "core/static_files.h"

namespace vesk {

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
  http.set_pre_routing_handler([port](const httplib::Request& req, httplib::Response& res) {
    std::string refusal = checkRequest(req, port);
    if (refusal.empty()) return httplib::Server::HandlerResponse::Unhandled;
    httpErr(res, 403, refusal);
    return httplib::Server::HandlerResponse::Handled;
  });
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
  const std::string all = ".*";
  http.Get(all, handle);  // also serves HEAD
  http.Post(all, handle);
  http.Put(all, handle);
  http.Delete(all, handle);
  http.Patch(all, handle);
  http.Options(all, handle);
}

}  // namespace vesk
