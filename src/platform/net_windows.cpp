/*
 * Carries out the transport's socket calls with Winsock. The interface passes sockets as plain
 * integers, so each call casts the handle back to SOCKET, and Winsock's SOCKET_ERROR becomes the
 * -1 the callers expect. One poll helper serves both waits, and one formatter serves both address
 * queries.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/net.h"

namespace vesk::platform {

namespace {

int waitFor(SocketHandle s, short events, int ms) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(s);
  p.events = events;
  // With a single entry the result is 0 or 1. An error or hang-up also makes the entry ready, so
  // the caller learns of it from its next recv or send.
  int r = ::WSAPoll(&p, 1, ms);
  if (r == SOCKET_ERROR) return -1;
  return r == 0 ? 0 : 1;
}

// Accepts IPv4 and IPv6 only; on false, ip and port keep their old values.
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

int waitReadable(SocketHandle s, int ms) { return waitFor(s, POLLRDNORM, ms); }
int waitWritable(SocketHandle s, int ms) { return waitFor(s, POLLWRNORM, ms); }

long recvSome(SocketHandle s, char* buf, size_t n) {
  // Winsock takes the length as an int, so a larger request is cut to 1 GiB. A 3 GiB size cast
  // directly would turn negative.
  int r = ::recv(static_cast<SOCKET>(s), buf, int(n > 1 << 30 ? 1 << 30 : n), 0);
  return r == SOCKET_ERROR ? -1 : long(r);
}

long sendSome(SocketHandle s, const char* buf, size_t n) {
  // The same cap as in recvSome: a larger buffer goes out in several calls, each continuing from
  // the count returned before.
  int r = ::send(static_cast<SOCKET>(s), buf, int(n > 1 << 30 ? 1 << 30 : n), 0);
  return r == SOCKET_ERROR ? -1 : long(r);
}

bool peerAddress(SocketHandle s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  return ::getpeername(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&ss), &len) == 0 && addressOf(ss, ip, port);
}

bool localAddress(SocketHandle s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  return ::getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&ss), &len) == 0 && addressOf(ss, ip, port);
}

void closeConnection(SocketHandle s) {
  ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
  ::closesocket(static_cast<SOCKET>(s));
}

void setNoDelay(SocketHandle s) {
  BOOL one = TRUE;
  ::setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void endSending(SocketHandle s) { ::shutdown(static_cast<SOCKET>(s), SD_SEND); }

// Winsock keeps the first queue length of a listening socket; a second listen
// succeeds without changing it, so the queue stays what the server library set.
bool setListenBacklog(SocketHandle s, int backlog) { return ::listen(static_cast<SOCKET>(s), backlog) == 0; }

}  // namespace vesk::platform
