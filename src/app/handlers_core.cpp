// GET /api/ping and GET /api/state.
#include "app/handlers_core.h"

#include "core/reply.h"
#include "core/store.h"
#include "library/library.h"
#include "platform/platform.h"

namespace vesk {

void registerCore(Router& r, Heartbeat& heart, std::shared_ptr<Store> store, std::shared_ptr<Library> lib) {
  r.add("GET", "/api/ping", [&heart](const httplib::Request&, httplib::Response& res, const PathParams&) {
    heart.ping();
    Json j = Json::object();
    j["app"] = "VESK Studio";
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
