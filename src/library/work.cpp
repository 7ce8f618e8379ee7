/*
 * Keeps the list of work folders and the overrides of gender, slot and skin per key, and stores
 * both in work.json in the data folder. After loadWork has filled the state, the changing methods
 * share one pattern: lock mu_, copy the old state, change it and call saveWorkLocked, which writes
 * the file, returns to the copy on failure and hands the roots to the library. An empty returned
 * text means success or nothing to do.
 */
#include "library/work.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/datadir.h"
#include "library/names.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

constexpr int kWorkIndent = 1;

bool isFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(toPath(path), ec);
}

std::string stringOr(const Json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

bool isComponentSlot(const std::string& slot) {
  return std::find(kComponentSlots.begin(), kComponentSlots.end(), slot) != kComponentSlots.end();
}

}  // namespace

std::string encodeWork(const workState& w) {
  OJson j = OJson::object();
  // Folders and keys pass encodeStateText, so names that are not UTF-8 come
  // back byte for byte.
  OJson roots = OJson::array();
  for (const auto& r : w.roots) roots.push_back(encodeStateText(r));
  // An empty list is written as null; decodeWork skips a value that is not an array, so it reads
  // back as an empty list.
  j["roots"] = w.roots.empty() ? OJson(nullptr) : roots;
  std::map<std::string, const Override*> byKey;  // keys in byte order as written
  for (const auto& [key, o] : w.ovr) byKey.emplace(encodeStateText(key), &o);
  OJson ovr = OJson::object();
  for (const auto& [key, op] : byKey) {
    const Override& o = *op;
    OJson e = OJson::object();
    e["gender"] = o.gender;
    e["slot"] = o.slot;
    e["skin"] = o.skin;
    ovr[key] = std::move(e);
  }
  j["ovr"] = std::move(ovr);
  return encodeJSON(j, kWorkIndent);
}

// Fills a local state first, so out keeps its old value when this returns false. Entries of the
// wrong type are skipped one by one, and a missing or non-string field becomes empty text, which
// fillOverride treats as not set.
bool decodeWork(const std::string& text, workState& out) {
  Json j;
  if (!decodeFirstJSON(text, j) || !j.is_object()) return false;
  workState w;
  if (auto r = j.find("roots"); r != j.end() && r->is_array())
    for (const auto& e : *r)
      if (e.is_string()) w.roots.push_back(decodeStateText(e.get<std::string>()));
  if (auto o = j.find("ovr"); o != j.end() && o->is_object())
    for (const auto& [key, e] : o->items())
      if (e.is_object())
        w.ovr[decodeStateText(key)] = Override{stringOr(e, "gender"), stringOr(e, "slot"), stringOr(e, "skin")};
  out = std::move(w);
  return true;
}

std::string workDir(const std::string& dataDir) { return pathText(toPath(dataDir) / "work"); }
std::string uploadsDir(const std::string& dataDir) { return pathText(toPath(dataDir) / "work" / "uploads"); }
std::string pedDir(const std::string& dataDir) { return pathText(toPath(dataDir) / "ped"); }

namespace {

// `kept` with the values it leaves empty taken from `other`.
Override fillOverride(const Override& kept, const Override& other) {
  Override o = kept;
  if (o.gender.empty()) o.gender = other.gender;
  if (o.slot.empty()) o.slot = other.slot;
  if (o.skin.empty()) o.skin = other.skin;
  return o;
}

}  // namespace

// Each value is checked on its own: gender "x" with skin "r" changes just the skin. If none is
// valid the same pointer comes back; otherwise the change goes into a copy, because others may
// share the item. Props keep their slot.
ItemPtr applyOverride(const ItemPtr& it, const Override& o) {
  const bool gender = o.gender == "m" || o.gender == "f" || o.gender == "b";
  const bool slot = isComponentSlot(o.slot) && !it->prop;
  const bool skin = o.skin == "u" || o.skin == "r";
  if (!gender && !slot && !skin) return it;
  auto copy = std::make_shared<Item>(*it);
  if (gender) copy->gender = o.gender;
  if (slot) copy->slot = o.slot;
  if (skin) copy->skin = o.skin;
  return copy;
}

WorkFolders::WorkFolders(std::string dataDir, std::shared_ptr<Library> lib)
    : dataDir_(std::move(dataDir)), lib_(std::move(lib)) {}

void WorkFolders::loadWork() {
  std::ifstream in(toPath(dataDir_) / "work.json", std::ios::binary);
  workState w;
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    (void)decodeWork(ss.str(), w);
  }
  // Folders that do not exist now are left out in memory, but work.json still lists them until the
  // next successful save.
  std::vector<std::string> roots;
  for (const auto& r : w.roots)
    if (isFolder(r)) roots.push_back(r);
  const std::string up = uploadsDir(dataDir_);
  if (isFolder(up) && std::find(roots.begin(), roots.end(), up) == roots.end()) roots.push_back(up);
  std::lock_guard lock(mu_);
  roots_ = std::move(roots);
  ovr_ = std::move(w.ovr);
  lib_->SetWork(roots_);
}

