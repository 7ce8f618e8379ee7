#include "core/datadir.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

std::string portableDataDir(const std::string& exeDir) { return pathText(toPath(exeDir) / "VESK-Studio-Daten"); }

std::string appDataDir() {
  std::string base = platform::configDir();
  if (base.empty()) base = platform::tempDir();
  return pathText(toPath(base) / "VESK Studio");
}

std::string dataDir(const std::string& exeDirArg) {
  std::string exeDir = exeDirArg;
  if (exeDir.empty()) exeDir = pathText(toPath(platform::executablePath()).parent_path());
  std::string dir = portableDataDir(exeDir);
  std::error_code ec;
  fs::create_directories(toPath(dir), ec);
  if (ec) return appDataDir();
  // Creating a folder can succeed where writing into it does not (read-only
  // media, foreign owner), so prove it with a probe file.
  std::string probe = pathText(toPath(dir) / ".probe");
  int fd = platform::openFile(probe, platform::OpenAs::Probe, 0666);
  if (fd < 0) return appDataDir();
  platform::closeFile(fd);
  if (!fs::remove(toPath(probe), ec) || ec) return appDataDir();
  migrateOldData(dir);
  return dir;
}

namespace {
// Copies one entry of the old data folder and, for a folder, everything in
// it; a linked folder is not entered, so the copy stays inside the old
// folder. Errors of single entries are ignored.
void copyTree(const std::string& from, const std::string& to, const platform::FolderEntry& e) {
  std::error_code ec;
  if (e.folder && e.link) return;
  if (!e.folder) {
    if (fs::is_regular_file(toPath(from), ec)) (void)copyFile(from, to);
    return;
  }
  fs::create_directories(toPath(to), ec);
  std::vector<platform::FolderEntry> entries;
  if (!platform::listFolder(from, nullptr, entries)) return;
  for (const auto& sub : entries)
    copyTree(pathText(toPath(from) / toPath(sub.name)), pathText(toPath(to) / toPath(sub.name)), sub);
}
}  // namespace

void migrateOldData(const std::string& newDir, const std::string& oldDirArg) {
  std::string oldDir = oldDirArg.empty() ? appDataDir() : oldDirArg;
  std::error_code ec;
  if (fs::exists(toPath(newDir) / "library.json", ec)) return;
  if (!fs::exists(toPath(oldDir) / "library.json", ec)) return;
  if (fs::equivalent(toPath(oldDir), toPath(newDir), ec)) return;

  static const std::vector<std::string> skipped = {"trash", "exports", "vesk.log", "port", "work"};
  std::vector<platform::FolderEntry> top;
  if (!platform::listFolder(oldDir, nullptr, top)) return;
  for (const auto& e : top) {
    if (std::find(skipped.begin(), skipped.end(), e.name) != skipped.end()) continue;
    copyTree(pathText(toPath(oldDir) / toPath(e.name)), pathText(toPath(newDir) / toPath(e.name)), e);
  }
}

std::string writeFileWhole(const std::string& path, const char* data, size_t size) {
  int fd = platform::openFile(path, platform::OpenAs::WriteTruncate, 0666);
  if (fd < 0) return std::strerror(errno);
  std::string err;
  size_t off = 0;
  while (off < size) {
    std::ptrdiff_t n = platform::writeSome(fd, data + off, size - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? std::strerror(errno) : "Schreiben fehlgeschlagen";
      break;
    }
    off += size_t(n);
  }
  if (platform::closeFile(fd) != 0 && err.empty()) err = std::strerror(errno);
  if (!err.empty()) {
    std::error_code ec;
    fs::remove(toPath(path), ec);
  }
  return err;
}

bool writeFileReplace(const std::string& path, const std::string& text, unsigned mode, std::string* err) {
  const std::string tmp = path + ".tmp";
  int fd = platform::openFile(tmp, platform::OpenAs::WriteTruncate, mode);
  if (fd < 0) {
    if (err) *err = std::strerror(errno);
    return false;
  }
  size_t off = 0;
  int fail = 0;  // errno of the first failure
  while (off < text.size()) {
    std::ptrdiff_t n = platform::writeSome(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail = n < 0 ? errno : ENOSPC;
      break;
    }
    off += size_t(n);
  }
  if (platform::closeFile(fd) != 0 && fail == 0) fail = errno;
  // std::filesystem::rename replaces the target on every system.
  std::error_code ec;
  if (fail == 0) {
    fs::rename(toPath(tmp), toPath(path), ec);
    if (ec) fail = ec.value();
  }
  if (fail != 0) {
    fs::remove(toPath(tmp), ec);
    if (err) *err = std::strerror(fail);
    return false;
  }
  return true;
}

std::string copyFile(const std::string& src, const std::string& dst) {
  int in = platform::openFile(src, platform::OpenAs::Read);
  if (in < 0) return std::strerror(errno);
  int out = platform::openFile(dst, platform::OpenAs::WriteExclusive, 0644);
  if (out < 0) {
    std::string err = std::strerror(errno);
    platform::closeFile(in);
    return err;
  }
  std::vector<char> buf(1 << 20);
  std::string err;
  for (;;) {
    std::ptrdiff_t n = platform::readSome(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    std::ptrdiff_t off = 0;
    while (off < n) {
      std::ptrdiff_t w = platform::writeSome(out, buf.data() + off, size_t(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = std::strerror(errno);
        break;
      }
      off += w;
    }
    if (!err.empty()) break;
  }
  platform::closeFile(in);
  if (!err.empty()) {
    platform::closeFile(out);
    std::error_code ec;
    fs::remove(toPath(dst), ec);
    return err;
  }
  if (platform::closeFile(out) != 0) return std::strerror(errno);
  return {};
}

}  // namespace vesk
