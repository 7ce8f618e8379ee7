// The scanner: walking a folder tree, grouping clothing files into items,
// reading each item's files in parallel and publishing the result.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>
#include <unordered_map>

#include "core/text.h"
#include "formats/rage.h"
#include "formats/ydd.h"
#include "formats/ytd.h"
#include "library/health.h"
#include "library/library.h"
#include "library/names.h"
#include "library/nesting.h"
#include "library/scan_cache.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

// Scan workers per scan: one per processor, but no more than this, since the
// work is mostly inflating and beyond a few threads the disk is the limit.
constexpr int kMaxScanWorkers = 8;

constexpr const char* kErrNoDrawable = "Zu dieser Textur fehlt die passende .ydd-Datei.";
constexpr const char* kErrModelPrefix = "Modell nicht lesbar: ";

// One folder of the walk, with what every item found in it shares.
struct walkedFolder {
  std::string dir;       // the folder's path (an item's Dir)
  std::string dirLower;  // the same in lower case, the start of a group key
  std::string pack;      // pack of its plain-named files: its last element, cleaned like a prefix
  std::string rel;       // relative to the scanned folder with '/', "." for itself
};

// One kept file of the walk.
struct walkedFile {
  std::string path;
  std::string name;
  const walkedFolder* folder = nullptr;
  int64_t size = 0;
  int64_t mtime = 0;  // ns since the epoch
};

// What the walk kept; folders are referred to by the files, so their places
// must not move (a deque only grows at the end).
struct walkResult {
  std::deque<walkedFolder> folders;
  std::vector<walkedFile> files;
};


bool isClothingFile(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string ext = lowerASCII(std::string(name.substr(name.size() - 4)));
  return ext == ".ydd" || ext == ".ytd";
}

bool wantsInfo(std::string_view name) { return isClothingFile(name); }

// Depth-first walk, entries of each folder in byte order of their names.
// Unreadable folders and entries are skipped. Symbolic links to folders are
// not followed (a link back up the tree would never end); links to files are.
// Size and time come with the folder listing, so an unchanged library costs
// one listing per folder and at most one stat per clothing file.
// `skip` holds the folder forms of the library roots inside the scanned one:
// their subtrees are theirs and are not walked.
void walkTree(const std::string& root, const std::string& dir, const std::vector<std::string>& skip,
              walkResult& out) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::listFolder(dir, wantsInfo, entries)) return;
  std::sort(entries.begin(), entries.end(),
            [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
  const std::string base = pathText(toPath(dir) / "");
  const walkedFolder* folder = nullptr;
  for (auto& e : entries) {
    if (e.folder) {
      if (e.link) continue;
      const std::string sub = base + e.name;
      if (!skip.empty() && std::find(skip.begin(), skip.end(), folderForm(sub)) != skip.end()) continue;
      walkTree(root, sub, skip, out);
      continue;
    }
    if (!e.info) continue;
    if (!folder) {
      // Computed once per folder: what its items take from its path.
      const fs::path parent = toPath(base + e.name).parent_path();
      walkedFolder w;
      w.dir = pathText(parent);
      w.dirLower = lowerASCII(w.dir);
      // Cleaned like a stream prefix, so the folder mp_m_freemode_01_mp_m_summer
      // is the pack "summer" for its plain-named files too, as it is for
      // the files named with that prefix.
      const std::string name = pathText(parent.filename());
      w.pack = cleanPack(name, name);
      w.rel = parent.lexically_relative(toPath(root)).generic_string();
      if (w.rel.empty()) w.rel = ".";
      folder = &out.folders.emplace_back(std::move(w));
    }
    walkedFile f;
    f.path = base + e.name;
    f.name = std::move(e.name);
    f.folder = folder;
    f.size = e.size;
    f.mtime = e.mtime;
    out.files.push_back(std::move(f));
  }
}

// The parts of an item both kinds share: place, pack, gender, slot, key.
// keyPrefix: keyPrefix() of the tagged scanned folder, the same for every item.
void fillCommon(Item& it, const std::string& root, const std::string& keyPrefix, const walkedFile& f,
                const parsedName& pn) {
  const walkedFolder& dir = *f.folder;
  it.root = root;
  it.dir = dir.dir;
  it.pack = cleanPack(pn.prefix, dir.pack);
  it.gender = detectGender(pn.prefix + "/" + dir.rel);
  it.slot = pn.slot;
  it.num = pn.num;
  it.prop = pn.prop;
  it.prefix = pn.prefix;
  it.key = keyPrefix + keyPath(dir.rel == "." ? f.name : dir.rel + "/" + f.name);
}

std::shared_ptr<Item> mainItem(const std::string& root, const std::string& keyPrefix, const walkedFile& f,
                               const parsedName& pn) {
  auto it = std::make_shared<Item>();
  fillCommon(*it, root, keyPrefix, f, pn);
  std::string name = lowerASCII(f.name);
  if (name.rfind(pn.prefix, 0) == 0) name.erase(0, pn.prefix.size());
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".ydd") == 0) name.resize(name.size() - 4);
  it->name = name;
  it->skin = pn.skin;
  it->ydd = FileRef{f.path, f.name, f.size, {}};
  it->size = f.size;
  it->mtime = f.mtime;
  it->id = itemID(it->key, f.size, f.mtime);
  return it;
}

