#include "core/datadir.h"


#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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

std::string writeAllTo(int fd, const char* data, size_t size) {
  size_t off = 0;
  while (off < size) {
    std::ptrdiff_t n = platform::writeSome(fd, data + off, size - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? std::strerror(errno) : std::strerror(ENOSPC);
    off += size_t(n);
  }
  return {};
}

namespace {

// Creates or truncates path, lets fill write it and closes it; a file that
// could not be written whole is removed again.
std::string writeNewFile(const std::string& path, const std::function<std::string(int fd)>& fill) {
  int fd = platform::openFile(path, platform::OpenAs::WriteTruncate, 0666);
  if (fd < 0) return std::strerror(errno);
  std::string err = fill(fd);
  if (platform::closeFile(fd) != 0 && err.empty()) err = std::strerror(errno);
  if (!err.empty()) {
    std::error_code ec;
    fs::remove(toPath(path), ec);
  }
  return err;
}

}  // namespace

std::string writeFileWhole(const std::string& path, const char* data, size_t size) {
  return writeNewFile(path, [&](int fd) { return writeAllTo(fd, data, size); });
}

std::string writeBodyTo(int fd, BodyReader& body) {
  std::string err;
  const bool whole = body.read([&](const char* data, size_t n) {
    err = writeAllTo(fd, data, n);
    return err.empty();
  });
  if (!err.empty()) return err;
  return whole ? std::string() : std::string(kBodyBroken);
}

std::string writeFileFromBody(const std::string& path, BodyReader& body) {
  return writeNewFile(path, [&](int fd) { return writeBodyTo(fd, body); });
}

std::string tempNameBeside(const std::string& target, const std::string& suffix) {
  // Random rather than counted: two processes (a second start, a test
  // harness) writing into one folder must not meet either.
  unsigned char raw[4];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    static std::atomic<uint32_t> counter{0};
    const uint32_t v = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ (counter++ * 2654435761u);
    std::memcpy(raw, &v, sizeof raw);
  }
  static const char* hex = "0123456789abcdef";
  std::string name = target + ".";
  for (unsigned char b : raw) name += hex[b >> 4], name += hex[b & 15];
  return name + suffix;
}

int createTempBeside(const std::string& target, const std::string& suffix, unsigned perms, std::string& tmp) {
  // Exclusive creation never follows a link at the name; a name that is taken
  // (by a left-over or a planted entry) is passed over for the next.
  for (int attempt = 0; attempt < 16; ++attempt) {
    tmp = tempNameBeside(target, suffix);
    const int fd = platform::openFile(tmp, platform::OpenAs::WriteExclusive, perms);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

std::string fillTempBeside(const std::string& target, const std::string& suffix, unsigned perms,
                           const std::function<std::string(int fd)>& fill, std::string& tmp) {
  const int fd = createTempBeside(target, suffix, perms, tmp);
  if (fd < 0) {
    tmp.clear();
    return std::strerror(errno);
  }
  std::string err = fill(fd);
  if (platform::closeFile(fd) != 0 && err.empty()) err = std::strerror(errno);
  if (!err.empty()) {
    std::error_code ec;
    fs::remove(toPath(tmp), ec);
    tmp.clear();
  }
  return err;
}

std::string readWholeFile(const std::string& path, std::string& out, bool followLink) {
  int fd = platform::openFile(path, followLink ? platform::OpenAs::Read : platform::OpenAs::ReadNoFollow);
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

std::string replaceFileWith(const std::string& target, unsigned perms, const std::function<std::string(int fd)>& fill,
                            const std::string& suffix) {
  std::string tmp;
  if (std::string err = fillTempBeside(target, suffix, perms, fill, tmp); !err.empty()) return err;
  // The rename replaces the target on every system; a link at the target's
  // name is replaced itself, the file it leads to stays as it is. On Windows
  // it waits out a reader that holds the target open for a moment.
  const int e = platform::renameReplace(tmp, target);
  if (e == 0) return {};
  std::error_code rec;
  fs::remove(toPath(tmp), rec);
  return std::strerror(e);
}

bool realInside(const std::string& path, const std::string& base) {
  const std::string p = platform::realPath(path), b = platform::realPath(base);
  if (p.empty() || b.empty()) return false;
  const fs::path pp = toPath(p), bp = toPath(b);
  auto pi = pp.begin();
  // Whole elements: "/a/VESK Studio2" is not inside "/a/VESK Studio". Resolved
  // paths carry no trailing separator.
  for (auto bi = bp.begin(); bi != bp.end(); ++bi, ++pi)
    if (pi == pp.end() || *pi != *bi) return false;
  return true;
}

bool writeFileReplace(const std::string& path, const std::string& text, unsigned mode, std::string* err) {
  std::string e = replaceFileWith(path, mode, [&](int fd) { return writeAllTo(fd, text.data(), text.size()); });
  if (!e.empty() && err) *err = e;
  return e.empty();
}

namespace {

// Copies everything that is left to read from in into out.
std::string copyAll(int in, int out) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    std::ptrdiff_t n = platform::readSome(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::strerror(errno);
    }
    if (n == 0) return {};
    if (std::string err = writeAllTo(out, buf.data(), size_t(n)); !err.empty()) return err;
  }
}

}  // namespace

std::string copyFileInto(const std::string& src, int out) {
  int in = platform::openFile(src, platform::OpenAs::Read);
  if (in < 0) return std::strerror(errno);
  std::string err = copyAll(in, out);
  platform::closeFile(in);
  return err;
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
  std::string err = copyAll(in, out);
  platform::closeFile(in);
  if (platform::closeFile(out) != 0 && err.empty()) err = std::strerror(errno);
  if (!err.empty()) {
    std::error_code ec;
    fs::remove(toPath(dst), ec);
  }
  return err;
}

}  // namespace vesk
