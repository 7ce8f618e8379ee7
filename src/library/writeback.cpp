#include "library/writeback.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {

namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

// Writes all bytes to a file opened with `how`; "" or the system's message.
// A partly written file is removed.
std::string writeAll(const std::string& path, const std::string& bytes, platform::OpenAs how) {
  int fd = platform::openFile(path, how, 0644);
  if (fd < 0) return std::strerror(errno);
  size_t off = 0;
  int failed = 0;
  while (off < bytes.size()) {
    std::ptrdiff_t n = platform::writeSome(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0 ? errno : ENOSPC;
      break;
    }
    off += size_t(n);
  }
  if (platform::closeFile(fd) != 0 && failed == 0) failed = errno;
  if (failed != 0) {
    std::error_code ec;
    fs::remove(toPath(path), ec);
    return std::strerror(failed);
  }
  return {};
}

}  // namespace

std::mutex& writeBackMutex() {
  static std::mutex mu;
  return mu;
}

std::string backupPath(const std::string& path) { return path + ".vesk-backup"; }
std::string tempPath(const std::string& path) { return path + ".vesk-tmp"; }

std::string readWholeFile(const std::string& path, std::string& out) {
  int fd = platform::openFile(path, platform::OpenAs::Read);
  if (fd < 0) return std::strerror(errno);
  platform::FileInfo info;
  if (platform::fileInfo(fd, info) != 0 || !info.regular) {
    const int e = info.regular ? errno : EISDIR;
    platform::closeFile(fd);
    return std::strerror(e);
  }
  out.clear();
  out.reserve(size_t(info.size));
  char buf[1 << 16];
  for (;;) {
    std::ptrdiff_t n = platform::readSome(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      platform::closeFile(fd);
      return std::strerror(e);
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  platform::closeFile(fd);
  return {};
}

std::string replaceFile(const std::string& path, const std::string& bytes) {
  const std::string tmp = tempPath(path);
  if (auto err = writeAll(tmp, bytes, platform::OpenAs::WriteTruncate); !err.empty()) return err;
  std::error_code ec;
  fs::rename(toPath(tmp), toPath(path), ec);  // replaces the target on every system
  if (ec) {
    std::error_code ignored;
    fs::remove(toPath(tmp), ignored);
    return std::strerror(ec.value());
  }
  return {};
}

FileStep swapInFile(const std::string& path, const std::string& oldBytes, const std::string& newBytes,
                    bool& newBackup) {
  newBackup = false;
  const std::string backup = backupPath(path);
  std::error_code ec;
  if (!fs::exists(toPath(backup), ec)) {
    // Exclusive creation: a backup made meanwhile by a parallel write-back
    // (of the same original bytes) is kept, not overwritten.
    std::string err = writeAll(backup, oldBytes, platform::OpenAs::WriteExclusive);
    if (err.empty()) {
      newBackup = true;
    } else if (!fs::exists(toPath(backup), ec)) {
      return {500, "Sicherung konnte nicht angelegt werden: " + err};
    }
  }
  if (auto err = replaceFile(path, newBytes); !err.empty()) return {500, err};
  return {};
}

FileStep restoreFile(const std::string& path) {
  std::string bytes;
  if (!readWholeFile(backupPath(path), bytes).empty()) return {404, "Es gibt keine Sicherung für diese Datei."};
  if (auto err = replaceFile(path, bytes); !err.empty()) return {500, err};
  return {};
}

}  // namespace vesk