std::shared_ptr<Item> textureOnlyItem(const std::string& root, const std::string& keyPrefix, const walkedFile& f,
                                      const parsedName& pn) {
  auto it = std::make_shared<Item>();
  fillCommon(*it, root, keyPrefix, f, pn);
  char num[8];
  std::snprintf(num, sizeof num, "%03d", pn.num);
  it->name = pn.slot + "_" + num;
  it->err = kErrNoDrawable;
  it->id = shortHash(it->key, 14);
  return it;
}

// Files of one item share folder, prefix, slot and number.
std::string groupKey(const walkedFile& f, const parsedName& pn) {
  return f.folder->dirLower + "|" + pn.prefix + "|" + pn.slot + "|" + std::to_string(pn.num);
}

// One item of the grouping; its files carry the modification times the scan
// cache needs.
struct groupedItem {
  std::shared_ptr<Item> item;
};

// Groups the walked files into items in key order (see ScanRoot).
std::vector<groupedItem> groupFiles(const std::string& root, const std::string& keyPrefix,
                                    const std::vector<walkedFile>& files) {
  // Group key to the item's place in `groups`, which is the key order.
  std::unordered_map<std::string, size_t> byKey;
  byKey.reserve(files.size());
  std::vector<groupedItem> groups;
  std::vector<std::pair<const walkedFile*, parsedName>> alts, texs;
  for (const auto& f : files) {
    auto pn = parseClothingName(f.name);
    if (!pn) continue;
    if (pn->kind == "ydd" && pn->alt == 0) {
      auto [pos, inserted] = byKey.try_emplace(groupKey(f, *pn), groups.size());
      if (inserted) groups.emplace_back();
      groups[pos->second].item = mainItem(root, keyPrefix, f, *pn);
    } else if (pn->kind == "ydd") {
      alts.emplace_back(&f, std::move(*pn));
    } else {
      texs.emplace_back(&f, std::move(*pn));
    }
  }
  // Alternates first, so an alternate never joins a texture-only item.
  for (const auto& [f, pn] : alts) {
    auto pos = byKey.find(groupKey(*f, pn));
    if (pos == byKey.end()) continue;
    Item& it = *groups[pos->second].item;
    it.alts.push_back(FileRef{f->path, f->name, f->size, {}});
    it.size += f->size;
  }
  for (const auto& [f, pn] : texs) {
    auto [pos, inserted] = byKey.try_emplace(groupKey(*f, pn), groups.size());
    if (inserted) groups.push_back(groupedItem{textureOnlyItem(root, keyPrefix, *f, pn)});
    groupedItem& g = groups[pos->second];
    TexFile t;
    t.path = f->path;
    t.name = f->name;
    t.size = f->size;
    t.letter = pn.letter;
    t.race = pn.race;
    t.mtime = f->mtime;
    g.item->tex.push_back(std::move(t));
    g.item->size += f->size;
  }
  for (auto& g : groups) {
    Item& it = *g.item;
    std::stable_sort(it.tex.begin(), it.tex.end(), [](const TexFile& a, const TexFile& b) { return a.letter < b.letter; });
    std::stable_sort(it.alts.begin(), it.alts.end(),
                     [](const FileRef& a, const FileRef& b) { return a.name < b.name; });
  }
  return groups;
}

}  // namespace

