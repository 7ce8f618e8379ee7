#include "library/work.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/datadir.h"
#include "core/server.h"
#include "library/names.h"

namespace vesk {
namespace fs = std::filesystem;

namespace {

constexpr int kWorkIndent = 1;

bool isFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string stringOr(const Json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isComponentSlot(const std::string& slot) {
  return std::find(kComponentSlots.begin(), kComponentSlots.end(), slot) != kComponentSlots.end();
}

}  // namespace

std::string encodeWork(const workState& w) {
  OJson j = OJson::object();
  j["roots"] = w.roots.empty() ? OJson(nullptr) : OJson(w.roots);
  OJson ovr = OJson::object();
  for (const auto& [key, o] : w.ovr) {  // std::map: keys in byte order
    OJson e = OJson::object();
    e["gender"] = o.gender;
    e["slot"] = o.slot;
    e["skin"] = o.skin;
    ovr[key] = std::move(e);
  }
  j["ovr"] = std::move(ovr);
  return encodeJSON(j, kWorkIndent);
}

bool decodeWork(const std::string& text, workState& out) {
  Json j;
  if (!decodeFirstJSON(text, j) || !j.is_object()) return false;
  workState w;
  if (auto r = j.find("roots"); r != j.end() && r->is_array())
    for (const auto& e : *r)
      if (e.is_string()) w.roots.push_back(e.get<std::string>());
  if (auto o = j.find("ovr"); o != j.end() && o->is_object())
    for (const auto& [key, e] : o->items())
      if (e.is_object()) w.ovr[key] = Override{stringOr(e, "gender"), stringOr(e, "slot"), stringOr(e, "skin")};
  out = std::move(w);
  return true;
}

std::string workDir(const std::string& dataDir) { return (fs::path(dataDir) / "work").string(); }
std::string uploadsDir(const std::string& dataDir) { return (fs::path(dataDir) / "work" / "uploads").string(); }
std::string pedDir(const std::string& dataDir) { return (fs::path(dataDir) / "ped").string(); }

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

void loadWork(Server& s) {
  const std::string dir = s.store->dir();
  std::ifstream in(fs::path(dir) / "work.json", std::ios::binary);
  workState w;
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    (void)decodeWork(ss.str(), w);
  }
  std::vector<std::string> roots;
  for (const auto& r : w.roots)
    if (isFolder(r)) roots.push_back(r);
  const std::string up = uploadsDir(dir);
  if (isFolder(up) && std::find(roots.begin(), roots.end(), up) == roots.end()) roots.push_back(up);
  std::lock_guard lock(s.workMu);
  s.wroots = std::move(roots);
  s.ovr = std::move(w.ovr);
  s.lib->SetWork(s.wroots);
}

void saveWorkLocked(Server& s) {
  // A failed write is ignored: memory stays authoritative and the old file whole.
  (void)writeFileReplace((fs::path(s.store->dir()) / "work.json").string(), encodeWork(workState{s.wroots, s.ovr}));
  s.lib->SetWork(s.wroots);
}

void startWorkScan(Server& s) {
  std::vector<std::string> roots;
  {
    std::lock_guard lock(s.workMu);
    roots = s.wroots;
  }
  // One task scanning in list order: threads queued on the scan lock could
  // otherwise run in any order.
  std::thread([lib = s.lib, roots = std::move(roots)] {
    for (const auto& r : roots) lib->ScanRoot(r);
  }).detach();
}

ItemPtr withOverride(Server& s, const ItemPtr& it) {
  std::lock_guard lock(s.workMu);
  auto o = s.ovr.find(it->key);
  return o == s.ovr.end() ? it : applyOverride(it, o->second);
}

}  // namespace vesk
