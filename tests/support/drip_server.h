#pragma once
// A loopback peer that answers slowly: it reads a request head, then writes a
// fixed reply text: its first `first` bytes at once, the rest `piece` bytes at
// a time with a pause after each piece; or it holds the reply back until
// release(). It plays an outside service that keeps a
// connection alive without ever finishing its reply in time. Port chosen by
// the system on 127.0.0.1.

#include "support/socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::testing {

class DripServer {
 public:
  DripServer(std::string reply, size_t first, size_t piece, std::chrono::milliseconds pause)
      : reply_(std::move(reply)), first_(first), piece_(piece), pause_(pause) {
    fd_ = listenLoopback(16, port_);
    accept_ = std::thread([this] { acceptLoop(); });
  }
  ~DripServer() {
    stop_ = true;
    release();
    accept_.join();
    for (auto& t : conns_) t.join();
    if (fd_ != kNoSocket) closeSocket(fd_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Holds every reply until release() (before any byte is sent).
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Request heads received so far.
  int requests() const { return requests_; }
  // Waits until n request heads have arrived (30 s at most); false otherwise.
  bool waitForRequests(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_ >= n; });
  }
  // Bytes of replies written so far, over all connections.
  size_t sent() const { return sent_; }

 private:
  void acceptLoop() {
    while (!stop_) {
      if (!pollReadable(fd_, 50)) continue;
      SocketHandle c = acceptOne(fd_);
      if (c != kNoSocket) conns_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(SocketHandle c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
      if (!pollReadable(c, 50)) continue;
      std::ptrdiff_t n = receiveSome(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, size_t(n));
    }
    {
      std::unique_lock lock(mu_);
      ++requests_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_ || stop_; });
    }
    for (size_t off = 0, n; off < reply_.size() && !stop_; off += n) {
      n = std::min(off == 0 && first_ > 0 ? first_ : piece_, reply_.size() - off);
      if (sendSome(c, reply_.data() + off, n) != std::ptrdiff_t(n)) break;
      sent_ += n;
      // Sleeps in short steps so that the destructor never waits long.
      for (auto waited = std::chrono::milliseconds(0); waited < pause_ && !stop_; waited += std::chrono::milliseconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    closeSocket(c);
  }

  std::string reply_;
  size_t first_;
  size_t piece_;
  std::chrono::milliseconds pause_;
  SocketHandle fd_ = kNoSocket;
  int port_ = 0;
  std::thread accept_;
  std::vector<std::thread> conns_;  // touched by the accept thread only, joined after it
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;              // guarded by mu_
  std::atomic<int> requests_{0};
  std::atomic<size_t> sent_{0};
};

// An HTTP reply text with a Content-Length body.
inline std::string httpReply(int status, const std::string& body, const std::string& type = "application/json") {
  return "HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace vesk::testing