std::string loadItemFile(const std::string& path, bool sysOnly, Resource& out) {
  ResourceLoader loader;
  return loader.load(path, sysOnly, true, out);
}

namespace {

// Reads one drawable: its error, or the statistics of its first drawable.
scanResult inspectDrawable(const std::string& path, ResourceLoader& loader, Resource& res) {
  scanResult r;
  r.drawable = true;
  r.err = loader.load(path, false, false, res);
  if (r.err.empty()) {
    // The statistics walk: the same checks and messages as the full parse,
    // without decoding vertices the item would not keep.
    std::vector<DrawableStats> list;
    r.err = safe([&] { list = statsYDD(res); });
    if (r.err.empty()) {
      if (list.empty() || list.front().Geoms == 0) {
        r.err = kErrNoGeometry;
      } else {
        const DrawableStats& d = list.front();
        r.tris = d.Tris;
        r.verts = d.Verts;
        r.geoms = d.Geoms;
        r.lod = d.Lod;
        r.bmin = d.BMin;
        r.bmax = d.BMax;
      }
    }
    // The same bytes under another name are the same model; the loader
    // holds the whole file now.
    const std::span<const uint8_t> bytes = loader.fileBytes();
    r.model = shortHash(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 16);
  }
  loader.trim(res);
  return r;
}

// Reads one texture dictionary's list (system segment only).
scanResult inspectDictionary(const std::string& path, ResourceLoader& loader, Resource& res) {
  scanResult r;
  r.err = loader.load(path, true, true, res);
  if (r.err.empty()) r.err = safe([&] { r.textures = parseYTD(res); });
  if (!r.err.empty()) r.textures.clear();
  loader.trim(res);
  return r;
}

void applyDrawable(Item& it, const scanResult& r) {
  it.model = r.model;
  if (!r.err.empty()) {
    it.ydd->err = r.err;
    if (it.err.empty()) it.err = kErrModelPrefix + r.err;
    return;
  }
  it.tris = r.tris;
  it.verts = r.verts;
  it.geoms = r.geoms;
  it.lod = r.lod;
  it.bmin = r.bmin;
  it.bmax = r.bmax;
}

void applyDictionary(TexFile& t, const scanResult& r) {
  t.err = r.err;
  t.textures = r.textures;
}

// What inspecting one item gave for the next cache: the files taken from the
// cache (their stored entries stay valid) and the files read now.
struct itemFindings {
  std::vector<std::pair<const std::string*, const scanResult*>> kept;
  std::vector<std::pair<std::string, scanResult>> read;
};

// inspectItem with the scan cache: a file whose path, size and time are in
// the cache is taken from it, every other one is read.
void inspectCached(const groupedItem& g, ResourceLoader& loader, Resource& res, const ScanCache& cache,
                   itemFindings& found) {
  Item& it = *g.item;
  if (it.ydd) {
    if (const scanResult* hit = cache.find(it.ydd->path, it.ydd->size, it.mtime, true)) {
      applyDrawable(it, *hit);
      found.kept.emplace_back(&it.ydd->path, hit);
    } else {
      scanResult r = inspectDrawable(it.ydd->path, loader, res);
      applyDrawable(it, r);
      r.size = it.ydd->size, r.mtime = it.mtime;
      found.read.emplace_back(it.ydd->path, std::move(r));
    }
  }
  for (size_t k = 0; k < it.tex.size(); ++k) {
    TexFile& t = it.tex[k];
    if (const scanResult* hit = cache.find(t.path, t.size, t.mtime, false)) {
      applyDictionary(t, *hit);
      found.kept.emplace_back(&t.path, hit);
    } else {
      scanResult r = inspectDictionary(t.path, loader, res);
      applyDictionary(t, r);
      r.size = t.size, r.mtime = t.mtime;
      found.read.emplace_back(t.path, std::move(r));
    }
  }
  it.health = checkHealth(it);
}

}  // namespace

