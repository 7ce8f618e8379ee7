/*
 * Moves files without overwriting and computes where they go in the trash: a batch folder named by
 * time, a subfolder named by root hash, and a checked relative path below it.
 */
#include "library/remove.h"


#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/datadir.h"
#include "library/names.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

constexpr int kRootHashLength = 6;

}  // namespace

std::string moveFile(const std::string& src, const std::string& dst) {
  if (platform::renameNoReplace(src, dst) == 0) return {};
  // copyFile creates the target exclusively, so an existing file (the reason
  // the rename may have failed) is refused there as well.
  if (auto err = copyFile(src, dst); !err.empty()) return err;
  std::error_code ec;
  // fs::remove returns false without setting ec when the source is already gone; ENOENT then
  // supplies the text, so the result is not mistaken for success. After a failed delete the copy
  // stays at dst.
  if (!fs::remove(toPath(src), ec) || ec) return ec ? ec.message() : std::strerror(ENOENT);
  return {};
}

std::string trashDir(const std::string& dataDir) { return pathText(toPath(dataDir) / "trash"); }

std::string trashBatchDir(const std::string& dataDir, std::time_t t) {
  std::tm tm{};
  platform::localTime(t, tm);
  char name[32];
  std::strftime(name, sizeof name, "%Y%m%d_%H%M%S", &tm);
  return pathText(toPath(trashDir(dataDir)) / name);
}

std::string trashRootFolder(const std::string& root) { return shortHash(root, kRootHashLength); }

std::string relativeInside(const std::string& root, const std::string& file) {
  // Purely lexical: the disk is not consulted and links are not resolved. For root "/lib",
  // "/lib/a/../b.ydd" gives "b.ydd", while "/other/b.ydd" becomes "../other/b.ydd" and is refused
  // in the loop, as is the root itself, which gives ".".
  const fs::path rel = toPath(file).lexically_normal().lexically_relative(toPath(root).lexically_normal());
  if (rel.empty() || rel.is_absolute()) return {};
  std::string out;
  for (const auto& part : rel) {
    const std::string p = pathText(part);
    if (p.empty() || p == "." || p == "..") return {};
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

}  // namespace vesk
