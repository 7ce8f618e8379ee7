#pragma once
// The connections of the local HTTP server. cpp-httplib parses requests and
// dispatches them; this class runs each connection itself so that no client,
// however slow or hostile, costs more than the limits below:
//  - every connection gets its own thread from a pool that grows on demand, so
//    slow clients never hold up the window's heartbeat behind a fixed number of
//    busy workers;
//  - the request head (request line and headers) is read completely before
//    cpp-httplib sees it, within kHeaderDeadline and kMaxHeaderBytes /
//    kMaxHeaderLines (the library itself reads header lines without bound);
//  - one peer address holds at most kMaxConnectionsPerClient connections;
//  - the accept queue holds kListenBacklog connections instead of the
//    library's 5.
// Request bodies are bounded by installRoutes (core/http.h) through kMaxBody.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace vesk {

// The largest request body after decoding, for every transport (length,
// chunked, until close): the largest upload (400 MiB) with room for framing.
constexpr size_t kMaxBody = size_t(420) << 20;

// Request line and headers together; browsers send well under 8 KiB.
constexpr size_t kMaxHeaderBytes = 64 << 10;
constexpr size_t kMaxHeaderLines = 100;

// A request head must arrive whole within this time from its first byte (and
// the first request of a connection within this time from the accept). A
// browser sends its head in one packet; a client that trickles it loses the
// connection instead of holding a thread.
constexpr std::chrono::milliseconds kHeaderDeadline{3000};

// How long an open connection may wait idle for its next request.
constexpr std::chrono::milliseconds kKeepAliveIdle{5000};
constexpr int kKeepAliveRequests = 100;

// Per-read and per-write wait once the head is in (bodies and replies).
constexpr std::chrono::milliseconds kIoTimeout{5000};

// Connections one peer address may hold at once; the rest are answered 503 at
// once. A browser keeps at most 6 per host; bursts of a few hundred short
// requests from local tools stay below it.
constexpr int kMaxConnectionsPerClient = 256;

// Threads serving connections at most: the per-client cap plus a reserve, so
// connections over the cap still get their quick 503 instead of queueing.
constexpr size_t kMaxConnectionThreads = 320;

// Length of the accept queue: bursts of a few hundred connections are queued,
// not reset.
constexpr int kListenBacklog = 512;

class HttpServer : public httplib::Server {
 public:
  HttpServer();

  // Lengthens the accept queue to kListenBacklog; call after binding. False
  // when the system keeps the old length.
  bool raiseBacklog();

  // Open connections right now (all peers).
  int openConnections() const;

 private:
  // Runs one accepted connection on a pool thread: head, request, keep-alive.
  bool process_and_close_socket(socket_t sock) override;

  mutable std::mutex mu_;           // guards perClient_
  std::map<std::string, int> perClient_;  // open connections by peer address
};

// Makes the connection of the request handled on this thread close after the
// reply (sets "Connection: close"). For replies given without reading the
// announced body: its bytes must not be read as the next request.
void closeAfterReply(httplib::Response& res);

}  // namespace vesk
