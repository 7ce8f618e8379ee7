#pragma once
// One outbound HTTP(S) exchange with a deadline for the whole of it:
// connecting, sending, the reply's head and all of its body. The HTTP library
// bounds each single read and write only, so a peer that sends a byte every
// few seconds could hold a request for ever.
//
// The exchange runs on a worker thread while the caller waits. When the
// deadline passes first, the caller gets a late result at once, the
// connection is shut down, and none of the caller's callbacks is called again
// (a callback that is running when the deadline passes finishes first). The
// worker ends as soon as the library notices the shut-down connection; until
// then it owns everything it touches, so the caller's objects may go.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vesk {

struct OutboundRequest {
  std::string origin;  // "http://host[:port]" or "https://host[:port]"
  std::string method = "GET";
  std::string path = "/";  // path and query
  // The path is sent as it stands; else blanks, "+" and bytes beyond ASCII in
  // it are escaped on the way out.
  bool escaped = false;
  httplib::Headers headers;
  std::string body;  // sent with contentType unless uploadFile is set
  std::string contentType;
  // The first `length` bytes of this file (UTF-8 path) are the body, read
  // piece by piece; onSent hears the bytes sent so far.
  std::string uploadFile;
  uint64_t length = 0;
  std::function<void(uint64_t)> onSent;
  // The reply's status and headers; false stops the exchange.
  std::function<bool(const httplib::Response&)> onHead;
  // Each piece of the reply's body, whatever the status; false stops.
  std::function<bool(const char*, size_t)> onData;
  std::chrono::milliseconds deadline{15000};
};

struct OutboundResult {
  bool late = false;  // the deadline passed before the exchange ended
  httplib::Error error = httplib::Error::Success;  // why the exchange failed
  int status = 0;  // of the reply, 0 when none arrived
  // True when the whole reply arrived in time.
  bool complete() const { return !late && error == httplib::Error::Success; }
};

// Runs the exchange and waits for it at most r.deadline. Redirects are not
// followed. Thread-safe; the callbacks run on another thread, one at a time,
// and only before this returns.
OutboundResult sendOutbound(const OutboundRequest& r);

// The failure of an exchange in words a user can act on ("" when complete).
std::string describeOutbound(const OutboundResult& r);

}  // namespace vesk
