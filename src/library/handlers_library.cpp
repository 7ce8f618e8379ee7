// The library routes: item list, roots, folder browser, metadata, thumbnails
// and showing a file in the file manager.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "core/datadir.h"
#include "core/reply.h"
#include "core/router.h"
#include "library/deps.h"
#include "core/store.h"
#include "library/handlers_library.h"
#include "library/health.h"
#include "library/item_request.h"
#include "library/library.h"
#include "library/work.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

// Thumbnails are small browser renders; anything larger is not one of ours.
constexpr size_t kLimitThumb = 2 << 20;
// Tags kept per item; the rest of a longer list is dropped.
constexpr size_t kMaxTags = 40;
// The first bytes of every PNG file: 0x89 'P' 'N' 'G' \r \n 0x1a \n.
constexpr size_t kPNGSignatureSize = 8;

using Req = httplib::Request;
using Res = httplib::Response;

std::string lowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Thumbnail names are item IDs; anything else never reaches the file system.
bool validThumbID(const std::string& id) {
  if (id.size() < 6 || id.size() > 32) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(toPath(path), ec);
}

// Scans run in the background; the reply never waits for them.
void startScan(const std::shared_ptr<Library>& lib, const std::string& folder) {
  std::thread([lib, folder] { lib->ScanRoot(folder); }).detach();
}

OJson dirEnt(const std::string& name, const std::string& path) {
  OJson e = OJson::object();
  e["name"] = name;
  e["path"] = path;
  return e;
}

// The display name of a file-system root: "C:" for "C:\", "/" for "/", the
// last element for a mounted volume.
std::string rootName(const std::string& root) {
  std::string s = root;
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  if (s == "/" || s.back() == ':') return s;
  std::string name = pathText(toPath(s).filename());
  return name.empty() ? s : name;
}

// The list of every visible item as the front end reads it.
std::string buildItemsText(const LibraryDeps& s) {
  std::vector<ItemPtr> all = s.lib->Items();
  std::vector<ItemPtr> shown;
  shown.reserve(all.size());
  std::map<std::string, bool> workRoot;  // per root, asked once
  for (auto& it : all) {
    auto w = workRoot.find(it->root);
    if (w == workRoot.end()) w = workRoot.emplace(it->root, s.lib->IsWork(it->root)).first;
    // Work-folder items are listed by the work view only.
    if (w->second || s.store->Hidden(it->key)) continue;
    shown.push_back(s.work->withOverride(it));
  }
  // Whether a model is there twice depends on the whole list, not on one
  // scanned folder.
  markDuplicates(shown);
  return itemsJSONText(shown) + "\n";
}

void handleItems(const LibraryDeps& s, const Req&, Res& res) {
  // Kept between changes (scans publishing, metadata, hiding, roots, work
  // folders and overrides all move the library's generation or the store's
  // revision), so a repeated call costs no rebuild.
  std::shared_ptr<const std::string> text = s.lib->CachedList(s.store->Revision(), [&] { return buildItemsText(s); });
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  // Sent from the shared text without a copy. A reply of known length from a
  // provider is not compressed by the HTTP layer: over the loopback interface
  // compressing tens of megabytes costs more time than it saves.
  res.set_content_provider(text->size(), "application/json; charset=utf-8",
                           [text](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(text->data() + offset, std::min(length, text->size() - offset));
                           });
}