void inspectItem(Item& it, ResourceLoader& loader, Resource& res) {
  if (it.ydd) applyDrawable(it, inspectDrawable(it.ydd->path, loader, res));
  for (auto& t : it.tex) applyDictionary(t, inspectDictionary(t.path, loader, res));
  it.health = checkHealth(it);
}

void inspectItem(Item& it) {
  ResourceLoader loader;
  Resource res;
  inspectItem(it, loader, res);
}

void Library::ScanRoot(const std::string& folder) {
  std::lock_guard scanLock(busy_);
  {
    std::unique_lock lock(mu_);
    status_ = ScanStatus{};
    status_.running = true;
    status_.root = folder;
  }

  // The walk and the grouping read directory entries only; file contents are
  // read below, in parallel.
  walkResult walked;
  const std::vector<std::string> nested = IsWork(folder) ? std::vector<std::string>{} : nestedForms(folder, store_->Roots());
  walkTree(folder, folder, nested, walked);
  std::vector<groupedItem> groups = groupFiles(folder, keyPrefix(store_->tag(folder)), walked.files);
  walked = walkResult{};
  // What earlier scans of this folder found; files unchanged since are not read.
  const std::string cacheFile = ScanCache::pathFor(store_->dir(), folder);
  const ScanCache cache = ScanCache::load(cacheFile);
  {
    std::unique_lock lock(mu_);
    status_.total = int(groups.size());
  }

  // Workers take the next item in list order, one at a time.
  const int workers = std::max(1, std::min({platform::processorCount(), kMaxScanWorkers, int(groups.size())}));
  std::atomic<size_t> next{0};
  // Per item, what its files gave, for the next cache.
  std::vector<itemFindings> found(groups.size());
  auto work = [&] {
    // Per worker, reused from file to file.
    ResourceLoader loader;
    Resource res;
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= groups.size()) return;
      inspectCached(groups[i], loader, res, cache, found[i]);
      std::unique_lock lock(mu_);
      status_.done++;
      status_.found = status_.done;
    }
  };
  std::vector<std::thread> pool;
  for (int w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();

  // The next cache holds exactly the files of this walk, so entries of
  // vanished files drop out. It is written only when it differs from the old
  // one: when a file was read now or the old one holds other files.
  size_t kept = 0, read = 0;
  for (const auto& f : found) kept += f.kept.size(), read += f.read.size();
  if (read > 0 || kept != cache.size()) {
    ScanCache nextCache;
    for (auto& f : found) {
      for (const auto& [path, r] : f.kept) nextCache.put(*path, *r);
      for (auto& [path, r] : f.read) nextCache.put(path, std::move(r));
    }
    nextCache.save(cacheFile);
  }
  found.clear();

  std::vector<std::shared_ptr<Item>> items;
  items.reserve(groups.size());
  for (auto& g : groups) items.push_back(std::move(g.item));
  groups.clear();
  std::stable_sort(items.begin(), items.end(), [](const std::shared_ptr<Item>& a, const std::shared_ptr<Item>& b) {
    if (a->pack != b->pack) return a->pack < b->pack;
    if (a->gender != b->gender) return a->gender < b->gender;
    if (a->prop != b->prop) return !a->prop;
    if (a->slot != b->slot) return a->slot < b->slot;
    return a->num < b->num;
  });
  publish(folder, std::vector<ItemPtr>(items.begin(), items.end()));
}

}  // namespace vesk
