/*
 * Holds the settings in memory under one mutex and rewrites library.json as a whole on each
 * change. Opening loads the file before the store is handed out. From then on a changing method
 * takes the lock, keeps what it needs for an undo, alters the state, calls saveLocked and puts the
 * old state back if that returns an error text. Keys and roots are encoded on the way out and
 * decoded on the way in; roots inside the data folder are written relative to it, so they still
 * fit when the folder is opened under another path.
 */
#include "core/store.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/datadir.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {
constexpr const char* kDataTag = "@data/";
}  // namespace

OJson metaJSON(const ItemMeta& m) {
  OJson j = OJson::object();
  j["fav"] = m.fav;
  j["tags"] = m.tags;
  j["note"] = m.note;
  j["title"] = m.title;
  return j;
}

ItemMeta mergeMeta(const ItemMeta& kept, const ItemMeta& other) {
  ItemMeta m = kept;
  m.fav = kept.fav || other.fav;
  if (m.note.empty()) m.note = other.note;
  if (m.title.empty()) m.title = other.title;
  // The search covers the tags already taken over, so kept {a,b} with other {b,c,c} gives {a,b,c}.
  for (const auto& t : other.tags)
    if (std::find(m.tags.begin(), m.tags.end(), t) == m.tags.end()) m.tags.push_back(t);
  return m;
}

// A folder that cannot be created does not stop the opening. load runs without the lock because no
// other thread can have the store yet.
std::shared_ptr<Store> Store::open(const std::string& dir) {
  std::shared_ptr<Store> s(new Store(dir));
  std::error_code ec;
  fs::create_directories(toPath(dir) / "thumbs2", ec);
  s->load();
  return s;
}

void Store::load() {
  std::ifstream in(toPath(dir_) / "library.json", std::ios::binary);
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions turned off, broken text yields a discarded value, which is not an object, so
  // the state stays empty.
  Json j = Json::parse(ss.str(), nullptr, false);
  if (!j.is_object()) return;
  if (auto it = j.find("roots"); it != j.end() && it->is_array()) {
    for (const auto& r : *it)
      if (r.is_string()) data_.roots.push_back(untag(decodeStateText(r.get<std::string>())));
  }
  if (auto it = j.find("meta"); it != j.end() && it->is_object()) {
    for (const auto& [key, v] : it->items()) {
      if (!v.is_object()) continue;
      ItemMeta m;
      if (auto f = v.find("fav"); f != v.end() && f->is_boolean()) m.fav = f->get<bool>();
      if (auto t = v.find("tags"); t != v.end() && t->is_array())
        for (const auto& tag : *t)
          if (tag.is_string()) m.tags.push_back(tag.get<std::string>());
      if (auto n = v.find("note"); n != v.end() && n->is_string()) m.note = n->get<std::string>();
      if (auto t = v.find("title"); t != v.end() && t->is_string()) m.title = t->get<std::string>();
      data_.meta[decodeStateText(key)] = std::move(m);
    }
  }
  if (auto it = j.find("hidden"); it != j.end() && it->is_object()) {
    for (const auto& [key, v] : it->items())
      if (v.is_boolean() && v.get<bool>()) data_.hidden[decodeStateText(key)] = true;
  }
}

// Works on the text of the paths alone and does not look at the disk, so links are not resolved.
// With the data folder "/d", "/d/w/a" becomes "@data/w/a", while "/e/x" gives "../e/x" and is
// returned as it came.
std::string Store::tag(const std::string& path) const {
  fs::path rel = toPath(path).lexically_normal().lexically_relative(toPath(dir_).lexically_normal());
  std::string r = rel.generic_string();
  if (rel.empty() || r == "." || r == ".." || r.rfind("../", 0) == 0 || rel.is_absolute()) return path;
  return kDataTag + r;
}

std::string Store::untag(const std::string& path) const {
  if (path.rfind(kDataTag, 0) != 0) return path;
  fs::path rest = toPath(path.substr(std::char_traits<char>::length(kDataTag))).make_preferred();
  return pathText(toPath(dir_) / rest);
}

