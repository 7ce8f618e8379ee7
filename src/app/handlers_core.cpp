// GET /api/ping, GET /api/ping/hold and GET /api/state.
#include "app/handlers_core.h"

#include <filesystem>
#include <thread>

#include "core/reply.h"
#include "core/store.h"
#include "library/library.h"
#include "library/names.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
using vesk::platform::pathText;
using vesk::platform::toPath;

std::string dataFolderId(const std::string& dir) {
  // The folder as the system names it (links resolved; on Windows also case
  // and short names as stored), so every way of writing one folder gives one
  // identity. A folder that cannot be resolved is named by its cleaned text.
  std::string clean = platform::realPath(dir);
  if (clean.empty()) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(toPath(dir), ec);
    if (ec) abs = toPath(dir);
    clean = pathText(abs.lexically_normal());
  }
  while (clean.size() > 1 && (clean.back() == '/' || clean.back() == '\\')) clean.pop_back();  // "dir/" is "dir"
  return shortHash(clean, 16);
}

void registerCore(Router& r, Heartbeat& heart, std::shared_ptr<Store> store, std::shared_ptr<Library> lib) {
  r.add("GET", "/api/ping", [&heart, data = dataFolderId(store->dir())](const httplib::Request&, httplib::Response& res,
                                                                       const PathParams&) {
    heart.ping();
    Json j = Json::object();
    j["app"] = "VESK Studio";
    j["data"] = data;
    j["ok"] = true;
    writeJSON(res, j);
  });
  r.add("GET", "/api/ping/hold", [&heart](const httplib::Request&, httplib::Response& res, const PathParams&) {
    heart.ping();
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    // Not a type the HTTP layer compresses: each byte must leave at once.
    res.set_chunked_content_provider("application/octet-stream", [&heart](size_t, httplib::DataSink& sink) {
      if (!sink.write("\n", 1)) return false;
      heart.ping();
      std::this_thread::sleep_for(heart.holdBeat);
      return true;
    });
  });
  r.add("GET", "/api/state", [store, lib](const httplib::Request&, httplib::Response& res, const PathParams&) {
    // A map reply: keys in sorted order; the scan status keeps its field order.
    OJson j = OJson::object();
    std::vector<std::string> roots = store->Roots();
    j["hidden"] = store->HiddenCount();
    j["os"] = platform::osName();
    j["roots"] = roots.empty() ? OJson(nullptr) : OJson(roots);
    j["scan"] = scanStatusJSON(lib->Status());
    writeJSON(res, j);
  });
}

}  // namespace vesk
