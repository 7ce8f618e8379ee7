/*
 * Serves the online database routes and starts the long runs behind them. A POST claims the single
 * run slot that sync and upload share, hands the work to a detached thread and answers at once.
 * The result of a run is therefore not in its reply; GET /api/online reports progress, errors and
 * notes from the status.
 */
#include "accounts/handlers_online.h"

#include <thread>

#include "accounts/account.h"
#include "accounts/online.h"
#include "core/reply.h"
#include "core/router.h"

namespace vesk {
namespace {

// The upload request lists item IDs; 8 MiB hold far more than any library.
constexpr size_t kLimitUpload = 8u << 20;

bool mayUpload(const std::string& role) { return role == "owner" || role == "admin"; }

}  // namespace

void registerOnline(Router& r, Online& online, Account& account, std::function<bool()> signedIn) {
  r.add("GET", "/api/online", [&online, &account, signedIn](const auto&, auto& res, const auto&) {
    const std::string role = account.role();
    writeJSON(res, Json{{"configured", !account.base().empty()},
                        {"loggedIn", signedIn && signedIn()},
                        {"role", role},
                        {"canUpload", mayUpload(role)},
                        {"status", onlineStatusJSON(online.status())},
                        {"clothing", online.nClothing()},
                        {"logos", online.nLogos()}});
  });
  r.add("POST", "/api/online/sync", [&online](const auto&, auto& res, const auto&) {
    if (online.running()) {
      writeJSON(res, Json{{"ok", true}, {"already", true}});
      return;
    }
    if (!online.ready()) {
      httpErr(res, 400, "Bitte melde dich mit Discord an. Die Online-Datenbank braucht ein Konto.");
      return;
    }
    // Two requests can both get past the check above, but the atomic claim lets one through. The
    // loser gets "already" even when the run holding the slot is an upload.
    if (!online.beginSync()) {
      writeJSON(res, Json{{"ok", true}, {"already", true}});
      return;
    }
    std::thread([&online] { online.runSync(); }).detach();
    writeJSON(res, Json{{"ok", true}});
  });
  r.add("POST", "/api/online/upload", [&online, &account](const auto& req, auto& res, const auto&) {
    if (!mayUpload(account.role())) {
      httpErr(res, 403, "Nur Owner und Admins dürfen in die Online-Datenbank hochladen.");
      return;
    }
    Json j;
    if (!readJSON(req, res, kLimitUpload, j)) return;
    std::vector<std::string> ids;
    bool all = false, allLogos = false;
    if (j.is_object()) {
      // Only a JSON true counts: {"all": "true"} without ids leaves everything unset and ends in
      // the 400 below.
      all = j.contains("all") && j["all"].is_boolean() && j["all"].get<bool>();
      allLogos = j.contains("allLogos") && j["allLogos"].is_boolean() && j["allLogos"].get<bool>();
      if (j.contains("ids") && j["ids"].is_array())
        for (const auto& id : j["ids"])
          if (id.is_string()) ids.push_back(id.get<std::string>());
    }
    if (!all && !allLogos && ids.empty()) {
      httpErr(res, 400, "Nichts ausgewählt.");
      return;
    }
    // Claimed after all checks, since only runUpload frees the slot; a return between here and the
    // thread would block every later run.
    if (!online.beginUpload()) {
      httpErr(res, 409, "Es läuft schon ein Abgleich oder Upload.");
      return;
    }
    // The list moves into the thread because the handler returns first. With all set, runUpload
    // ignores ids; allLogos adds to either choice.
    std::thread([&online, ids = std::move(ids), all, allLogos] { online.runUpload(ids, all, allLogos); }).detach();
    writeJSON(res, Json{{"ok", true}});
  }, kLimitUpload);
}

}  // namespace vesk
