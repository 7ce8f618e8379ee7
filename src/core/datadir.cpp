/*
 * Chooses the data folder and holds the file primitives for writing and copying. dataDir tries the
 * portable folder first and falls back to the configuration folder if creating or writing fails;
 * only a usable portable folder triggers the migration of old data. The writers loop over short
 * writes, retry interrupted calls, and remove their unfinished output when a write fails.
 */
#include "core/datadir.h"


#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/platform.h"

namespace vesk {
namespace fs = std::filesystem;

std::string portableDataDir(const std::string& exeDir) { return (fs::path(exeDir) / "VESK-Studio-Daten").string(); }

std::string appDataDir() {
  std::string base = platform::configDir();
  if (base.empty()) base = platform::tempDir();
  return (fs::path(base) / "VESK Studio").string();
}

std::string dataDir(const std::string& exeDirArg) {
  std::string exeDir = exeDirArg;
  if (exeDir.empty()) exeDir = fs::path(platform::executablePath()).parent_path().string();
  std::string dir = portableDataDir(exeDir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // A folder that already exists leaves ec clear, so this catches real failures only.
  if (ec) return appDataDir();
  // Creating a folder can succeed where writing into it does not (read-only
  // media, foreign owner), so prove it with a probe file.
  std::string probe = (fs::path(dir) / ".probe").string();
  int fd = platform::openFile(probe, platform::OpenAs::Probe, 0666);
  if (fd < 0) return appDataDir();
  platform::closeFile(fd);
  // The probe must also be deletable; a folder that takes new files but does not let them go is
  // not used.
  if (!fs::remove(probe, ec) || ec) return appDataDir();
  migrateOldData(dir);
  return dir;
}

void migrateOldData(const std::string& newDir, const std::string& oldDirArg) {
  std::string oldDir = oldDirArg.empty() ? appDataDir() : oldDirArg;
  std::error_code ec;
  // library.json marks a folder as already in use, so its presence here ends the migration before
  // anything is copied.
  if (fs::exists(fs::path(newDir) / "library.json", ec)) return;
  if (!fs::exists(fs::path(oldDir) / "library.json", ec)) return;
  if (fs::equivalent(oldDir, newDir, ec)) return;

  static const std::vector<std::string> skipped = {"trash", "exports", "vesk.log", "port", "work"};
  auto it = fs::recursive_directory_iterator(oldDir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    fs::path rel = fs::relative(it->path(), oldDir, ec);
    if (ec || rel.empty()) continue;
    // Only the first part of the relative path is compared: "work/a" is skipped, while
    // "designs/work/a" is copied.
    std::string first = rel.begin()->string();
    bool skip = false;
    for (const auto& s : skipped) skip = skip || first == s;
    std::error_code ec2;
    bool isDir = it->is_directory(ec2) && !it->is_symlink(ec2);
    if (skip) {
      // Without this the iterator would still walk through the whole skipped folder.
      if (isDir) it.disable_recursion_pending();
      continue;
    }
    fs::path target = fs::path(newDir) / rel;
    if (isDir) {
      fs::create_directories(target, ec2);
    } else if (it->is_regular_file(ec2)) {
      // The parent is created again because copyFile makes no folders. An existing target makes
      // its exclusive open fail, which is what keeps newer files from being overwritten.
      fs::create_directories(target.parent_path(), ec2);
      (void)copyFile(it->path().string(), target.string());
    }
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
    // A write of zero bytes counts as a failure, otherwise the loop would never advance.
    if (n <= 0) {
      err = n < 0 ? std::strerror(errno) : "Schreiben fehlgeschlagen";
      break;
    }
    off += size_t(n);
  }
  // Closing can report a write error that was delayed until now. An earlier error keeps its
  // message.
  if (platform::closeFile(fd) != 0 && err.empty()) err = std::strerror(errno);
  if (!err.empty()) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  return err;
}

bool writeFileReplace(const std::string& path, const std::string& text, unsigned mode, std::string* err) {
  // The temporary file lies beside the target, so the rename stays within one file system.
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
      // A zero-byte write sets no errno, so a full disk is reported in its place.
      fail = n < 0 ? errno : ENOSPC;
      break;
    }
    off += size_t(n);
  }
  if (platform::closeFile(fd) != 0 && fail == 0) fail = errno;
  // std::filesystem::rename replaces the target on every system.
  std::error_code ec;
  // The target is touched only after every byte was written and the close succeeded.
  if (fail == 0) {
    fs::rename(tmp, path, ec);
    if (ec) fail = ec.value();
  }
  if (fail != 0) {
    // The cause is already saved in fail, so reusing ec for the cleanup does not lose it.
    fs::remove(tmp, ec);
    if (err) *err = std::strerror(fail);
    return false;
  }
  return true;
}

std::string copyFile(const std::string& src, const std::string& dst) {
  int in = platform::openFile(src, platform::OpenAs::Read);
  if (in < 0) return std::strerror(errno);
  int out = platform::openFile(dst, platform::OpenAs::WriteExclusive, 0644);
  // Returns before the cleanup further down, so a dst that already existed is never deleted.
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
    // One write may take only part of the block, so off moves on until all n bytes are out.
    while (off < n) {
      std::ptrdiff_t w = platform::writeSome(out, buf.data() + off, size_t(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = std::strerror(errno);
        break;
      }
      off += w;
    }
    // The break above leaves only the inner loop; this one stops the reading too.
    if (!err.empty()) break;
  }
  platform::closeFile(in);
  // dst is closed before it is removed, as Windows commonly refuses to delete an open file.
  if (!err.empty()) {
    platform::closeFile(out);
    std::error_code ec;
    fs::remove(dst, ec);
    return err;
  }
  if (platform::closeFile(out) != 0) return std::strerror(errno);
  return {};
}

}  // namespace vesk
