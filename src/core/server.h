#pragma once
// The one central object of the program: owns every long-lived component,
// carries the route table and the response cache. Lives for the whole process.
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/router.h"
#include "library/work.h"

namespace vesk {

class Store;
class Library;
class Auth;
class Account;
class Docs;

// Shared, never-changed reply bodies held by the response cache.
using Bytes = std::shared_ptr<const std::string>;

constexpr size_t kCacheEntries = 48;

class Server {
 public:
  // newServer: builds the server on an opened store; lastPing = now, not pinged.
  explicit Server(std::shared_ptr<Store> store);
  ~Server();

  std::shared_ptr<Store> store;
  std::shared_ptr<Library> lib;
  std::atomic<int64_t> lastPing{0};  // nanoseconds since the epoch
  std::atomic<bool> pinged{false};
  std::shared_ptr<Auth> auth;        // Discord sign-in state
  std::shared_ptr<Account> account;  // online database address, credential, role
  std::shared_ptr<Docs> docs;        // per-user studio documents

  std::mutex workMu;  // guards wroots (work folders) and ovr (overrides by item key)
  std::vector<std::string> wroots;
  std::map<std::string, Override> ovr;

  // Response cache: at most kCacheEntries, evicted first-in first-out by first
  // insertion; reading an entry does not renew it.
  bool cacheGet(const std::string& key, Bytes& out);
  void cachePut(const std::string& key, Bytes bytes);
  void purgeCache(const std::string& prefix);  // removes every key starting with prefix
  void clearCache();
  std::vector<std::string> cacheKeys();  // in eviction order

  // The route table; registerX functions add their routes to it.
  Router router;

  // Installs the routes, the static files and the request checks on http.
  // Requests are accepted only for Host 127.0.0.1:<port> or localhost:<port>.
  void install(httplib::Server& http);
  void setPort(int port) { port_ = port; }
  int port() const { return port_; }

  // The request checks: "" when allowed, else the German refusal.
  std::string checkRequest(const httplib::Request& req) const;

 private:
  std::mutex cacheMu_;
  std::map<std::string, Bytes> cache_;
  std::vector<std::string> order_;
  std::atomic<int> port_{0};
};

// Nanoseconds since the Unix epoch.
int64_t nowNanos();

// The core routes: GET /api/ping, GET /api/state.
void registerCore(Server& s);

// Serves the embedded web folder; unknown names answer 404 "404 page not found".
void serveStatic(const httplib::Request& req, httplib::Response& res);

}  // namespace vesk
