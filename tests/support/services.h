#pragma once
// A loopback stand-in for the outside services the program talks to: Discord's
// user endpoint and avatar CDN, and the online database's credential exchange.
// It runs on 127.0.0.1 with a port chosen by the system; the program reaches it
// through VESK_DISCORD_TEST and VESK_ONLINE_URL. Replies are set per access
// token; every request is recorded.
#include <httplib.h>

#include "support/socket.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::testing {

struct Canned {
  int status = 200;
  std::string body;
  std::string type = "application/json";
};

struct SeenRequest {
  std::string method;
  std::string path;  // with the query
  std::string authorization;
  std::string userAgent;
  std::string body;
};

class FakeServices {
 public:
  FakeServices() {
    http_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    http_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    port_ = http_.bind_to_any_port("127.0.0.1");
    // The socket listens from bind on; connections wait until the loop accepts.
    thread_ = std::thread([this] { http_.listen_after_bind(); });
  }
  ~FakeServices() {
    http_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // GET /users/@me with "Authorization: Bearer <token>".
  void user(const std::string& token, Canned c) { set(users_, token, std::move(c)); }
  // GET of a CDN path such as "/avatars/1/abc.png?size=256".
  void avatar(const std::string& path, Canned c) { set(avatars_, path, std::move(c)); }
  // POST /api/v1/auth/discord with {"accessToken": token}.
  void exchange(const std::string& token, Canned c) { set(exchanges_, token, std::move(c)); }

  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void forget() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }

 private:
  void set(std::map<std::string, Canned>& m, const std::string& k, Canned c) {
    std::lock_guard lock(mu_);
    m[k] = std::move(c);
  }
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::string full = req.path;
    if (!req.params.empty()) {
      std::string q;
      for (const auto& [k, v] : req.params) q += (q.empty() ? "?" : "&") + k + "=" + v;
      full += q;
    }
    std::lock_guard lock(mu_);
    seen_.push_back({req.method, full, req.get_header_value("Authorization"), req.get_header_value("User-Agent"), req.body});
    const Canned* c = nullptr;
    if (req.method == "GET" && req.path == "/users/@me") {
      std::string auth = req.get_header_value("Authorization");
      auto it = auth.rfind("Bearer ", 0) == 0 ? users_.find(auth.substr(7)) : users_.end();
      if (it != users_.end()) c = &it->second;
    } else if (req.method == "GET") {
      auto it = avatars_.find(full);
      if (it != avatars_.end()) c = &it->second;
    } else if (req.method == "POST" && req.path == "/api/v1/auth/discord") {
      std::string token;
      try {
        auto j = nlohmann::json::parse(req.body);
        token = j.at("accessToken").get<std::string>();
      } catch (...) {
      }
      auto it = exchanges_.find(token);
      if (it != exchanges_.end()) c = &it->second;
    }
    if (!c) {
      res.status = 401;
      res.set_content(R"({"message": "401: Unauthorized"})", "application/json");
      return;
    }
    res.status = c->status;
    res.set_content(c->body, c->type);
  }

  httplib::Server http_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::map<std::string, Canned> users_, avatars_, exchanges_;
  std::vector<SeenRequest> seen_;
};

// A loopback port that nothing listens on: bound by the system, then closed.
inline int closedPort() { return BoundPort().port(); }

}  // namespace vesk::testing
