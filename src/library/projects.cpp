/*
 * Checks the text parts of a project reference and maps an item key with two numbers to a JSON
 * path, flattening the key into a single file name.
 */
#include "library/projects.h"

#include <filesystem>
#include <system_error>
#include "platform/fspath.h"

namespace vesk {
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

constexpr size_t kMaxProjectName = 120;
constexpr int kMaxProjectIndex = 999;

bool isDecimal(const std::string& s, int& out) {
  // The length cap also keeps v from overflowing below. Leading zeros pass, so "007" gives 7.
  if (s.empty() || s.size() > 3) return false;  // 0 to 999 never needs more
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return v <= kMaxProjectIndex;
}

}  // namespace

std::string projectName(const std::string& key) {
  std::string name = key;
  for (char& c : name)
    if (c == ':' || c == '/' || c == '\\') c = '_';
  if (name.size() > kMaxProjectName) name = name.substr(name.size() - kMaxProjectName);
  return name;
}

bool validProjectRef(const std::string& id, const std::string& f, const std::string& t, int& fNum,
                     int& tNum) {
  if (id.size() < 6 || id.size() > 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  // The outputs count only when the result is true: a bad f leaves tNum untouched, while a bad t
  // comes after fNum was set.
  return isDecimal(f, fNum) && isDecimal(t, tNum);
}

std::string projectFile(const std::string& dataDir, const std::string& userFolder, const std::string& key,
                        int f, int t) {
  namespace fs = std::filesystem;
  const fs::path dir = toPath(dataDir) / "projects" / toPath(userFolder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Set explicitly because the process umask can narrow the mode at creation. Errors of both calls
  // end in ec and are ignored, so the path is returned regardless.
  fs::permissions(dir, fs::perms(0755), ec);
  return pathText(dir / toPath(projectName(key) + "_" + std::to_string(f) + "_" + std::to_string(t) + ".json"));
}

}  // namespace vesk