void handleRoots(const LibraryDeps& s, const Req& req, Res& res) {
  Json body;
  if (!readJSON(req, res, kLimitForm, body)) return;
  std::string add, remove, rescan;
  // JSON null decodes as an empty form; any other non-object is refused.
  bool ok = body.is_null() || (body.is_object() && stringMember(body, "add", add) &&
                               stringMember(body, "remove", remove) && stringMember(body, "rescan", rescan));
  if (!ok) return httpErr(res, 400, "Ungültige Anfrage");
  if (!add.empty()) {
    std::string dir = cleanPath(add);
    if (!isFolder(dir)) return httpErr(res, 400, "Dieser Ordner existiert nicht.");
    if (std::string err = s.lib->AddRoot(dir); !err.empty()) return httpErr(res, 500, err);
    startScan(s.lib, dir);
  } else if (!remove.empty()) {
    std::string around;
    if (std::string err = s.lib->RemoveRoot(remove, around); !err.empty()) return httpErr(res, 500, err);
    // The root around the removed one lists its pieces from now on.
    if (!around.empty()) startScan(s.lib, around);
  } else if (!rescan.empty()) {
    std::vector<std::string> roots = s.store->Roots();
    // Inside by text and by real path: a linked folder inside a root may
    // lead anywhere on the disk.
    const bool inside = s.lib->InsideRoot(rescan) && s.lib->RealInsideRoot(rescan);
    if (inside || std::find(roots.begin(), roots.end(), rescan) != roots.end())
      startScan(s.lib, rescan);
  }
  std::vector<std::string> roots = s.store->Roots();
  OJson j = OJson::object();
  j["roots"] = roots.empty() ? OJson(nullptr) : OJson(roots);
  j["scan"] = scanStatusJSON(s.lib->Status());
  writeJSON(res, j);
}

OJson quickFolders() {
  const std::string home = platform::homeDir();
  if (home.empty()) return OJson::array();
  OJson quick = OJson::array();
  for (const char* word : {"Desktop", "Documents", "Downloads"}) {
    std::string p = pathText(toPath(home) / toPath(word));
    if (isFolder(p)) quick.push_back(dirEnt(word, p));
  }
  return quick.empty() ? OJson(nullptr) : quick;
}

void handleFs(const LibraryDeps&, const Req& req, Res& res) {
  const std::string given = req.get_param_value("path");
  OJson j = OJson::object();
  if (given.empty()) {
    OJson dirs = OJson::array();
    for (const auto& r : platform::fsRoots()) dirs.push_back(dirEnt(rootName(r), r));
    j["path"] = "";
    j["dirs"] = dirs.empty() ? OJson(nullptr) : dirs;
    j["quick"] = quickFolders();
    j["clothing"] = 0;
    j["parent"] = nullptr;
    return writeJSON(res, j);
  }
  const std::string dir = cleanPath(given);
  std::error_code ec;
  fs::directory_iterator it(toPath(dir), ec);
  if (ec) return httpErr(res, 400, "Dieser Ordner kann nicht geöffnet werden.");
  std::vector<std::pair<std::string, std::string>> subs;  // lower-case name, name
  int clothing = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = pathText(it->path().filename());
    std::error_code eec;
    if (it->is_directory(eec)) {
      // Hidden and system folders such as the recycle bin.
      if (name.empty() || name[0] == '.' || name[0] == '$') continue;
      subs.emplace_back(lowerASCII(name), name);
      continue;
    }
    std::string ext = lowerASCII(pathText(it->path().extension()));
    if (ext == ".ydd" || ext == ".ytd") clothing++;
  }
  std::sort(subs.begin(), subs.end());
  OJson dirs = OJson::array();
  for (const auto& [low, name] : subs) dirs.push_back(dirEnt(name, pathText(toPath(dir) / toPath(name))));
  const std::string parent = pathText(toPath(dir).parent_path());
  j["path"] = dir;
  j["dirs"] = dirs.empty() ? OJson(nullptr) : dirs;
  j["quick"] = quickFolders();
  j["clothing"] = clothing;
  // A root is its own parent; the front end then offers the drive list.
  j["parent"] = (parent.empty() || parent == dir) ? std::string() : parent;
  writeJSON(res, j);
}