// The revision also rises when the write fails and the caller restores the old state; a cache then
// only derives its data once more than needed.
std::string Store::saveLocked() {
  // Every change ends here, after the state changed: readers that cache what
  // they derived from the state compare this number.
  rev_.fetch_add(1);
  // Keys and roots are written through encodeStateText so that folder names
  // which are not UTF-8 come back byte for byte.
  OJson j = OJson::object();
  OJson roots = OJson::array();
  for (const auto& r : data_.roots) roots.push_back(encodeStateText(tag(r)));
  j["roots"] = roots;
  // Sorted by the written key; a std::map of raw keys could differ in order
  // once keys are escaped.
  std::map<std::string, const ItemMeta*> meta;
  // The pointers lead into data_.meta and hold only because mu_ stays locked until the text is
  // built.
  for (const auto& [key, m] : data_.meta) meta.emplace(encodeStateText(key), &m);
  OJson metaJ = OJson::object();
  for (const auto& [key, m] : meta) metaJ[key] = metaJSON(*m);
  j["meta"] = metaJ;
  if (!data_.hidden.empty()) {
    std::map<std::string, bool> hidden;
    for (const auto& [key, v] : data_.hidden) hidden.emplace(encodeStateText(key), v);
    OJson hiddenJ = OJson::object();
    for (const auto& [key, v] : hidden) hiddenJ[key] = v;
    j["hidden"] = hiddenJ;
  }
  // On failure the old file stays whole; the caller undoes its change.
  std::string err;
  if (!writeFileReplace(pathText(toPath(dir_) / "library.json"), encodeJSON(j, 2), 0644, &err)) return err;
  return {};
}

std::vector<std::string> Store::Roots() {
  std::lock_guard lock(mu_);
  return data_.roots;
}

std::string Store::AddRoot(const std::string& path) {
  std::lock_guard lock(mu_);
  if (std::find(data_.roots.begin(), data_.roots.end(), path) != data_.roots.end()) return {};
  data_.roots.push_back(path);
  std::string err = saveLocked();
  if (!err.empty()) data_.roots.pop_back();
  return err;
}

// The new state is built beside the old one in two passes: first the entries that stay, then those
// that arrive. With a going to b and b to c, b's own entry is therefore gone before a's arrives,
// and the two do not merge.
std::string Store::SetRoots(const std::vector<std::string>& roots, const KeyMoveFn& move) {
  std::lock_guard lock(mu_);
  persisted next;
  next.roots = roots;
  bool changed = next.roots != data_.roots;
  // meta points into data_.meta, so the arrivals must be placed before data_ is moved away below.
  struct arriving {
    std::string to;
    const ItemMeta* meta;
    bool over;
  };
  std::vector<arriving> in;
  for (const auto& [key, m] : data_.meta) {
    auto mv = move(key);
    if (!mv || mv->keep) next.meta[key] = m;
    if (mv) in.push_back({mv->to, &m, mv->over}), changed = true;
  }
  for (const auto& a : in) {
    // try_emplace leaves an existing entry alone. One is there when the key kept its own or an
    // earlier arrival took it; arrivals come in the order of their old keys.
    auto [pos, fresh] = next.meta.try_emplace(a.to, *a.meta);
    if (!fresh) pos->second = a.over ? *a.meta : mergeMeta(pos->second, *a.meta);
  }
  // move is asked again here for a key that also has metadata, so it must give the same answer
  // both times. Arrivals need no second pass, since stored flags are all true and a collision
  // changes nothing.
  for (const auto& [key, v] : data_.hidden) {
    auto mv = move(key);
    if (!mv || mv->keep) next.hidden[key] = v;
    if (mv && mv->hidden) next.hidden[mv->to] = v;
    changed = changed || mv.has_value();
  }
  if (!changed) return {};
  persisted before = std::move(data_);
  data_ = std::move(next);
  std::string err = saveLocked();
  if (!err.empty()) data_ = std::move(before);
  return err;
}

std::string Store::RemoveRoot(const std::string& path) {
  std::lock_guard lock(mu_);
  std::vector<std::string> before = data_.roots;
  // Several entries may go at once, so the undo needs the whole old list to restore their
  // positions.
  std::erase(data_.roots, path);
  std::string err = saveLocked();
  if (!err.empty()) data_.roots = std::move(before);
  return err;
}

