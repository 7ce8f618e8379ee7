#include "core/transport.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

thread_local bool tCloseAfterReply = false;

int msUntil(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// A thread per connection, reused: a new thread starts only when every
// existing one is busy, up to kMaxConnectionThreads; beyond that connections
// wait for a free thread.
class ConnectionPool : public httplib::TaskQueue {
 public:
  ~ConnectionPool() override = default;

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < kMaxConnectionThreads) threads_.emplace_back([this] { work(); });
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        ++idle_;
        cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // stopping
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      fn();
    }
  }

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stop_ = false;
};

enum class Head { Ready, Gone, TooLarge };

// One connection as cpp-httplib's Stream. readHead buffers a whole request
// head first (bounded in time and size); reads then take the buffered bytes
// before the socket's.
class ConnectionStream : public httplib::Stream {
 public:
  explicit ConnectionStream(platform::SocketHandle s) : sock_(s) {}

  bool hasBuffered() const { return pos_ < buf_.size(); }

  // Reads until the buffer holds a complete head ("\r\n\r\n") or the deadline
  // passes. An empty Origin header is rewritten as "Origin: null", the value
  // browsers send for origins nobody may trust: the origin check then refuses it
  // (the library would drop an empty header, leaving the request unmarked).
  Head readHead(Clock::time_point deadline) {
    buf_.erase(0, pos_);
    pos_ = 0;
    lineRun_ = 0;
    size_t scanned = 0;
    for (;;) {
      size_t end = buf_.find("\r\n\r\n", scanned);
      if (end != std::string::npos) {
        if (end + 4 > kMaxHeaderBytes || countLines(end) > kMaxHeaderLines + 1) return Head::TooLarge;
        normalizeOrigin(end + 4);
        return Head::Ready;
      }
      if (buf_.size() > kMaxHeaderBytes || countLines(buf_.size()) > kMaxHeaderLines + 1) return Head::TooLarge;
      scanned = buf_.size() >= 3 ? buf_.size() - 3 : 0;
      if (platform::waitReadable(sock_, msUntil(deadline)) <= 0) return Head::Gone;
      char tmp[4096];
      long n = platform::recvSome(sock_, tmp, sizeof tmp);
      if (n <= 0) return Head::Gone;
      buf_.append(tmp, size_t(n));
    }
  }

  bool is_readable() const override {
    return hasBuffered() || platform::waitReadable(sock_, int(kIoTimeout.count())) > 0;
  }
  bool is_writable() const override { return platform::waitWritable(sock_, int(kIoTimeout.count())) > 0; }

  // The library reads lines (chunk sizes, trailers) one byte per call and
  // keeps the whole line; a run of single-byte reads longer than
  // kMaxHeaderBytes without a line end fails the read, so such a line cannot
  // grow without bound. Small reads are served from a buffer filled a few
  // kilobytes at a time.
  ssize_t read(char* ptr, size_t size) override {
    if (size == 1) {
      if (++lineRun_ > kMaxHeaderBytes) return -1;
    } else {
      lineRun_ = 0;
    }
    if (!hasBuffered() && size < kReadAhead) {
      if (!is_readable()) return -1;
      buf_.resize(kReadAhead);
      pos_ = 0;
      long n = platform::recvSome(sock_, buf_.data(), kReadAhead);
      buf_.resize(n > 0 ? size_t(n) : 0);
      if (n <= 0) return n;
    }
    if (hasBuffered()) {
      size_t n = std::min(size, buf_.size() - pos_);
      std::memcpy(ptr, buf_.data() + pos_, n);
      pos_ += n;
      if (size == 1 && *ptr == '\n') lineRun_ = 0;
      return ssize_t(n);
    }
    if (!is_readable()) return -1;
    return platform::recvSome(sock_, ptr, size);
  }

  // The library writes a reply's head and its body in two calls. The head is
  // held back and leaves together with the body's first piece in one send, so
  // a small reply is one segment: the peer never sees a head whose body waits
  // for its acknowledgement (which it may delay by 40 to 200 ms).
  ssize_t write(const char* ptr, size_t size) override {
    if (held_.empty() && isReplyHead(ptr, size)) {
      held_.assign(ptr, size);
      return ssize_t(size);
    }
    if (!held_.empty()) {
      if (held_.size() + size <= kJoinUpTo) {
        held_.append(ptr, size);
        return flush() ? ssize_t(size) : -1;
      }
      if (!flush()) return -1;
    }
    return sendPiece(ptr, size);
  }

