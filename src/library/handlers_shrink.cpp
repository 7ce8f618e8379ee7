// POST /api/shrink {"ids":[...],"max":N,"dry":bool}: which textures of the
// pieces are above N pixels on their longer side and what halving makes of
// them; the real run halves them through the write-back and answers the same
// list with the results. Long: the page polls GET /api/shrink/progress and
// may stop it with POST /api/shrink/cancel.
#include "library/handlers_shrink.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "core/cache.h"
#include "core/reply.h"
#include "core/router.h"
#include "core/store.h"
#include "library/library.h"
#include "library/shrink.h"
#include "library/writeback.h"
#include "platform/fspath.h"

namespace vesk {
namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// Sizes a user may pick: halving below 4 pixels makes no texture smaller in
// a block format, and no texture of the game is larger than 16384.
constexpr int kMinEdge = 4;
constexpr int kMaxEdge = 16384;

OJson textureJSON(const ShrinkTexture& t) {
  OJson j = OJson::object();
  j["name"] = t.name;
  j["format"] = t.format;
  j["w"] = t.w;
  j["h"] = t.h;
  j["levels"] = t.levels;
  if (!t.skipped.empty()) {
    j["skipped"] = t.skipped;
  } else {
    j["newW"] = t.newW;
    j["newH"] = t.newH;
    j["newLevels"] = t.newLevels;
  }
  return j;
}

// {"max","files":[...],"halved","skipped","written","bytes","newBytes","cancelled"}.
OJson planJSON(int maxEdge, const std::vector<ShrinkFile>& files, bool cancelled) {
  OJson list = OJson::array();
  int64_t halved = 0, skipped = 0, written = 0, bytes = 0, newBytes = 0;
  for (const ShrinkFile& f : files) {
    OJson j = OJson::object();
    j["id"] = f.id;
    j["item"] = f.item;
    j["f"] = f.f;
    j["name"] = f.name;
    j["size"] = f.size;
    OJson tex = OJson::array();
    for (const ShrinkTexture& t : f.textures) {
      tex.push_back(textureJSON(t));
      (t.skipped.empty() ? halved : skipped)++;
    }
    j["textures"] = std::move(tex);
    j["written"] = f.written;
    if (f.written) {
      j["newSize"] = f.newSize;
      j["backup"] = platform::pathText(platform::toPath(backupPath(f.path)).filename());
      j["newBackup"] = f.newBackup;
      ++written;
      bytes += f.size;
      newBytes += f.newSize;
    }
    if (!f.error.empty()) j["error"] = f.error;
    list.push_back(std::move(j));
  }
  OJson j = OJson::object();
  j["max"] = maxEdge;
  j["files"] = std::move(list);
  j["halved"] = halved;
  j["skipped"] = skipped;
  j["written"] = written;
  j["bytes"] = bytes;
  j["newBytes"] = newBytes;
  j["cancelled"] = cancelled;
  return j;
}

// After files changed: no cached preview or thumbnail of their items may
// outlive them, and the reply waits for the rescan so the item lists
// already describe the new files.
void refresh(const ShrinkDeps& d, const std::vector<ItemPtr>& items, const std::vector<ShrinkFile>& files) {
  std::set<std::string> changed;
  for (const ShrinkFile& f : files)
    if (f.written) changed.insert(f.id);
  std::set<std::string> roots;
  for (const ItemPtr& it : items) {
    if (!changed.count(it->id)) continue;
    d.cache->purgeCache("tex:" + it->id + ":");
    std::error_code ec;
    std::filesystem::remove(platform::toPath(d.store->ThumbPath(it->id)), ec);
    roots.insert(it->root);
  }
  for (const std::string& root : roots) d.lib->ScanRoot(root);
}

void handleShrink(const ShrinkDeps& d, const Req& req, Res& res) {
  Json body;
  if (!readJSON(req, res, kLimitIDs, body)) return;
  std::vector<std::string> ids;
  int maxEdge = 0;
  bool dry = false;
  try {
    if (!body.is_object()) throw std::runtime_error("kein Objekt");
    const Json list = body.value("ids", Json::array());
    if (!list.is_array() && !list.is_null()) throw std::runtime_error("keine Liste");
    for (const Json& v : list) ids.push_back(v.get<std::string>());
    maxEdge = body.at("max").get<int>();
    dry = body.value("dry", false);
  } catch (const std::exception&) {
    return httpErr(res, 400, "Ungültige Anfrage");
  }
  if (maxEdge < kMinEdge || maxEdge > kMaxEdge) return httpErr(res, 400, "Ungültige Größe");
  const std::vector<ItemPtr> items = d.lib->Items();
  std::vector<ShrinkFile> files = planShrinkFiles(items, ids, maxEdge);
  if (dry) return writeJSON(res, planJSON(maxEdge, files, false));
  if (!d.runs->begin(int64_t(files.size())))
    return httpErr(res, 409, "Es werden bereits Texturen verkleinert. Warte, bis es fertig ist, oder brich ab.");
  bool cancelled = false;
  try {
    cancelled = runShrinkFiles(files, maxEdge, *d.runs, [&d](const std::string& p) { return d.lib->InsideRoot(p); });
    refresh(d, items, files);
  } catch (...) {
    d.runs->end();
    throw;
  }
  d.runs->end();
  writeJSON(res, planJSON(maxEdge, files, cancelled));
}

void handleShrinkProgress(const ShrinkDeps& d, Res& res) {
  const ShrinkRuns::Progress p = d.runs->progress();
  writeJSON(res, OJson{{"running", p.running}, {"files", p.files}, {"filesTotal", p.filesTotal}, {"current", p.current}});
}

}  // namespace

void registerShrink(Router& r, const ShrinkDeps& d) {
  r.add("POST", "/api/shrink",          [d](const Req& req, Res& res, const PathParams&) { handleShrink(d, req, res); });
  r.add("GET",  "/api/shrink/progress", [d](const Req&, Res& res, const PathParams&) { handleShrinkProgress(d, res); });
  r.add("POST", "/api/shrink/cancel",   [d](const Req&, Res& res, const PathParams&) {
    d.runs->cancel();
    writeJSON(res, OJson{{"ok", true}});
  });
}

}  // namespace vesk
