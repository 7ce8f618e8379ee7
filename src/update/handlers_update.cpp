#include "update/handlers_update.h"

#include "core/reply.h"
#include "update/update.h"

namespace vesk {

void registerUpdate(Router& r, Updater& u) {
  r.add("GET", "/api/update", [&u](const httplib::Request&, httplib::Response& res, const PathParams&) {
    writeJSON(res, u.Status());
  });
  // The check waits for the manifest; a failure is reported inside the status
  // object, because the front end renders it like any other status.
  r.add("POST", "/api/update/check", [&u](const httplib::Request&, httplib::Response& res, const PathParams&) {
    std::string err = u.Check();
    Json j = u.Status();
    if (!err.empty()) j["error"] = err;
    writeJSON(res, j);
  });
  r.add("POST", "/api/update/apply", [&u](const httplib::Request&, httplib::Response& res, const PathParams&) {
    if (std::string err = u.Apply(); !err.empty()) return httpErr(res, 500, err);
    Json j = Json::object();
    j["ok"] = true;
    writeJSON(res, j);
  });
}

}  // namespace vesk