// The caller must hold mu_ and must have copied `before` ahead of its change.
std::string WorkFolders::saveWorkLocked(workState before) {
  std::string err;
  if (!writeFileReplace(pathText(toPath(dataDir_) / "work.json"), encodeWork(workState{roots_, ovr_}), 0644,
                        &err)) {
    // Undone, so what the program shows is what the next start reads.
    roots_ = std::move(before.roots);
    ovr_ = std::move(before.ovr);
  }
  // Runs after a failed write too, so the library gets the restored roots.
  lib_->SetWork(roots_);
  return err;
}

// The detached thread owns a copy of the roots and a share of the library, so it does not depend
// on this object staying alive.
void WorkFolders::startWorkScan() {
  std::vector<std::string> roots = this->roots();
  // One task scanning in list order: threads queued on the scan lock could
  // otherwise run in any order.
  std::thread([lib = lib_, roots = std::move(roots)] {
    for (const auto& r : roots) lib->ScanRoot(r);
  }).detach();
}

ItemPtr WorkFolders::withOverride(const ItemPtr& it) const {
  std::lock_guard lock(mu_);
  auto o = ovr_.find(it->key);
  // The override is applied under the lock because o->second refers into ovr_, which another
  // thread could change.
  return o == ovr_.end() ? it : applyOverride(it, o->second);
}

void WorkFolders::snapshot(std::vector<std::string>& roots, std::map<std::string, Override>& ovr) const {
  std::lock_guard lock(mu_);
  roots = roots_;
  ovr = ovr_;
}

std::vector<std::string> WorkFolders::roots() const {
  std::lock_guard lock(mu_);
  return roots_;
}

std::string WorkFolders::add(const std::string& dir, const std::vector<std::string>& libraryRoots) {
  std::lock_guard lock(mu_);
  if (contains(roots_, dir) || contains(libraryRoots, dir)) return {};
  workState before{roots_, ovr_};
  roots_.push_back(dir);
  return saveWorkLocked(std::move(before));
}

std::string WorkFolders::remove(const std::string& path) {
  std::lock_guard lock(mu_);
  workState before{roots_, ovr_};
  // Overrides stay, as they are stored by key and not by folder.
  std::erase(roots_, path);
  return saveWorkLocked(std::move(before));
}

std::string WorkFolders::addUploads() {
  const std::string up = uploadsDir(dataDir_);
  std::lock_guard lock(mu_);
  if (!isFolder(up) || contains(roots_, up)) return {};
  workState before{roots_, ovr_};
  roots_.push_back(up);
  return saveWorkLocked(std::move(before));
}

std::string WorkFolders::clear(const std::string& keep) {
  std::lock_guard lock(mu_);
  workState before{roots_, ovr_};
  std::vector<std::string> kept, dropped;
  // Compared in cleaned form, but kept as it was listed.
  for (const auto& r : roots_) (cleanPath(r) == keep ? kept : dropped).push_back(r);
  roots_ = std::move(kept);
  ovr_.clear();
  if (std::string err = saveWorkLocked(std::move(before)); !err.empty()) return err;
  // Dropped only after the save succeeded: on failure the old roots are back in the list and still
  // need their contents in the library.
  for (const auto& r : dropped) lib_->Drop(r);
  return {};
}

std::string WorkFolders::setOverride(const std::string& key, const Override& o) {
  std::lock_guard lock(mu_);
  workState before{roots_, ovr_};
  ovr_[key] = o;
  return saveWorkLocked(std::move(before));
}

std::string WorkFolders::setGenders(const std::vector<std::string>& keys, const std::string& gender) {
  std::lock_guard lock(mu_);
  workState before{roots_, ovr_};
  // A key without an override gets a new one with empty slot and skin; an existing one keeps both.
  for (const auto& k : keys) ovr_[k].gender = gender;
  return saveWorkLocked(std::move(before));
}

std::string WorkFolders::moveKeys(const KeyMoveFn& move) {
  std::lock_guard lock(mu_);
  // Built apart from ovr_ in two passes, so moves cannot disturb each other. With A to B and B to
  // C, neither kept, B ends up with A's values and C with B's. `in` points into ovr_, which
  // therefore must not change until the second pass is done.
  std::map<std::string, Override> next;
  std::vector<std::pair<KeyMove, const Override*>> in;
  for (const auto& [key, o] : ovr_) {
    auto mv = move(key);
    if (!mv || mv->keep) next[key] = o;
    if (mv) in.emplace_back(std::move(*mv), &o);
  }
  if (in.empty()) return {};
  for (const auto& [mv, o] : in) {
    auto [pos, fresh] = next.try_emplace(mv.to, *o);
    // The target is taken. Without `over` its own values win: gender "m" with empty skin, met by
    // "f" and "r", becomes "m" and "r".
    if (!fresh) pos->second = mv.over ? *o : fillOverride(pos->second, *o);
  }
  workState before{roots_, ovr_};
  ovr_ = std::move(next);
  return saveWorkLocked(std::move(before));
}

}  // namespace vesk
