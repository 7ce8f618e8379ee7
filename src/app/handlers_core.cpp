// GET /api/ping and GET /api/state.
#include "app/handlers_core.h"

#include <filesystem>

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
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(toPath(dir), ec);
  if (ec) abs = toPath(dir);
  std::string clean = pathText(abs.lexically_normal());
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