void handleMeta(const LibraryDeps& s, const Req& req, Res& res, const PathParams& pp) {
  ItemPtr item = itemFromReq(*s.lib, pp, res);
  if (!item) return;
  Json body;
  if (!readJSON(req, res, kLimitForm, body)) return;
  ItemMeta m;
  bool ok = body.is_null() || body.is_object();
  if (ok && body.is_object()) {
    if (auto f = body.find("fav"); f != body.end() && !f->is_null()) {
      if (f->is_boolean()) m.fav = f->get<bool>();
      else ok = false;
    }
    if (auto t = body.find("tags"); t != body.end() && !t->is_null()) {
      if (!t->is_array()) ok = false;
      else
        for (const auto& tag : *t) {
          if (!tag.is_string()) {
            ok = false;
            break;
          }
          m.tags.push_back(tag.get<std::string>());
        }
    }
    ok = ok && stringMember(body, "note", m.note) && stringMember(body, "title", m.title);
  }
  if (!ok) return httpErr(res, 400, "Ungültige Anfrage");
  if (m.tags.size() > kMaxTags) m.tags.resize(kMaxTags);
  ItemMeta stored;
  if (std::string err = s.lib->SetMeta(item->key, m, stored); !err.empty()) return httpErr(res, 500, err);
  writeJSON(res, metaJSON(stored));
}

// Lower case for comparing tags ignoring case: ASCII and the two-byte Latin
// letters (À to Þ, as in "Ä", "Ö", "Ü"), which is what tag names hold in
// practice; other characters compare as they are.
std::string foldTag(const std::string& s) {
  std::string out = lowerASCII(s);
  for (size_t i = 0; i + 1 < out.size(); i++) {
    const auto b0 = static_cast<unsigned char>(out[i]);
    const auto b1 = static_cast<unsigned char>(out[i + 1]);
    // U+00C0..U+00DE except U+00D7 (×) are C3 80..C3 9E in UTF-8.
    if (b0 == 0xC3 && b1 >= 0x80 && b1 <= 0x9E && b1 != 0x97) out[i + 1] = char(b1 + 0x20);
  }
  return out;
}

// A tag as stored: without commas (the detail panel splits at them) and
// without outer blanks.
std::string cleanTag(std::string tag) {
  std::erase(tag, ',');
  tag.erase(0, tag.find_first_not_of(" \t\r\n"));
  tag.erase(tag.find_last_not_of(" \t\r\n") + 1);
  return tag;
}

// One metadata change for many items with a single save of library.json:
// {"ids": [...], "fav": true|false} sets the favourite flag, {"ids": [...],
// "tag": "..."} adds a tag where no tag equal to it ignoring case exists,
// {"ids": [...], "untag": "..."} removes every tag equal to it ignoring case.
// Exactly one of them. Unknown IDs are skipped. Answers {"ok", "changed",
// "meta": {id: meta}} with the stored metadata of every changed item.
void handleMetaBulk(const LibraryDeps& s, const Req& req, Res& res) {
  Json body;
  if (!readJSON(req, res, kLimitIDs, body)) return;
  if (!body.is_object()) return httpErr(res, 400, "Ungültige Anfrage");
  std::vector<std::string> ids;
  if (auto l = body.find("ids"); l != body.end() && !l->is_null()) {
    if (!l->is_array()) return httpErr(res, 400, "Ungültige Anfrage");
    for (const auto& e : *l) {
      if (!e.is_string()) return httpErr(res, 400, "Ungültige Anfrage");
      ids.push_back(e.get<std::string>());
    }
  }
  std::optional<bool> fav;
  if (auto f = body.find("fav"); f != body.end() && !f->is_null()) {
    if (!f->is_boolean()) return httpErr(res, 400, "Ungültige Anfrage");
    fav = f->get<bool>();
  }
  std::string tag;
  std::string untag;
  if (!stringMember(body, "tag", tag) || !stringMember(body, "untag", untag)) return httpErr(res, 400, "Ungültige Anfrage");
  tag = cleanTag(std::move(tag));
  untag = cleanTag(std::move(untag));
  if (int(fav.has_value()) + int(!tag.empty()) + int(!untag.empty()) != 1) return httpErr(res, 400, "Ungültige Anfrage");

  std::map<std::string, std::string> keyOf;  // ID -> key of its first item
  for (const auto& it : s.lib->Items()) keyOf.emplace(it->id, it->key);
  const std::string folded = foldTag(tag.empty() ? untag : tag);
  std::vector<std::pair<std::string, ItemMeta>> batch;
  std::vector<std::string> changedIds;
  std::set<std::string> seen;
  for (const auto& id : ids) {
    auto k = keyOf.find(id);
    if (k == keyOf.end() || !seen.insert(k->second).second) continue;
    ItemMeta m = s.store->Meta(k->second);
    const auto same = [&](const std::string& t) { return foldTag(t) == folded; };
    if (fav) {
      if (m.fav == *fav) continue;
      m.fav = *fav;
    } else if (!tag.empty()) {
      if (std::any_of(m.tags.begin(), m.tags.end(), same) || m.tags.size() >= kMaxTags) continue;
      m.tags.push_back(tag);
    } else if (std::erase_if(m.tags, same) == 0) {
      continue;
    }
    batch.emplace_back(k->second, std::move(m));
    changedIds.push_back(id);
  }
  if (std::string err = s.lib->SetMetaMany(batch); !err.empty()) return httpErr(res, 500, err);
  OJson metas = OJson::object();
  for (size_t i = 0; i < batch.size(); i++) metas[changedIds[i]] = metaJSON(batch[i].second);
  OJson j = OJson::object();
  j["ok"] = true;
  j["changed"] = batch.size();
  j["meta"] = metas;
  writeJSON(res, j);
}

