// The scanner: walking a folder tree, grouping clothing files into items,
// reading each item's files in parallel and publishing the result.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unordered_map>

#include "formats/rage.h"
#include "formats/ydd.h"
#include "formats/ytd.h"
#include "library/library.h"
#include "library/names.h"
#include "library/scan_cache.h"
#include "platform/platform.h"

namespace vesk {
namespace fs = std::filesystem;

namespace {

// Scan workers per scan: one per processor, but no more than this, since the
// work is mostly inflating and beyond a few threads the disk is the limit.
constexpr int kMaxScanWorkers = 8;

constexpr const char* kErrNoDrawable = "Zu dieser Textur fehlt die passende .ydd-Datei.";
constexpr const char* kErrModelPrefix = "Modell nicht lesbar: ";

// One kept file of the walk.
struct walkedFile {
  std::string path;
  std::string name;
  int64_t size = 0;
  int64_t mtime = 0;  // ns since the epoch
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool isClothingFile(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = lower(name.substr(dot));
  return ext == ".ydd" || ext == ".ytd";
}

int64_t fileTimeNanos(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
}

// Depth-first walk, entries of each folder in byte order of their names.
// Unreadable folders and entries are skipped. Symbolic links to folders are
// not followed (a link back up the tree would never end); links to files are.
void walkTree(const fs::path& dir, std::vector<walkedFile>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const auto& e : entries) {
    std::error_code eec;
    const std::string name = e.path().filename().string();
    bool link = e.is_symlink(eec);
    if (eec) continue;
    bool isDir = e.is_directory(eec);
    if (eec) continue;
    if (isDir) {
      if (!link) walkTree(e.path(), out);
      continue;
    }
    if (!isClothingFile(name)) continue;
    walkedFile f;
    f.path = e.path().string();
    f.name = name;
    auto size = e.file_size(eec);
    if (eec) continue;
    auto t = e.last_write_time(eec);
    if (eec) continue;
    f.size = int64_t(size);
    f.mtime = fileTimeNanos(t);
    out.push_back(std::move(f));
  }
}

// The parts of an item both kinds share: place, pack, gender, slot, key.
void fillCommon(Item& it, const std::string& root, const std::string& taggedRoot, const walkedFile& f,
                const parsedName& pn) {
  const fs::path p(f.path);
  const fs::path dir = p.parent_path();
  it.root = root;
  it.dir = dir.string();
  it.pack = cleanPack(pn.prefix, dir.filename().string());
  std::string relDir = dir.lexically_relative(fs::path(root)).generic_string();
  if (relDir.empty()) relDir = ".";
  it.gender = detectGender(pn.prefix + "/" + relDir);
  it.slot = pn.slot;
  it.num = pn.num;
  it.prop = pn.prop;
  it.prefix = pn.prefix;
  std::string rel = p.lexically_relative(fs::path(root)).generic_string();
  if (rel.empty()) rel = f.name;
  it.key = itemKey(taggedRoot, rel);
}

std::shared_ptr<Item> mainItem(const std::string& root, const std::string& taggedRoot, const walkedFile& f,
                               const parsedName& pn) {
  auto it = std::make_shared<Item>();
  fillCommon(*it, root, taggedRoot, f, pn);
  std::string name = lower(f.name);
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

std::shared_ptr<Item> textureOnlyItem(const std::string& root, const std::string& taggedRoot, const walkedFile& f,
                                      const parsedName& pn) {
  auto it = std::make_shared<Item>();
  fillCommon(*it, root, taggedRoot, f, pn);
  char num[8];
  std::snprintf(num, sizeof num, "%03d", pn.num);
  it->name = pn.slot + "_" + num;
  it->err = kErrNoDrawable;
  it->id = shortHash(it->key, 14);
  return it;
}

// Files of one item share folder, prefix, slot and number.
std::string groupKey(const walkedFile& f, const parsedName& pn) {
  return lower(fs::path(f.path).parent_path().string()) + "|" + pn.prefix + "|" + pn.slot + "|" +
         std::to_string(pn.num);
}

// Groups the walked files into items in key order (see ScanRoot).
std::vector<std::shared_ptr<Item>> groupFiles(const std::string& root, const std::string& taggedRoot,
                                              const std::vector<walkedFile>& files) {
  std::unordered_map<std::string, std::shared_ptr<Item>> byKey;
  std::vector<std::string> order;
  std::vector<std::pair<const walkedFile*, parsedName>> alts, texs;
  for (const auto& f : files) {
    auto pn = parseClothingName(f.name);
    if (!pn) continue;
    if (pn->kind == "ydd" && pn->alt == 0) {
      auto [pos, inserted] = byKey.try_emplace(groupKey(f, *pn));
      if (inserted) order.push_back(pos->first);
      pos->second = mainItem(root, taggedRoot, f, *pn);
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
    pos->second->alts.push_back(FileRef{f->path, f->name, f->size, {}});
    pos->second->size += f->size;
  }
  for (const auto& [f, pn] : texs) {
    const std::string gk = groupKey(*f, pn);
    auto pos = byKey.find(gk);
    if (pos == byKey.end()) {
      pos = byKey.emplace(gk, textureOnlyItem(root, taggedRoot, *f, pn)).first;
      order.push_back(gk);
    }
    TexFile t;
    t.path = f->path;
    t.name = f->name;
    t.size = f->size;
    t.letter = pn.letter;
    t.race = pn.race;
    pos->second->tex.push_back(std::move(t));
    pos->second->size += f->size;
  }
  std::vector<std::shared_ptr<Item>> items;
  items.reserve(order.size());
  for (const auto& gk : order) {
    auto& it = byKey[gk];
    std::stable_sort(it->tex.begin(), it->tex.end(),
                     [](const TexFile& a, const TexFile& b) { return a.letter < b.letter; });
    std::stable_sort(it->alts.begin(), it->alts.end(),
                     [](const FileRef& a, const FileRef& b) { return a.name < b.name; });
    items.push_back(it);
  }
  return items;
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

// Size and modification time of every walked file, by path.
using fileStats = std::unordered_map<std::string, std::pair<int64_t, int64_t>>;

// inspectItem with the scan cache: a file whose path, size and time are in
// the cache is taken from it, every other one is read. The results of all
// files go to `found` (one slot per file of the item, in item order).
void inspectCached(Item& it, ResourceLoader& loader, Resource& res, const ScanCache& cache, const fileStats& stats,
                   std::vector<std::pair<std::string, scanResult>>& found) {
  auto lookup = [&](const std::string& path, bool drawable) -> std::pair<const scanResult*, std::pair<int64_t, int64_t>> {
    auto st = stats.find(path);
    if (st == stats.end()) return {nullptr, {-1, -1}};
    return {cache.find(path, st->second.first, st->second.second, drawable), st->second};
  };
  if (it.ydd) {
    auto [hit, st] = lookup(it.ydd->path, true);
    scanResult r = hit ? *hit : inspectDrawable(it.ydd->path, loader, res);
    applyDrawable(it, r);
    if (st.first >= 0) {
      r.size = st.first, r.mtime = st.second;
      found.emplace_back(it.ydd->path, std::move(r));
    }
  }
  for (auto& t : it.tex) {
    auto [hit, st] = lookup(t.path, false);
    scanResult r = hit ? *hit : inspectDictionary(t.path, loader, res);
    applyDictionary(t, r);
    if (st.first >= 0) {
      r.size = st.first, r.mtime = st.second;
      found.emplace_back(t.path, std::move(r));
    }
  }
}

}  // namespace

void inspectItem(Item& it, ResourceLoader& loader, Resource& res) {
  if (it.ydd) applyDrawable(it, inspectDrawable(it.ydd->path, loader, res));
  for (auto& t : it.tex) applyDictionary(t, inspectDictionary(t.path, loader, res));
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
  std::vector<walkedFile> files;
  walkTree(fs::path(folder), files);
  const std::string tagged = store_->tag(folder);
  std::vector<std::shared_ptr<Item>> items = groupFiles(folder, tagged, files);
  fileStats stats;
  stats.reserve(files.size());
  for (const auto& f : files) stats.emplace(f.path, std::make_pair(f.size, f.mtime));
  files.clear();
  files.shrink_to_fit();
  // What earlier scans of this folder found; files unchanged since are not read.
  const std::string cacheFile = ScanCache::pathFor(store_->dir(), folder);
  const ScanCache cache = ScanCache::load(cacheFile);
  {
    std::unique_lock lock(mu_);
    status_.total = int(items.size());
  }

  // Workers take the next item in list order, one at a time.
  const int workers = std::max(1, std::min({platform::processorCount(), kMaxScanWorkers, int(items.size())}));
  std::atomic<size_t> next{0};
  // Per item, the results of its files for the next cache.
  std::vector<std::vector<std::pair<std::string, scanResult>>> found(items.size());
  auto work = [&] {
    // Per worker, reused from file to file.
    ResourceLoader loader;
    Resource res;
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= items.size()) return;
      Item& it = *items[i];
      inspectCached(it, loader, res, cache, stats, found[i]);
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
  // vanished files drop out. Written only when it differs from the old one.
  ScanCache nextCache;
  bool changed = false;
  size_t entries = 0;
  for (auto& list : found)
    for (auto& [path, r] : list) {
      changed = changed || !cache.find(path, r.size, r.mtime, r.drawable);
      nextCache.put(path, std::move(r));
      ++entries;
    }
  found.clear();
  if (changed || nextCache.size() != cache.size() || entries != nextCache.size()) nextCache.save(cacheFile);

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
