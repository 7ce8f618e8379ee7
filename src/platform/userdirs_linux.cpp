// The user's folders on Linux: the XDG user folders. They are read from
// user-dirs.dirs directly, the same file xdg-user-dir reads, so no process is
// started; a folder the file does not name falls back to its English name.
#include "platform/userdirs.h"

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk::platform {
namespace fs = std::filesystem;

namespace {

// Parses lines of the form XDG_DESKTOP_DIR="$HOME/Schreibtisch" into
// DESKTOP -> absolute path. Only "$HOME/..." and absolute values are valid
// in that file; anything else is passed over.
std::map<std::string, std::string> readUserDirs(const std::string& file, const std::string& home) {
  std::map<std::string, std::string> out;
  std::ifstream in(toPath(file));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("XDG_", 0) != 0) continue;
    const size_t eq = line.find("_DIR=\"");
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(4, eq - 4);
    const size_t start = eq + 6;
    const size_t end = line.find('"', start);
    if (end == std::string::npos) continue;
    std::string v = line.substr(start, end - start);
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    else if (v.empty() || v[0] != '/') continue;
    out[key] = v;
  }
  return out;
}

// The lexically normal form without a trailing separator, for comparing.
std::string normal(const std::string& p) {
  std::string s = pathText(toPath(p).lexically_normal());
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::vector<std::string> userContentFolders() {
  const std::string home = homeDir();
  if (home.empty()) return {};
  const std::string cfg = configDir();
  const auto named = cfg.empty() ? std::map<std::string, std::string>{}
                                 : readUserDirs(pathText(toPath(cfg) / "user-dirs.dirs"), home);
  struct Entry {
    const char* key;
    const char* fallback;
  };
  static const Entry kFolders[] = {
      {"DESKTOP", "Desktop"}, {"DOWNLOAD", "Downloads"}, {"DOCUMENTS", "Documents"},
      {"VIDEOS", "Videos"},   {"PICTURES", "Pictures"},
  };
  std::vector<std::string> out;
  for (const auto& e : kFolders) {
    auto it = named.find(e.key);
    // xdg-user-dir answers the home folder itself for a folder that is
    // switched off; the home folder is searched anyway, so it is left out.
    if (it != named.end() && normal(it->second) == normal(home)) continue;
    out.push_back(it != named.end() ? it->second : pathText(toPath(home) / toPath(e.fallback)));
  }
  return out;
}

std::vector<std::string> toolExportFolders() { return {}; }

}  // namespace vesk::platform
