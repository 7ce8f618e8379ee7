#include "library/remove.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/datadir.h"
#include "library/names.h"

namespace vesk {
namespace fs = std::filesystem;

namespace {

constexpr int kRootHashLength = 6;

// rename() that refuses an existing target instead of replacing it. Returns 0
// or an errno value.
int renameNoReplace(const std::string& src, const std::string& dst) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse atomically; check first, then rename.
#endif
  if (::access(dst.c_str(), F_OK) == 0) return EEXIST;
  return ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string moveFile(const std::string& src, const std::string& dst) {
  if (renameNoReplace(src, dst) == 0) return {};
  // copyFile creates the target exclusively, so an existing file (the reason
  // the rename may have failed) is refused there as well.
  if (auto err = copyFile(src, dst); !err.empty()) return err;
  if (::unlink(src.c_str()) != 0) return std::strerror(errno);
  return {};
}

std::string trashDir(const std::string& dataDir) { return (fs::path(dataDir) / "trash").string(); }

std::string trashBatchDir(const std::string& dataDir, std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[32];
  std::strftime(name, sizeof name, "%Y%m%d_%H%M%S", &tm);
  return (fs::path(trashDir(dataDir)) / name).string();
}

std::string trashRootFolder(const std::string& root) { return shortHash(root, kRootHashLength); }

std::string relativeInside(const std::string& root, const std::string& file) {
  const fs::path rel = fs::path(file).lexically_normal().lexically_relative(fs::path(root).lexically_normal());
  if (rel.empty() || rel.is_absolute()) return {};
  std::string out;
  for (const auto& part : rel) {
    const std::string p = part.string();
    if (p.empty() || p == "." || p == "..") return {};
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

}  // namespace vesk
