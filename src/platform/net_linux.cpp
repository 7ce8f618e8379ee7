/*
 * Carries out the transport's socket calls with POSIX functions. Both waits share one poll helper
 * and both address queries one formatter, so only the event or the end of the connection differs.
 * Waiting, reading and writing start over when a signal interrupts them, so callers get -1 only
 * for other errors.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net.h"

namespace vesk::platform {

namespace {

int waitFor(SocketHandle s, short events, int ms) {
  pollfd p{s, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, ms);
    // A signal restarts the wait with the full ms: interrupted after 600 of 1000, it can last 1600
    // in total.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    // An error or hang-up counts as ready: the following recv reports it.
    return 1;
  }
}

// Leaves ip and port untouched when it returns false. The port is stored in network byte order, so
// the bytes 1F 90 become 8080.
bool addressOf(const sockaddr_storage& ss, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    if (!inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf)) return false;
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (!inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf)) return false;
    port = ntohs(a->sin6_port);
  } else {
    return false;
  }
  ip = buf;
  return true;
}

}  // namespace

int waitReadable(SocketHandle s, int ms) { return waitFor(s, POLLIN, ms); }
int waitWritable(SocketHandle s, int ms) { return waitFor(s, POLLOUT, ms); }

long recvSome(SocketHandle s, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::recv(s, buf, n, 0);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : long(r);
  }
}

long sendSome(SocketHandle s, const char* buf, size_t n) {
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process. Fewer than n bytes may be taken, so the caller must go on from
    // the returned count.
    ssize_t r = ::send(s, buf, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : long(r);
  }
}

bool peerAddress(SocketHandle s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  return ::getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len) == 0 && addressOf(ss, ip, port);
}

bool localAddress(SocketHandle s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  return ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) == 0 && addressOf(ss, ip, port);
}

void setNoDelay(SocketHandle s) {
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void closeConnection(SocketHandle s) {
  ::shutdown(s, SHUT_RDWR);
  ::close(s);
}

void endSending(SocketHandle s) { ::shutdown(s, SHUT_WR); }

// Listening again on a listening socket only changes its queue length.
bool setListenBacklog(SocketHandle s, int backlog) { return ::listen(s, backlog) == 0; }

}  // namespace vesk::platform
