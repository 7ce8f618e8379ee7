/*
 * Builds the long-lived components, fills the route table and connects it to the HTTP library. A
 * request first passes checkRequest, then goes to the router, and to the static files if no route
 * matches. The response cache consists of a map and a list of its keys in insertion order; both
 * change together under cacheMu_.
 */
#include "core/server.h"

#include <algorithm>
#include <chrono>

#include "accounts/account.h"
#include "accounts/auth.h"
#include "accounts/handlers_auth.h"
#include "core/log.h"
#include "core/reply.h"
#include "core/store.h"
#include "designs/docs.h"
#include "designs/handlers_docs.h"
#include "export/handlers_export.h"
#include "library/handlers_library.h"
#include "library/handlers_preview.h"
#include "library/handlers_remove.h"
#include "library/handlers_work.h"
#include "library/library.h"
#include "library/work.h"

namespace vesk {

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The components come before the register calls, which dereference auth, account and docs. st has
// been moved from by the time the body runs, so the body uses the member store.
Server::Server(std::shared_ptr<Store> st) : store(std::move(st)) {
  lib = std::make_shared<Library>(store);
  auth = Auth::openAuth(store->dir());
  account = Account::openAccount(store->dir());
  // The lambda holds its own reference to auth and asks for the user ID when called, so a later
  // change of user is seen without rebuilding docs.
  docs = std::make_shared<Docs>(store->dir(), [a = auth] { return a->userID(); });
  lastPing = nowNanos();
  loadWork(*this);
  registerCore(*this);
  registerLibrary(*this);
  registerPreview(*this);
  registerWork(*this);
  registerRemove(*this);
  registerExport(*this);
  registerAuth(router, *auth, *account);
  registerAccount(router, *account);
  registerDocs(router, *docs);
}

Server::~Server() = default;

bool Server::cacheGet(const std::string& key, Bytes& out) {
  std::lock_guard lock(cacheMu_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return false;
  // Copies only the shared pointer, so the caller's body stays valid even if the entry is evicted
  // or purged meanwhile.
  out = it->second;
  return true;
}

void Server::cachePut(const std::string& key, Bytes bytes) {
  std::lock_guard lock(cacheMu_);
  // Only a new key joins the list. Replacing the bytes of a known key keeps its place in the
  // eviction order, and a second list entry would break the match with the map.
  if (!cache_.count(key)) order_.push_back(key);
  cache_[key] = std::move(bytes);
  // The 49th key pushes out the oldest one; the key just added stands at the back and stays.
  while (order_.size() > kCacheEntries) {
    cache_.erase(order_.front());
    order_.erase(order_.begin());
  }
}

void Server::purgeCache(const std::string& prefix) {
  std::lock_guard lock(cacheMu_);
  // The predicate also erases the key from the map, which keeps both containers in step. rfind at
  // position 0 tests the start of the key only, so an empty prefix removes everything.
  std::erase_if(order_, [&](const std::string& k) {
    if (k.rfind(prefix, 0) != 0) return false;
    cache_.erase(k);
    return true;
  });
}

void Server::clearCache() {
  std::lock_guard lock(cacheMu_);
  cache_.clear();
  order_.clear();
}

std::vector<std::string> Server::cacheKeys() {
  std::lock_guard lock(cacheMu_);
  return order_;
}

std::string Server::checkRequest(const httplib::Request& req) const {
  // Any page in the user's browser can send requests to 127.0.0.1. A foreign
  // Host header means DNS rebinding; a foreign Origin on a request that
  // changes something means a cross-site request. Both are refused.
  const std::string p = std::to_string(port_.load());
  const std::string host = req.get_header_value("Host");
  if (host != "127.0.0.1:" + p && host != "localhost:" + p) return "Zugriff verweigert: fremder Host";
  // A changing request without an Origin header passes this check, as programs other than browsers
  // often send none.
  if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin")) {
    const std::string origin = req.get_header_value("Origin");
    if (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p)
      return "Zugriff verweigert: fremde Herkunft";
  }
  return {};
}

void Server::install(httplib::Server& http) {
  // Runs before the library picks a handler; Unhandled lets it go on to the handlers below. Both
  // lambdas capture this, so the Server must outlive http's use of them.
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::string refusal = checkRequest(req);
    if (refusal.empty()) return httplib::Server::HandlerResponse::Unhandled;
    httpErr(res, 403, refusal);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    // One boundary for the whole API: no handler failure can end the server.
    try {
      if (!router.dispatch(req, res)) serveStatic(req, res);
    } catch (const std::exception& e) {
      // The details go to the log as well as into the reply; the catch-all below has no message to
      // report.
      logLine(std::string("Fehler bei ") + req.method + " " + req.path + ": " + e.what());
      httpErr(res, 500, std::string("Interner Fehler: ") + e.what());
    } catch (...) {
      httpErr(res, 500, "Interner Fehler");
    }
  };
  // Matches any path, leaving the choice between routes and static files to handle.
  const std::string all = ".*";
  http.Get(all, handle);  // also serves HEAD
  http.Post(all, handle);
  http.Put(all, handle);
  http.Delete(all, handle);
  http.Patch(all, handle);
  http.Options(all, handle);
}

}  // namespace vesk
