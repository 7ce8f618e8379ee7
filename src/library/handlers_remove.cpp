// Hiding items, moving their files into the trash, and showing hidden items again.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "core/reply.h"
#include "core/router.h"
#include "core/cache.h"
#include "library/deps.h"
#include "core/store.h"
#include "library/handlers_remove.h"
#include "library/library.h"
#include "library/remove.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// The files of an item in the order they are moved: drawable, alternates, textures.
std::vector<std::string> itemFiles(const Item& it) {
  std::vector<std::string> out;
  if (it.ydd) out.push_back(it.ydd->path);
  for (const auto& a : it.alts) out.push_back(a.path);
  for (const auto& t : it.tex) out.push_back(t.path);
  return out;
}

void handleRemove(const LibraryDeps& s, const Req& req, Res& res) {
  // The batch is named by the time of the request, created only on the first move.
  const std::string batch = trashBatchDir(s.store->dir(), std::time(nullptr));
  Json body;
  if (!readJSON(req, res, kLimitIDs, body)) return;
  bool files = false;
  std::vector<std::string> ids;
  auto bad = [&] { httpErr(res, 400, "Ungültige Anfrage"); };
  if (!body.is_object()) return bad();
  if (auto f = body.find("files"); f != body.end() && !f->is_null()) {
    if (!f->is_boolean()) return bad();
    files = f->get<bool>();
  }
  if (auto l = body.find("ids"); l != body.end() && !l->is_null()) {
    if (!l->is_array()) return bad();
    for (const auto& e : *l) {
      if (!e.is_string()) return bad();
      ids.push_back(e.get<std::string>());
    }
  }
  if (ids.empty()) return bad();

  std::map<std::string, ItemPtr> byID;  // first item of Items per ID
  for (auto& it : s.lib->Items()) byID.emplace(it->id, it);

  int removed = 0, moved = 0;
  std::vector<std::string> keys, rescan;
  std::set<std::string> seen;
  for (const auto& id : ids) {
    // Each item once: a repeated ID would try to move files already moved.
    if (!seen.insert(id).second) continue;
    auto found = byID.find(id);
    if (found == byID.end()) continue;
    const Item& it = *found->second;
    ++removed;
    keys.push_back(it.key);
    if (!files) continue;
    for (const auto& file : itemFiles(it)) {
      if (!s.lib->InsideRoot(file))
        return httpErr(res, 403, "Dateien außerhalb der Bibliothek werden nicht verändert.");
      const std::string rel = relativeInside(it.root, file);
      if (rel.empty()) continue;
      const fs::path target = toPath(batch) / toPath(trashRootFolder(it.root)) / toPath(rel);
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      if (ec) return httpErr(res, 500, ec.message());
      if (auto err = moveFile(file, pathText(target)); !err.empty())
        return httpErr(res, 500, "Verschieben fehlgeschlagen: " + err);
      ++moved;
    }
    if (std::find(rescan.begin(), rescan.end(), it.root) == rescan.end()) rescan.push_back(it.root);
    s.cache->purgeCache("mesh:" + it.id);
    s.cache->purgeCache("tex:" + it.id + ":");
  }
  if (!files && !keys.empty())
    if (std::string err = s.store->SetHidden(keys, true); !err.empty()) return httpErr(res, 500, err);
  // Blocking rescans, so the reply comes after the library stopped listing
  // the moved files.
  for (const auto& root : rescan) s.lib->ScanRoot(root);

  Json j = Json::object();
  j["ok"] = true;
  j["removed"] = removed;
  j["moved"] = moved;
  j["hidden"] = s.store->HiddenCount();
  if (files && moved > 0) j["trash"] = batch;
  writeJSON(res, j);
}

void handleRestore(const LibraryDeps& s, const Req&, Res& res) {
  if (std::string err = s.store->ClearHidden(); !err.empty()) return httpErr(res, 500, err);
  Json j = Json::object();
  j["ok"] = true;
  j["hidden"] = 0;
  writeJSON(res, j);
}

}  // namespace

void registerRemove(Router& r, const LibraryDeps& s) {
  auto bind = [&s](void (*h)(const LibraryDeps&, const Req&, Res&)) {
    return [s, h](const Req& req, Res& res, const PathParams&) { h(s, req, res); };
  };
  r.add("POST", "/api/items/remove",  bind(handleRemove));
  r.add("POST", "/api/items/restore", bind(handleRestore));
}

}  // namespace vesk
