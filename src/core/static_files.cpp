// The embedded web folder.
#include <string>
#include <string_view>

#include "core/static_files.h"
#include "core/webfiles.h"

namespace vesk {
namespace {

std::string contentType(std::string_view name) {
  // The extension runs from the last dot, so "app.min.js" gives ".js". A name without a dot gives
  // an empty one and ends at the general binary type, as does ".JS", since case counts.
  auto ext = name.substr(name.rfind('.') == std::string_view::npos ? name.size() : name.rfind('.'));
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

}  // namespace

void serveStatic(const httplib::Request& req, httplib::Response& res) {
  if (req.path == "/index.html") {
    res.set_redirect("/", 301);
    return;
  }
  // Embedded names are compared without the leading slash: "/css/a.css" looks for "css/a.css". The
  // comparison is exact, so a folder path such as "/css/" finds no index page of its own.
  std::string_view name = req.path == "/" ? std::string_view("index.html") : std::string_view(req.path).substr(1);
  for (const auto& f : webFiles()) {
    if (f.name != name) continue;
    // Range requests are answered for every route alike (core/http.cpp).
    res.status = 200;
    res.set_content(f.bytes.data(), f.bytes.size(), contentType(f.name));
    return;
  }
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

}  // namespace vesk
