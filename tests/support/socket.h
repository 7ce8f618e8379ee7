#pragma once
// Plain TCP sockets on 127.0.0.1 for tests, on Linux (BSD sockets) and on
// Windows (Winsock): raw requests no HTTP client would send, and loopback
// ports that refuse connections.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk::testing {

namespace detail {
#ifdef _WIN32
using Sock = SOCKET;
inline const Sock kNoSocket = INVALID_SOCKET;
inline void closeSock(Sock s) { ::closesocket(s); }
// Winsock must be started once per process before the first socket.
inline void startSockets() {
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  (void)started;
}
#else
using Sock = int;
inline const Sock kNoSocket = -1;
inline void closeSock(Sock s) { ::close(s); }
inline void startSockets() {}
#endif

inline sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
}  // namespace detail

// The few socket calls a hand-written test server needs, the same on both
// systems.
using SocketHandle = detail::Sock;
inline const SocketHandle kNoSocket = detail::kNoSocket;
inline void closeSocket(SocketHandle s) { detail::closeSock(s); }
// Whether s is readable (data, a connection to accept, or a close) within ms.
inline bool pollReadable(SocketHandle s, int ms) {
#ifdef _WIN32
  WSAPOLLFD p{s, POLLIN, 0};
  return ::WSAPoll(&p, 1, ms) > 0;
#else
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
#endif
}
inline std::ptrdiff_t sendSome(SocketHandle s, const char* data, size_t n) {
#ifdef _WIN32
  return ::send(s, data, int(n), 0);
#else
  return ::send(s, data, n, MSG_NOSIGNAL);
#endif
}
inline std::ptrdiff_t receiveSome(SocketHandle s, char* buf, size_t n) {
#ifdef _WIN32
  return ::recv(s, buf, int(n), 0);
#else
  return ::recv(s, buf, n, 0);
#endif
}
// A socket listening on 127.0.0.1 at a port the system chooses (port set).
inline SocketHandle listenLoopback(int backlog, int& port) {
  detail::startSockets();
  SocketHandle s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = detail::loopback(0);
  socklen_t len = sizeof a;
  if (s == kNoSocket || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (s != kNoSocket) closeSocket(s);
    return kNoSocket;
  }
  port = ntohs(a.sin_port);
  return s;
}
inline SocketHandle acceptOne(SocketHandle s) { return ::accept(s, nullptr, nullptr); }

// A connection to 127.0.0.1:port; no single send or receive waits longer than
// the time-out, so a broken server cannot hang a test.
class LoopbackSocket {
 public:
  // receiveBuffer > 0 sets the socket's receive buffer to that many bytes, so
  // that a reader that reads slowly holds back the sender soon.
  LoopbackSocket(int port, std::chrono::seconds timeout, int receiveBuffer = 0) {
    detail::startSockets();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ == detail::kNoSocket) return;
    if (receiveBuffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
#ifdef _WIN32
    DWORD tv = DWORD(std::chrono::milliseconds(timeout).count());
#else
    timeval tv{long(timeout.count()), 0};
#endif
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&tv), sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tv), sizeof tv);
    sockaddr_in a = detail::loopback(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      detail::closeSock(fd_);
      fd_ = detail::kNoSocket;
    }
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() { close(); }

  bool connected() const { return fd_ != detail::kNoSocket; }
  void close() {
    if (connected()) detail::closeSock(fd_);
    fd_ = detail::kNoSocket;
  }

  // Sends all bytes; false when the connection broke first.
  bool sendAll(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
#ifdef _WIN32
      int n = ::send(fd_, s.data() + off, int(s.size() - off), 0);
#else
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
#endif
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }
  // Up to n bytes; 0 when the server closed, negative on an error or time-out.
  std::ptrdiff_t receive(char* buf, size_t n) {
#ifdef _WIN32
    return ::recv(fd_, buf, int(n), 0);
#else
    return ::recv(fd_, buf, n, 0);
#endif
  }
  // Whether the server has written something (or closed) within the time
  // given; by default at once, without waiting.
  bool readable(std::chrono::milliseconds within = std::chrono::milliseconds(0)) {
#ifdef _WIN32
    WSAPOLLFD p{fd_, POLLIN, 0};
    return ::WSAPoll(&p, 1, int(within.count())) > 0;
#else
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, int(within.count())) > 0;
#endif
  }
  // Everything until the server closes the connection (or a receive times out).
  std::string readToEnd() {
    std::string out;
    char buf[4096];
    for (std::ptrdiff_t n; (n = receive(buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
  }

 private:
  detail::Sock fd_ = detail::kNoSocket;
};

// A loopback port chosen by the system and bound without listening:
// connections to it are refused, and no other test can take it while the
// object lives.
class BoundPort {
 public:
  BoundPort() {
    detail::startSockets();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = detail::loopback(0);
    socklen_t len = sizeof a;
    if (fd_ != detail::kNoSocket && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  BoundPort(const BoundPort&) = delete;
  BoundPort& operator=(const BoundPort&) = delete;
  ~BoundPort() {
    if (fd_ != detail::kNoSocket) detail::closeSock(fd_);
  }
  int port() const { return port_; }

 private:
  detail::Sock fd_ = detail::kNoSocket;
  int port_ = 0;
};

}  // namespace vesk::testing
