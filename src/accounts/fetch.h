#pragma once
// One HTTP(S) request to an outside service (Discord, the online database),
// with a deadline for the whole exchange and a cap on how much of the reply
// is read.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

struct FetchRequest {
  std::string method = "GET";
  std::string url;  // http:// or https://, host, optional port, path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when not empty, with contentType
  std::string contentType;
  std::chrono::milliseconds timeout{12000};  // the whole exchange, from connecting to the last byte
  size_t maxBytes = 1 << 20;                 // the reply body is cut here
};

struct FetchReply {
  std::string error;  // empty when a reply arrived; else why none did (German)
  int status = 0;
  std::string body;  // at most maxBytes
};

// Sends the request and waits for the reply. Redirects are not followed, so
// a bearer header never reaches a host other than the one named. Thread-safe.
FetchReply fetchURL(const FetchRequest& r);

// Splits "scheme://host[:port]/path?query" into origin ("scheme://host[:port]")
// and the rest ("/path?query", "/" when empty). False for anything but http
// and https or without a host.
bool splitURL(const std::string& url, std::string& origin, std::string& rest);

// Form encoding of one value: letters, digits and -_.~ stay, a blank becomes
// "+", every other byte is %XX with upper-case hex.
std::string formEscape(const std::string& s);

// Path-segment encoding: like formEscape, but a blank becomes %20.
std::string pathEscape(const std::string& s);

}  // namespace vesk