  // Sends a held reply head; call when the library is done with a request.
  bool flush() {
    std::string out;
    out.swap(held_);
    size_t off = 0;
    while (off < out.size()) {
      long n = sendPiece(out.data() + off, out.size() - off);
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { platform::peerAddress(sock_, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { platform::localAddress(sock_, ip, port); }
  socket_t socket() const override { return socket_t(sock_); }

 private:
  // A complete reply head as the library writes it: status line and headers
  // up to the empty line, and not an interim reply (100 Continue must reach
  // the client before it sends its body).
  static bool isReplyHead(const char* p, size_t n) {
    constexpr std::string_view kStart = "HTTP/1.1 ";
    const std::string_view s(p, n);
    return s.size() > kStart.size() + 3 && s.starts_with(kStart) && s[kStart.size()] != '1' && s.ends_with("\r\n\r\n");
  }

  // Sends the first bytes of [p, p + n), at most kSendPiece, once the peer
  // takes data again; the count sent, or -1. The socket's send time-out
  // (kIoTimeout, set by the library) bounds a call: on Linux a call that
  // runs out of time returns what it has sent, but on Windows it fails, even
  // when the peer took all but the last bytes. So a reply of many megabytes
  // sent at once would break off at a reader slower than that (a busy
  // browser on a loaded machine); in pieces, only a reader that takes nothing
  // for that long loses the connection, on both systems.
  long sendPiece(const char* p, size_t n) {
    if (!is_writable()) return -1;
    return platform::sendSome(sock_, p, std::min(n, kSendPiece));
  }

  size_t countLines(size_t upTo) const {
    return size_t(std::count(buf_.begin() + long(pos_), buf_.begin() + long(upTo), '\n'));
  }

  void normalizeOrigin(size_t headEnd) {
    size_t line = buf_.find("\r\n", pos_);
    while (line != std::string::npos && line + 2 < headEnd) {
      const size_t start = line + 2;
      const size_t next = buf_.find("\r\n", start);
      const size_t colon = buf_.find(':', start);
      if (colon != std::string::npos && colon < next && colon - start == 6 &&
          std::equal(buf_.begin() + long(start), buf_.begin() + long(colon), "origin",
                     [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }) &&
          buf_.find_first_not_of(" \t", colon + 1) >= next) {
        buf_.replace(colon + 1, next - colon - 1, " null");
        return;
      }
      line = next;
    }
  }

  static constexpr size_t kReadAhead = 4096;
  // A held head and a body piece up to this size together go out in one send.
  static constexpr size_t kJoinUpTo = 64 << 10;
  // The most one send hands over: a reader needs to take about 50 KB/s to
  // move it within kIoTimeout.
  static constexpr size_t kSendPiece = 256 << 10;

  platform::SocketHandle sock_;
  std::string buf_;  // read but not yet consumed bytes from pos_ on
  size_t pos_ = 0;
  size_t lineRun_ = 0;  // single-byte reads since the last line end
  std::string held_;    // a reply head not sent yet
};

// A reply written before the library saw the request.
void writeRawError(ConnectionStream& strm, int status, const char* reason, const std::string& msg) {
  const std::string body = "{\"error\":\"" + msg + "\"}\n";
  const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                           "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = strm.write(text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += size_t(n);
  }
}

// Before closing a connection whose client may still be sending (a refused
// body, an oversized head): closing with unread bytes makes the system reset
// the connection, and the client may lose the error reply it has not read yet.
// So the reply is finished, and what the client still sends is read and
// dropped for a moment first (bounded in time and bytes).
void lingerAndDrain(platform::SocketHandle s) {
  constexpr auto kLinger = std::chrono::milliseconds(2000);
  constexpr size_t kDrainBytes = size_t(64) << 20;
  platform::endSending(s);
  const auto until = Clock::now() + kLinger;
  size_t drained = 0;
  char buf[16384];
  while (drained < kDrainBytes && platform::waitReadable(s, msUntil(until)) > 0) {
    long n = platform::recvSome(s, buf, sizeof buf);
    if (n <= 0) break;
    drained += size_t(n);
  }
}

}  // namespace

HttpServer::HttpServer() {
  new_task_queue = [] { return new ConnectionPool(); };
  set_payload_max_length(kMaxBody);
  // What the library announces in Keep-Alive headers; the loop below enforces it.
  set_keep_alive_max_count(kKeepAliveRequests);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kKeepAliveIdle).count());
  set_read_timeout(kIoTimeout);
  set_write_timeout(kIoTimeout);
}

bool HttpServer::raiseBacklog() { return platform::setListenBacklog(platform::SocketHandle(svr_sock_.load()), kListenBacklog); }

int HttpServer::openConnections() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& [addr, count] : perClient_) n += count;
  return n;
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  const auto s = platform::SocketHandle(sock);
  const auto accepted = Clock::now();
  // Replies are written whole (see ConnectionStream::write); each one must
  // leave at once, not wait for the acknowledgement of the one before.
  platform::setNoDelay(s);
  ConnectionStream strm(s);

  std::string peer;
  int peerPort = 0;
  platform::peerAddress(s, peer, peerPort);
  bool admitted;
  bool unreadInput = false;  // the connection ends with bytes of the client not read
  {
    std::lock_guard lock(mu_);
    admitted = ++perClient_[peer] <= kMaxConnectionsPerClient;
  }
  if (!admitted) {
    writeRawError(strm, 503, "Service Unavailable", "Zu viele Verbindungen");
  } else {
    for (int n = 0; n < kKeepAliveRequests && svr_sock_ != INVALID_SOCKET; ++n) {
      // The first request must come within the head deadline of the accept;
      // later ones may idle for the keep-alive time, then have the same
      // deadline from their first byte.
      Clock::time_point deadline = accepted + kHeaderDeadline;
      if (n > 0) {
        if (!strm.hasBuffered() && platform::waitReadable(s, int(kKeepAliveIdle.count())) <= 0) break;
        deadline = Clock::now() + kHeaderDeadline;
      }
      const Head h = strm.readHead(deadline);
      if (h == Head::TooLarge) {
        writeRawError(strm, 431, "Request Header Fields Too Large", "Anfragekopf zu groß");
        unreadInput = true;
      }
      if (h != Head::Ready) break;
      tCloseAfterReply = false;
      bool closed = false;
      const bool served = process_request(strm, n + 1 == kKeepAliveRequests, closed, nullptr);
      const bool ok = strm.flush() && served;
      unreadInput = tCloseAfterReply;
      if (!ok || closed || tCloseAfterReply) break;
    }
  }
  if (!admitted || unreadInput) lingerAndDrain(s);
  {
    std::lock_guard lock(mu_);
    if (--perClient_[peer] == 0) perClient_.erase(peer);
  }
  platform::closeConnection(s);
  return true;
}

void closeAfterReply(httplib::Response& res) {
  tCloseAfterReply = true;
  res.set_header("Connection", "close");
}

}  // namespace vesk