void notFound(Res& res) {
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

void handleThumbGet(const LibraryDeps& s, const Req&, Res& res, const PathParams& pp) {
  const std::string id = pp.at("id");
  if (!validThumbID(id)) return notFound(res);
  std::ifstream in(toPath(s.store->ThumbPath(id)), std::ios::binary);
  if (!in) return notFound(res);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  res.status = 200;
  // The page asks with the times of the drawable and the texture files in
  // the query, so a changed piece is asked for under a new address (and a
  // texture write-back removes the stored picture): what is cached for one
  // address never goes stale.
  res.set_header("Cache-Control", "public, max-age=31536000, immutable");
  res.set_content(std::move(data), "image/png");
}

void handleThumbPost(const LibraryDeps& s, const Req& req, Res& res, const PathParams& pp) {
  const std::string id = pp.at("id");
  if (!validThumbID(id) || !s.lib->Find(id)) return httpErr(res, 404, "Unbekannter Eintrag");
  // A cut-off PNG would be served as immutable for a year; refuse it instead.
  if (req.body.size() > kLimitThumb) return httpErr(res, 400, "Vorschaubild zu groß");
  const std::string& b = req.body;
  if (b.size() < kPNGSignatureSize || b.compare(1, 3, "PNG") != 0) return httpErr(res, 400, "Kein PNG");
  const std::string path = s.store->ThumbPath(id);
  std::error_code ec;
  fs::create_directories(toPath(path).parent_path(), ec);
  // Written beside and renamed over, so a reader never gets half a file.
  // A failed write is ignored: the front end renders the thumbnail again.
  (void)writeFileReplace(path, b, 0644);
  Json j = Json::object();
  j["ok"] = true;
  writeJSON(res, j);
}

void handleReveal(const LibraryDeps& s, const Req&, Res& res, const PathParams& pp) {
  ItemPtr item = itemFromReq(*s.lib, pp, res);
  if (!item) return;
  platform::revealFile(item->ydd ? item->ydd->path : item->dir);
  Json j = Json::object();
  j["ok"] = true;
  writeJSON(res, j);
}

}  // namespace

void registerLibrary(Router& r, const LibraryDeps& s) {
  auto on = [&r, &s](const char* method, const char* pattern, auto fn) {
    r.add(method, pattern, [s, fn](const Req& req, Res& res, const PathParams& pp) { fn(s, req, res, pp); });
  };
  auto plain = [](auto fn) { return [fn](const LibraryDeps& s, const Req& req, Res& res, const PathParams&) { fn(s, req, res); }; };
  on("GET",  "/api/items",       plain(handleItems));
  on("POST", "/api/roots",       plain(handleRoots));
  on("GET",  "/api/fs",          plain(handleFs));
  on("GET",  "/api/thumb/{id}",  handleThumbGet);
  on("POST", "/api/thumb/{id}",  handleThumbPost);
  on("POST", "/api/meta/{id}",   handleMeta);
  on("POST", "/api/items/meta",  plain(handleMetaBulk));
  on("POST", "/api/reveal/{id}", handleReveal);
}

}  // namespace vesk
