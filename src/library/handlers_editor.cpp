#include "library/handlers_editor.h"

#include <filesystem>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>

#include "core/cache.h"
#include "core/datadir.h"
#include "core/reply.h"
#include "core/router.h"
#include "core/store.h"
#include "formats/png.h"
#include "formats/texwrite.h"
#include "library/handlers_preview.h"
#include "library/item_request.h"
#include "library/library.h"
#include "library/projects.h"
#include "library/writeback.h"
#include "platform/fspath.h"

namespace vesk {
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

std::string param(const PathParams& pp, const char* name) {
  auto it = pp.find(name);
  return it == pp.end() ? std::string() : it->second;
}

// Held from reading a dictionary to swapping the new one in (and while
// restoring): one after the other, a second write-back of the same file
// starts from the first one's result instead of undoing it. Write-backs are
// rare and take about a second, so one lock for all files costs nothing
// noticeable.
std::mutex& fileSwapMutex() {
  static std::mutex mu;
  return mu;
}

// After the file changed: no cached preview of the item may outlive it, the
// thumbnail is drawn anew, and the reply waits for the rescan so the item
// lists already describe the new file.
void refreshItem(const EditorDeps& d, const Item& it) {
  d.cache->purgeCache("tex:" + it.id + ":");
  std::error_code ec;
  std::filesystem::remove(toPath(d.store->ThumbPath(it.id)), ec);
  d.lib->ScanRoot(it.root);
}

void handleTexWrite(const EditorDeps& d, const Req& req, Res& res, const PathParams& pp) {
  ItemPtr it = itemFromReq(*d.lib, pp, res);
  if (!it) return;
  const int f = parseIntOr0(param(pp, "f"));
  const int t = parseIntOr0(param(pp, "t"));
  if (f < 0 || size_t(f) >= it->tex.size() || t < 0 || size_t(t) >= it->tex[size_t(f)].textures.size())
    return httpErr(res, 404, "Textur nicht gefunden");
  const std::string path = it->tex[size_t(f)].path;
  if (!d.lib->InsideRoot(path)) return httpErr(res, 403, "Dateien außerhalb der Bibliothek werden nicht verändert.");

  std::string_view body(req.body);
  if (body.size() > kLimitTexImage) body = body.substr(0, kLimitTexImage);
  Image img;
  if (auto err = decodePNG(reinterpret_cast<const uint8_t*>(body.data()), body.size(), img); !err.empty())
    return httpErr(res, 400, err);

  bool newBackup = false;
  {
    std::lock_guard lock(fileSwapMutex());
    std::string old;
    if (auto err = readWholeFile(path, old); !err.empty()) return httpErr(res, 500, err);
    std::vector<uint8_t> patched;
    if (auto err = patchYTD(std::span(reinterpret_cast<const uint8_t*>(old.data()), old.size()), t, img, patched);
        !err.empty())
      return httpErr(res, 422, err);
    img = Image{};
    FileStep step = swapInFile(path, old, std::string(patched.begin(), patched.end()), newBackup);
    if (!step.ok()) return httpErr(res, step.status, step.error);
  }
  refreshItem(d, *it);
  writeJSON(res, OJson{{"ok", true},
                       {"backup", pathText(toPath(backupPath(path)).filename())},
                       {"newBackup", newBackup}});
}

void handleTexRestore(const EditorDeps& d, const Req&, Res& res, const PathParams& pp) {
  ItemPtr it = itemFromReq(*d.lib, pp, res);
  if (!it) return;
  const int f = parseIntOr0(param(pp, "f"));
  if (f < 0 || size_t(f) >= it->tex.size()) return httpErr(res, 404, "Textur nicht gefunden");
  const std::string path = it->tex[size_t(f)].path;
  if (!d.lib->InsideRoot(path)) return httpErr(res, 404, "Es gibt keine Sicherung für diese Datei.");
  FileStep step;
  {
    std::lock_guard lock(fileSwapMutex());
    step = restoreFile(path);
  }
  if (!step.ok()) return httpErr(res, step.status, step.error);
  refreshItem(d, *it);
  writeJSON(res, OJson{{"ok", true}});
}

// The project file a request names, or "" after replying 404.
std::string projectFromReq(const EditorDeps& d, const PathParams& pp, Res& res) {
  int f = 0, t = 0;
  ItemPtr it;
  if (validProjectRef(param(pp, "id"), param(pp, "f"), param(pp, "t"), f, t)) it = d.lib->Find(param(pp, "id"));
  if (!it) {
    httpErr(res, 404, "Eintrag nicht gefunden");
    return {};
  }
  return projectFile(d.store->dir(), d.userFolder ? d.userFolder() : "lokal", it->key, f, t);
}

void handleProjectGet(const EditorDeps& d, const Req&, Res& res, const PathParams& pp) {
  const std::string file = projectFromReq(d, pp, res);
  if (file.empty()) return;
  std::string bytes;
  if (!readWholeFile(file, bytes).empty()) return httpErr(res, 404, "Kein gespeichertes Projekt");
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(bytes), "application/json; charset=utf-8");
}

void handleProjectPut(const EditorDeps& d, const Req& req, Res& res, const PathParams& pp) {
  const std::string file = projectFromReq(d, pp, res);
  if (file.empty()) return;
  std::string_view body(req.body);
  if (body.size() > kLimitProject) body = body.substr(0, kLimitProject);
  if (!Json::accept(body)) return httpErr(res, 400, "Ungültige Projektdaten");
  std::string err;
  if (!writeFileReplace(file, std::string(body), 0644, &err)) return httpErr(res, 500, err);
  writeJSON(res, OJson{{"ok", true}});
}

}  // namespace

void registerEditor(Router& r, const EditorDeps& d) {
  auto bind = [&d](void (*h)(const EditorDeps&, const Req&, Res&, const PathParams&)) {
    return [d, h](const Req& req, Res& res, const PathParams& pp) { h(d, req, res, pp); };
  };
  r.add("POST", "/api/tex/{id}/{f}/{t}/write",  bind(handleTexWrite));
  r.add("POST", "/api/tex/{id}/{f}/restore",    bind(handleTexRestore));
  r.add("GET",  "/api/project/{id}/{f}/{t}",    bind(handleProjectGet));
  r.add("PUT",  "/api/project/{id}/{f}/{t}",    bind(handleProjectPut));
}

}  // namespace vesk
