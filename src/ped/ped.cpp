#include "ped/ped.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/platform.h"
#include "platform/userdirs.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

std::string lowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Folder names no export of the game's files lives in; skipping them keeps a
// search of a whole home folder short.
bool skippedFolder(const std::string& lowerName) {
  return lowerName.empty() || lowerName[0] == '.' || lowerName == "node_modules" || lowerName == "appdata" ||
         lowerName == "windows" || lowerName == "program files";
}

struct Walk {
  const PedSearchLimits& limits;
  PedSearchProgress& progress;
  std::map<std::string, std::map<std::string, std::string>>& out;
  const std::set<std::string>& roots;  // every search root, cleaned

  bool windingDown() {
    if (progress.cancel.load() || progress.entries.load() >= limits.fileBudget ||
        std::chrono::steady_clock::now() >= limits.deadline) {
      progress.stopped = true;
      return true;
    }
    return false;
  }

  void file(const fs::path& p) {
    const std::string name = lowerASCII(pathText(p.filename()));
    if (!isPedBaseFile(name)) return;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return;
    const std::string g = pedGenderOfPath(lowerASCII(slashes(pathText(p))));
    if (g.empty()) return;
    if (out[g].emplace(name, pathText(p)).second) progress.found++;
  }

  // One folder: its entries in name order, files then deeper folders as they
  // come. An unreadable folder is passed over, the rest of the walk goes on.
  void folder(const fs::path& dir, int depth) {
    if (windingDown()) return;
    progress.folders++;
    std::vector<platform::FolderEntry> entries;
    if (!platform::listFolder(pathText(dir), nullptr, entries)) return;
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& e : entries) {
      if (windingDown()) return;
      progress.entries++;
      // A link is neither followed as a folder nor read as a file, so the
      // walk never leaves its root through one.
      if (e.link) continue;
      const fs::path p = dir / toPath(e.name);
      if (e.folder) {
        if (skippedFolder(lowerASCII(e.name))) continue;
        if (depth + 1 >= limits.maxDepth) continue;
        // A root inside another (Desktop inside the home folder) is walked once.
        if (roots.count(cleanPath(pathText(p)))) continue;
        folder(p, depth + 1);
      } else {
        file(p);
      }
    }
  }
};

}  // namespace

Json pedPartJSON(const pedPart& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["slot"] = p.slot;
  j["name"] = p.name;
  j["tex"] = p.tex;
  return j;
}

std::map<std::string, std::vector<pedPart>> choosePedParts(const std::vector<ItemPtr>& items) {
  std::map<std::string, std::map<std::string, ItemPtr>> kept;  // gender -> slot -> item
  for (const auto& it : items) {
    if (it->prop || !it->err.empty() || !it->ydd) continue;
    const std::string g = pathText(toPath(slashes(it->dir)).filename());
    if (g != "m" && g != "f") continue;
    ItemPtr& k = kept[g][it->slot];
    if (!k || it->num < k->num || (it->num == k->num && k->tex.empty() && !it->tex.empty())) k = it;
  }
  std::map<std::string, std::vector<pedPart>> out{{"m", {}}, {"f", {}}};
  for (const auto& [g, slots] : kept)
    for (const auto& [slot, it] : slots)  // std::map: slot codes in byte order
      out[g].push_back(pedPart{it->id, it->slot, it->name, int(it->tex.size())});
  return out;
}

bool isPedBaseFile(const std::string& lowerName) {
  static const RE2 kBase(R"(^(head|uppr|lowr|hand|feet|teef)(_diff)?_000_[a-z](_[a-z]{3})?\.(ydd|ytd)$)");
  return RE2::FullMatch(lowerName, kBase);
}

std::string pedGenderOfPath(const std::string& lowerPath) {
  // A DLC ped folder is named after the base ped with a pack appended; its
  // parts are add-ons, not the base body.
  if (lowerPath.find("freemode_01_") != std::string::npos && lowerPath.find("freemode_01/") == std::string::npos)
    return "";
  if (lowerPath.find("mp_m_freemode_01") != std::string::npos) return "m";
  if (lowerPath.find("mp_f_freemode_01") != std::string::npos) return "f";
  return "";
}

std::vector<std::string> pedSearchRoots(const std::string& extra) {
  std::vector<std::string> out;
  if (!extra.empty()) out.push_back(extra);
  const std::string home = platform::homeDir();
  if (!home.empty()) {
    for (const auto& d : platform::userContentFolders()) out.push_back(d);
    std::error_code ec;
    std::vector<std::string> onedrive;
    for (fs::directory_iterator it(toPath(home), fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (lowerASCII(pathText(it->path().filename())).rfind("onedrive", 0) == 0 && it->is_directory(ec))
        onedrive.push_back(pathText(it->path()));
    }
    std::sort(onedrive.begin(), onedrive.end());
    out.insert(out.end(), onedrive.begin(), onedrive.end());
    out.push_back(home);
  }
  for (const auto& d : platform::toolExportFolders()) out.push_back(d);
  return out;
}

std::map<std::string, std::map<std::string, std::string>> findPedFiles(const std::vector<std::string>& roots,
                                                                       const PedSearchLimits& limits,
                                                                       PedSearchProgress& progress) {
  std::map<std::string, std::map<std::string, std::string>> out;
  std::set<std::string> all, searched;
  for (const auto& r : roots)
    if (!r.empty()) all.insert(cleanPath(r));
  Walk walk{limits, progress, out, all};
  for (const auto& r : roots) {
    std::error_code ec;
    if (r.empty() || !fs::is_directory(toPath(r), ec)) continue;
    const std::string norm = cleanPath(r);
    if (!searched.insert(norm).second) continue;
    walk.folder(toPath(r), 0);
  }
  return out;
}

}  // namespace vesk
