#pragma once
// The socket calls of the HTTP transport: waiting, reading and writing on an
// accepted connection, its addresses, closing it, and the listen queue length.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk::platform {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;  // SOCKET
#else
using SocketHandle = int;
#endif

// Waits at most ms milliseconds until s can be read (bytes or the peer's close)
// or written. 1 ready, 0 time-out, -1 error. Interrupted waits are resumed.
int waitReadable(SocketHandle s, int ms);
int waitWritable(SocketHandle s, int ms);

// One recv/send: the byte count, 0 when the peer closed (recv only), -1 on error.
// send never raises SIGPIPE.
long recvSome(SocketHandle s, char* buf, size_t n);
long sendSome(SocketHandle s, const char* buf, size_t n);

// The numeric address and port of the peer or of the local end; false when unknown.
bool peerAddress(SocketHandle s, std::string& ip, int& port);
bool localAddress(SocketHandle s, std::string& ip, int& port);

// Sends every write at once instead of holding small ones back until the
// peer acknowledges the previous one (turns off Nagle's algorithm).
void setNoDelay(SocketHandle s);

// Shuts the connection down in both directions and closes the socket.
void closeConnection(SocketHandle s);

// Ends the sending direction only (the peer reads an end of stream after
// everything sent so far); reading goes on.
void endSending(SocketHandle s);

// Sets the accept queue length of a bound, listening socket. False when the
// system refuses it.
bool setListenBacklog(SocketHandle s, int backlog);

}  // namespace vesk::platform
