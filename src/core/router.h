#pragma once
// The route table: method + path patterns whose "{name}" segments match exactly
// one path segment. GET routes also answer HEAD. Unmatched requests go to the
// fallback (the static file handler).
#include <httplib.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/body_reader.h"

namespace vesk {

using PathParams = std::map<std::string, std::string>;
using Handler = std::function<void(const httplib::Request&, httplib::Response&, const PathParams&)>;
// A handler that reads the request body itself (req.body stays empty).
using UploadHandler =
    std::function<void(const httplib::Request&, httplib::Response&, const PathParams&, BodyReader& body)>;

// The bytes of a request body a route sees unless it names its own limit:
// the largest ID list. A longer body is cut there.
constexpr size_t kDefaultBodyLimit = size_t(4) << 20;

class Router {
 public:
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segs;
    Handler h;             // set for routes that get the body in req.body
    UploadHandler upload;  // set for routes that read it themselves
    size_t bodyLimit = kDefaultBodyLimit;
  };

  // h sees at most bodyLimit bytes of the body in req.body; the transport
  // holds no more than that in memory.
  void add(const std::string& method, const std::string& pattern, Handler h, size_t bodyLimit = kDefaultBodyLimit);
  // h reads the body as it arrives, at most limit bytes of it.
  void addUpload(const std::string& method, const std::string& pattern, UploadHandler h, size_t limit);

  // The route for the request's method and path (with its path values), or
  // nullptr when none matches (including a known path with another method).
  const Route* find(const httplib::Request& req, PathParams& params) const;

  // Runs the matching handler and returns true, or returns false when no route
  // matches. An upload route gets a body reader of req.body.
  bool dispatch(const httplib::Request& req, httplib::Response& res) const;

  // The registered routes as "METHOD pattern", in registration order.
  std::vector<std::string> list() const;

 private:
  std::vector<Route> routes_;
};

// A body reader over text that is already in memory (a request whose body
// was read whole), cut at limit.
class TextBody : public BodyReader {
 public:
  TextBody(const std::string& text, size_t limit) : text_(text), limit_(limit) {}
  bool read(const Sink& sink) override;
  bool cut() const override { return text_.size() > limit_; }

 private:
  const std::string& text_;
  size_t limit_;
  bool used_ = false;
};

// Splits "/a/b/c" into {"a","b","c"} (a trailing slash gives an empty last segment).
std::vector<std::string> splitPath(const std::string& path);

}  // namespace vesk
