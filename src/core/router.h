#pragma once
// The route table: method + path patterns whose "{name}" segments match exactly
// one path segment. GET routes also answer HEAD. Unmatched requests go to the
// fallback (the static file handler).
#include <httplib.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vesk {

using PathParams = std::map<std::string, std::string>;
using Handler = std::function<void(const httplib::Request&, httplib::Response&, const PathParams&)>;

class Router {
 public:
  void add(const std::string& method, const std::string& pattern, Handler h);

  // Runs the matching handler and returns true, or returns false when no route
  // matches (including a known path with another method).
  bool dispatch(const httplib::Request& req, httplib::Response& res) const;

  // The registered routes as "METHOD pattern", in registration order.
  std::vector<std::string> list() const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segs;
    Handler h;
  };
  std::vector<Route> routes_;
};

// Splits "/a/b/c" into {"a","b","c"} (a trailing slash gives an empty last segment).
std::vector<std::string> splitPath(const std::string& path);

}  // namespace vesk
