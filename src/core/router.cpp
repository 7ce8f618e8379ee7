/*
 * Keeps the routes in a list and hands each request to the first one added whose method and path
 * segments fit. Patterns are split once on adding, and request paths go through the same splitter,
 * so both treat slashes alike. Dispatching calls whichever of a route's two handlers is set and
 * gives an upload handler a bounded, one-time reader over the body.
 */
#include "core/router.h"

#include <algorithm>

namespace vesk {

// The result is never empty: "" and "/" both give one empty segment, and "/a/" gives "a" and "".
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> out;
  size_t start = (!path.empty() && path[0] == '/') ? 1 : 0;
  for (;;) {
    size_t end = path.find('/', start);
    out.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

void Router::add(const std::string& method, const std::string& pattern, Handler h, size_t bodyLimit) {
  routes_.push_back(Route{method, pattern, splitPath(pattern), std::move(h), nullptr, bodyLimit});
}

void Router::addUpload(const std::string& method, const std::string& pattern, UploadHandler h, size_t limit) {
  routes_.push_back(Route{method, pattern, splitPath(pattern), nullptr, std::move(h), limit});
}

const Router::Route* Router::find(const httplib::Request& req, PathParams& params) const {
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  std::vector<std::string> segs = splitPath(req.path);
  for (const auto& r : routes_) {
    if (r.method != method || r.segs.size() != segs.size()) continue;
    // An earlier route may have failed after some of its segments had filled params.
    params.clear();
    bool ok = true;
    for (size_t i = 0; i < segs.size() && ok; ++i) {
      const std::string& p = r.segs[i];
      // The size test makes a bare "{}" a literal segment, and an empty path segment never fills a
      // placeholder.
      if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
        if (segs[i].empty()) ok = false;
        else params[p.substr(1, p.size() - 2)] = segs[i];
      } else {
        ok = p == segs[i];
      }
    }
    if (ok) return &r;
  }
  params.clear();
  return nullptr;
}

bool Router::dispatch(const httplib::Request& req, httplib::Response& res) const {
  PathParams params;
  const Route* r = find(req, params);
  if (!r) return false;
  if (r->upload) {
    TextBody body(req.body, r->bodyLimit);
    r->upload(req, res, params, body);
  } else {
    r->h(req, res, params);
  }
  return true;
}

bool TextBody::read(const Sink& sink) {
  if (used_) return false;
  used_ = true;
  const size_t n = std::min(text_.size(), limit_);
  return n == 0 || sink(text_.data(), n);
}

std::vector<std::string> Router::list() const {
  std::vector<std::string> out;
  for (const auto& r : routes_) out.push_back(r.method + " " + r.pattern);
  return out;
}

}  // namespace vesk
