// GET /api/ping and GET /api/state.
#include "core/reply.h"
#include "core/server.h"
#include "core/store.h"
#include "library/library.h"
#include "platform/platform.h"

namespace vesk {

void registerCore(Server& s) {
  s.router.add("GET", "/api/ping", [&s](const httplib::Request&, httplib::Response& res, const PathParams&) {
    s.lastPing = nowNanos();
    s.pinged = true;
    Json j = Json::object();
    j["app"] = "VESK Studio";
    j["ok"] = true;
    writeJSON(res, j);
  });
  s.router.add("GET", "/api/state", [&s](const httplib::Request&, httplib::Response& res, const PathParams&) {
    // A map reply: keys in sorted order; the scan status keeps its field order.
    OJson j = OJson::object();
    std::vector<std::string> roots = s.store->Roots();
    j["hidden"] = s.store->HiddenCount();
    j["os"] = platform::osName();
    j["roots"] = roots.empty() ? OJson(nullptr) : OJson(roots);
    j["scan"] = scanStatusJSON(s.lib->Status());
    writeJSON(res, j);
  });
}

}  // namespace vesk
