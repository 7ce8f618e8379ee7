#pragma once
// A loopback update server for the updater tests: serves a manifest and
// executables on 127.0.0.1 at a port the system chooses.
#include <httplib.h>

#include "support/socket.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vesk::testing {

class UpdateServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    size_t cutAt = std::string::npos;  // announce the whole body but stop sending here
    bool hold = false;                 // wait for release() before sending
  };

  UpdateServer() {
    srv_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Reply r;
      {
        std::lock_guard lock(mu_);
        auto it = replies_.find(req.path);
        if (it == replies_.end()) {
          res.status = 404;
          return;
        }
        r = it->second;
        ++hits_;
      }
      if (r.hold) {
        std::unique_lock lock(mu_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
      }
      res.status = r.status;
      if (r.cutAt == std::string::npos) {
        res.set_content(r.body, "application/octet-stream");
        return;
      }
      auto body = std::make_shared<std::string>(r.body);
      size_t cut = r.cutAt;
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset >= cut) return false;  // drops the connection
                                 size_t n = std::min(length, cut - offset);
                                 sink.write(body->data() + offset, n);
                                 return true;
                               });
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    // stop() only ends a server that already runs; wait for that, so a server
    // destroyed at once still shuts down.
    while (port_ > 0 && !srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UpdateServer() {
    release();
    srv_.stop();
    thread_.join();
  }

  void set(const std::string& path, Reply r) {
    std::lock_guard lock(mu_);
    replies_[path] = std::move(r);
  }
  void set(const std::string& path, std::string body, int status = 200) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    set(path, std::move(r));
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int hits() {
    std::lock_guard lock(mu_);
    return hits_;
  }
  // Blocks until a held request has arrived.
  void waitForHeld() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return waiting_ > 0; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Reply> replies_;
  int hits_ = 0;
  int waiting_ = 0;
  bool released_ = false;
};

// A loopback port that is bound but never listens: connections to it are
// refused, and no other test can take it while the object lives.
using DeadPort = BoundPort;

}  // namespace vesk::testing
