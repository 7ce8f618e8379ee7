#include "library/library.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "library/names.h"

namespace vesk {
namespace fs = std::filesystem;

namespace {

// A 32-bit float as the JSON number of its shortest decimal form, so 0.1f is
// written as 0.1 and not as the double 0.10000000149011612. Whole values
// become integers (1 rather than 1.0). Non-finite values, which JSON cannot
// carry, become 0 so one damaged bounding box cannot break the item list.
OJson floatJSON(float f) {
  if (!std::isfinite(f)) return 0;
  if (f == std::trunc(f) && std::fabs(f) < 1e15f) return int64_t(f);
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  *r.ptr = 0;
  return std::strtod(buf, nullptr);
}

OJson vec3JSON(const std::array<float, 3>& v) {
  OJson a = OJson::array();
  for (float f : v) a.push_back(floatJSON(f));
  return a;
}

}  // namespace

MetaSlot& MetaSlot::operator=(const MetaSlot& o) {
  if (this != &o) set(o.get());
  return *this;
}

ItemMeta MetaSlot::get() const {
  std::lock_guard lock(mu_);
  return m_;
}

void MetaSlot::set(ItemMeta m) const {
  std::lock_guard lock(mu_);
  m_ = std::move(m);
}

OJson texInfoJSON(const TexInfo& t) {
  OJson j = OJson::object();
  j["name"] = t.Name;
  j["w"] = t.W;
  j["h"] = t.H;
  j["levels"] = t.Levels;
  j["format"] = t.Format;
  return j;
}

OJson fileRefJSON(const FileRef& f) {
  OJson j = OJson::object();
  j["path"] = f.path;
  j["name"] = f.name;
  j["size"] = f.size;
  if (!f.err.empty()) j["err"] = f.err;
  return j;
}

OJson texFileJSON(const TexFile& t) {
  OJson j = OJson::object();
  j["path"] = t.path;
  j["name"] = t.name;
  j["size"] = t.size;
  if (!t.err.empty()) j["err"] = t.err;
  j["letter"] = t.letter;
  j["race"] = t.race;
  OJson list = OJson::array();
  for (const auto& x : t.textures) list.push_back(texInfoJSON(x));
  j["textures"] = std::move(list);
  return j;
}

OJson itemJSON(const Item& it) {
  OJson j = OJson::object();
  j["id"] = it.id;
  j["key"] = it.key;
  j["name"] = it.name;
  j["pack"] = it.pack;
  j["gender"] = it.gender;
  j["slot"] = it.slot;
  j["skin"] = it.skin;
  j["num"] = it.num;
  j["prop"] = it.prop;
  j["root"] = it.root;
  j["dir"] = it.dir;
  j["ydd"] = it.ydd ? fileRefJSON(*it.ydd) : OJson(nullptr);
  OJson alts = OJson::array();
  for (const auto& a : it.alts) alts.push_back(fileRefJSON(a));
  j["alts"] = std::move(alts);
  OJson tex = OJson::array();
  for (const auto& t : it.tex) tex.push_back(texFileJSON(t));
  j["tex"] = std::move(tex);
  j["tris"] = it.tris;
  j["verts"] = it.verts;
  j["geoms"] = it.geoms;
  j["lod"] = it.lod;
  j["bmin"] = vec3JSON(it.bmin);
  j["bmax"] = vec3JSON(it.bmax);
  if (!it.err.empty()) j["err"] = it.err;
  j["size"] = it.size;
  j["mtime"] = it.mtime;
  j["meta"] = metaJSON(it.meta.get());
  return j;
}

std::string itemsJSONText(const std::vector<ItemPtr>& items) {
  OJson a = OJson::array();
  for (const auto& it : items) a.push_back(itemJSON(*it));
  return encodeJSON(a);
}

OJson scanStatusJSON(const ScanStatus& s) {
  OJson j = OJson::object();
  j["running"] = s.running;
  j["done"] = s.done;
  j["total"] = s.total;
  j["root"] = s.root;
  j["found"] = s.found;
  if (!s.err.empty()) j["err"] = s.err;
  return j;
}

std::string itemKey(const std::string& taggedRoot, const std::string& relPath) {
  std::string rel = relPath;
  for (char& c : rel) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return shortHash(taggedRoot, 6) + ":" + rel;
}

std::string itemID(const std::string& key, int64_t size, int64_t mtime) {
  return shortHash(key + "|" + std::to_string(size) + "|" + std::to_string(mtime), 14);
}

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  fs::path p = fs::path(path).lexically_normal();
  std::string s = p.string();
  // lexically_normal keeps a trailing separator ("a/b/"); a cleaned path has
  // none except for a root ("/", "C:\").
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') && fs::path(s).relative_path().string() != "")
    s.pop_back();
  return s.empty() ? "." : s;
}

std::vector<ItemPtr> Library::Items() const {
  std::shared_lock lock(mu_);
  std::vector<ItemPtr> out;
  auto add = [&](const std::string& folder) {
    auto it = byRoot_.find(folder);
    if (it != byRoot_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  };
  for (const auto& r : store_->Roots()) add(r);
  for (const auto& w : work_) add(w);
  return out;
}

std::vector<ItemPtr> Library::ItemsOf(const std::string& folder) const {
  std::shared_lock lock(mu_);
  auto it = byRoot_.find(folder);
  return it == byRoot_.end() ? std::vector<ItemPtr>{} : it->second;
}

ItemPtr Library::Find(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto find = [&](const std::string& folder) -> ItemPtr {
    auto it = byRoot_.find(folder);
    if (it == byRoot_.end()) return nullptr;
    for (const auto& item : it->second)
      if (item->id == id) return item;
    return nullptr;
  };
  for (const auto& r : store_->Roots())
    if (auto p = find(r)) return p;
  for (const auto& w : work_)
    if (auto p = find(w)) return p;
  return nullptr;
}

bool Library::IsWork(const std::string& folder) const {
  std::shared_lock lock(mu_);
  for (const auto& w : work_)
    if (w == folder) return true;
  return false;
}

void Library::SetWork(const std::vector<std::string>& folders) {
  std::unique_lock lock(mu_);
  work_ = folders;
}

void Library::Drop(const std::string& folder) {
  std::unique_lock lock(mu_);
  byRoot_.erase(folder);
}

void Library::ReplaceMeta(const Item& it, ItemMeta m) {
  std::unique_lock lock(mu_);
  it.meta.set(std::move(m));
}

ScanStatus Library::Status() const {
  std::shared_lock lock(mu_);
  return status_;
}

std::vector<std::string> Library::allRoots() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out = store_->Roots();
  out.insert(out.end(), work_.begin(), work_.end());
  return out;
}

bool Library::InsideRoot(const std::string& path) const {
  const fs::path p(cleanPath(path));
  for (const auto& root : allRoots()) {
    fs::path rel = p.lexically_relative(fs::path(cleanPath(root)));
    if (rel.empty() || rel.is_absolute()) continue;
    auto first = rel.begin();
    if (first != rel.end() && first->string() == "..") continue;
    return true;
  }
  return false;
}

}  // namespace vesk