// Returns a copy, which stays valid after the lock is released; looking up an unknown key does not
// create an entry.
ItemMeta Store::Meta(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = data_.meta.find(key);
  return it == data_.meta.end() ? ItemMeta{} : it->second;
}

std::string Store::SetMeta(const std::string& key, bool fav, const std::vector<std::string>& tags,
                           const std::string& note, const std::string& title) {
  std::lock_guard lock(mu_);
  // Empty means the key had no entry, so the undo must erase it rather than store a blank one.
  std::optional<ItemMeta> before;
  if (auto it = data_.meta.find(key); it != data_.meta.end()) before = it->second;
  if (fav || !tags.empty() || !note.empty() || !title.empty())
    data_.meta[key] = ItemMeta{fav, tags, note, title};
  else
    data_.meta.erase(key);
  std::string err = saveLocked();
  if (!err.empty()) {
    if (before)
      data_.meta[key] = std::move(*before);
    else
      data_.meta.erase(key);
  }
  return err;
}

std::string Store::SetMetaMany(const std::vector<std::pair<std::string, ItemMeta>>& batch) {
  std::lock_guard lock(mu_);
  if (batch.empty()) return {};
  // The undo copy covers the whole map, which also handles a key that occurs twice in the batch;
  // the later entry wins.
  const std::map<std::string, ItemMeta> before = data_.meta;
  for (const auto& [key, m] : batch) {
    if (m.fav || !m.tags.empty() || !m.note.empty() || !m.title.empty())
      data_.meta[key] = m;
    else
      data_.meta.erase(key);
  }
  std::string err = saveLocked();
  if (!err.empty()) data_.meta = before;
  return err;
}

// An entry already under newKey is replaced, not merged as in SetRoots. Both old entries are kept
// aside, since a failed save has to bring back the two of them.
std::string Store::MoveMeta(const std::string& oldKey, const std::string& newKey) {
  std::lock_guard lock(mu_);
  auto it = data_.meta.find(oldKey);
  if (it == data_.meta.end() || oldKey == newKey) return {};
  std::optional<ItemMeta> replaced;
  if (auto n = data_.meta.find(newKey); n != data_.meta.end()) replaced = n->second;
  ItemMeta m = std::move(it->second);
  data_.meta.erase(it);
  data_.meta[newKey] = m;
  std::string err = saveLocked();
  if (!err.empty()) {
    data_.meta[oldKey] = std::move(m);
    if (replaced)
      data_.meta[newKey] = std::move(*replaced);
    else
      data_.meta.erase(newKey);
  }
  return err;
}

// Only the key's presence counts, not its value, so showing an item again means erasing its key;
// storing false would leave it hidden.
bool Store::Hidden(const std::string& key) {
  std::lock_guard lock(mu_);
  return data_.hidden.count(key) > 0;
}

int Store::HiddenCount() {
  std::lock_guard lock(mu_);
  return int(data_.hidden.size());
}

std::string Store::SetHidden(const std::vector<std::string>& keys, bool flag) {
  std::lock_guard lock(mu_);
  std::map<std::string, bool> before = data_.hidden;
  for (const auto& k : keys) {
    if (flag)
      data_.hidden[k] = true;
    else
      data_.hidden.erase(k);
  }
  std::string err = saveLocked();
  if (!err.empty()) data_.hidden = std::move(before);
  return err;
}

std::string Store::ClearHidden() {
  std::lock_guard lock(mu_);
  std::map<std::string, bool> before = std::move(data_.hidden);
  // A moved-from map has no guaranteed content, so it is emptied explicitly.
  data_.hidden.clear();
  std::string err = saveLocked();
  if (!err.empty()) data_.hidden = std::move(before);
  return err;
}

// Only builds the path and does not check that the picture exists. It needs no lock because dir_
// is not changed after construction.
std::string Store::ThumbPath(const std::string& id) const { return pathText(toPath(dir_) / "thumbs2" / toPath(id + ".png")); }

}  // namespace vesk
