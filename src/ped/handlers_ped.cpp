// The ped folder routes: which body parts the studio uses, uploading parts per
// gender, the automatic search of the computer, rescanning and clearing.
#include "ped/handlers_ped.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/cache.h"
#include "core/datadir.h"
#include "core/reply.h"
#include "core/router.h"
#include "core/store.h"
#include "library/library.h"
#include "library/work.h"
#include "ped/pedfolder.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// Uploaded body parts are cut at this size.
constexpr size_t kLimitPedUpload = size_t(200) << 20;
// The automatic search gives up after this long; the page says it may take
// about this long.
constexpr auto kSearchTime = std::chrono::seconds(25);

// Only the bytes A to Z change, so the bytes of UTF-8 letters such as "Ä" pass through intact.
std::string lowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Text made only of blanks gives "". Otherwise both ends are inclusive, hence the + 1: for " ab "
// a is 1 and the last kept index 2, so the length is 2.
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

void replyOK(Res& res) {
  Json j = Json::object();
  j["ok"] = true;
  writeJSON(res, j);
}

// Registers the ped folder as a work folder unless it is one; "" or the
// reason work.json could not be written.
std::string ensurePedRoot(const PedDeps& d) { return d.work->add(d.ped->dir(), d.store->Roots()); }

void handlePedGet(const PedDeps& d, const Req&, Res& res) {
  auto parts = choosePedParts(d.lib->ItemsOf(d.ped->dir()));
  Json j = Json::object();
  for (const char* g : {"m", "f"}) {
    Json list = Json::array();
    for (const auto& p : parts[g]) list.push_back(pedPartJSON(p));
    j[g] = list;
  }
  j["scan"] = Json::parse(encodeJSON(scanStatusJSON(d.lib->Status())));
  j["search"] = d.ped->progressJSON();
  writeJSON(res, j);
}

// Only stores the file. Registering the folder and scanning it are left to handlePedRescan, so
// several parts can be uploaded before one scan.
void handlePedUpload(const PedDeps& d, const Req& req, Res& res, BodyReader& body) {
  const std::string g = req.get_param_value("g");
  if (g != "m" && g != "f") return httpErr(res, 400, "Geschlecht fehlt");
  std::string name = req.get_param_value("name");
  // Cutting at either separator keeps the file inside the gender's folder: "C:\x\Head_000_r.ydd"
  // ends up as "head_000_r.ydd".
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  name = lowerASCII(name);
  const bool typed = name.size() > 4 && (name.ends_with(".ydd") || name.ends_with(".ytd"));
  // A NUL would end the name early at the system call and drop the extension.
  if (!typed || name.find('\0') != std::string::npos) return httpErr(res, 400, "Nur .ydd- und .ytd-Dateien");
  // The folder must be named exactly "m" or "f", because choosePedParts reads an item's gender
  // from its folder name.
  const fs::path dir = toPath(d.ped->dir()) / toPath(g);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return httpErr(res, 500, ec.message());
  if (auto err = writeFileFromBody(pathText(dir / toPath(name)), body); !err.empty())
    return httpErr(res, 500, err);
  replyOK(res);
}

void handlePedRescan(const PedDeps& d, const Req&, Res& res) {
  if (auto err = ensurePedRoot(d); !err.empty()) return httpErr(res, 500, err);
  // The thread outlives this request, so it owns copies of the library pointer and the path rather
  // than a reference to d. The reply doesn't wait for the scan.
  std::thread([lib = d.lib, dir = d.ped->dir()] { lib->ScanRoot(dir); }).detach();
  replyOK(res);
}

void handlePedAuto(const PedDeps& d, const Req& req, Res& res) {
  Json body;
  if (!readJSON(req, res, kLimitForm, body)) return;
  std::string path;
  if (body.is_object() && body.contains("path") && body["path"].is_string()) path = trimmed(body["path"].get<std::string>());
  // Claims the one search slot. No return lies between here and endSearch; one added there would
  // have to release the slot first.
  if (!d.ped->tryBeginSearch()) return httpErr(res, 409, "Die Suche läuft bereits.");
  PedSearchLimits lim;
  // The deadline bounds the walk only; copying and scanning come on top of it.
  lim.deadline = std::chrono::steady_clock::now() + kSearchTime;
  auto found = findPedFiles(pedSearchRoots(path), lim, d.ped->progress());
  // Read once, after the walk: a cancel arriving during the copying stops nothing. A walk ended by
  // its deadline or budget isn't cancelled, so what it found is still copied.
  const bool cancelled = d.ped->progress().cancel.load();
  int copied = 0;
  if (!cancelled) {
    for (const auto& [g, files] : found) {
      const fs::path dir = toPath(d.ped->dir()) / toPath(g);
      std::error_code ec;
      fs::create_directories(dir, ec);
      if (ec) continue;
      for (const auto& [name, src] : files) {
        const fs::path dst = dir / toPath(name);
        // A part of the same name is replaced. A failed copy is skipped and not counted, and the
        // others go on.
        if (!fs::copy_file(toPath(src), dst, fs::copy_options::overwrite_existing, ec)) continue;
        // A copy can inherit a read-only mode from its source, which would make a later overwrite
        // fail.
        fs::permissions(dst, fs::perms(0644), ec);
        copied++;
      }
    }
  }
  d.ped->endSearch();
  if (copied > 0) {
    if (auto err = ensurePedRoot(d); !err.empty()) return httpErr(res, 500, err);
    d.lib->ScanRoot(d.ped->dir());
  }
  Json j = Json::object();
  j["ok"] = true;
  j["files"] = copied;
  j["cancelled"] = cancelled;
  writeJSON(res, j);
}

// An error while deleting is reported last, so library and cache are emptied even when some files
// remain. A folder that doesn't exist is no error.
void handlePedClear(const PedDeps& d, const Req&, Res& res) {
  std::error_code ec;
  fs::remove_all(toPath(d.ped->dir()), ec);
  d.lib->Drop(d.ped->dir());
  d.cache->clear();
  if (ec) return httpErr(res, 500, ec.message());
  replyOK(res);
}

}  // namespace

void registerPed(Router& r, const PedDeps& d) {
  // Each handler stores its own copy of d, whose shared pointers keep the components alive after
  // registerPed returns.
  auto route = [&](const char* method, const char* path, void (*h)(const PedDeps&, const Req&, Res&)) {
    r.add(method, path, [d, h](const Req& req, Res& res, const PathParams&) { h(d, req, res); });
  };
  route("GET", "/api/ped", handlePedGet);
  r.addUpload("POST", "/api/ped/upload", [d](const Req& req, Res& res, const PathParams&, BodyReader& body) {
    handlePedUpload(d, req, res, body);
  }, kLimitPedUpload);
  route("POST", "/api/ped/rescan", handlePedRescan);
  route("POST", "/api/ped/auto", handlePedAuto);
  // The lambda must stay without captures to convert to the function pointer that route takes.
  route("POST", "/api/ped/auto/cancel", [](const PedDeps& d, const Req&, Res& res) {
    d.ped->cancelSearch();
    replyOK(res);
  });
  route("POST", "/api/ped/clear", handlePedClear);
}

}  // namespace vesk
