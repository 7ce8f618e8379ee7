#include "library/writeback.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/datadir.h"
#include "platform/fspath.h"
#include "platform/platform.h"

namespace vesk {

namespace fs = std::filesystem;
using vesk::platform::toPath;

namespace {

// Creates a file with all bytes; "" or the system's message. The creation is
// exclusive, so an entry already at the name is never followed or replaced;
// a partly written file is removed.
std::string writeNew(const std::string& path, const std::string& bytes) {
  int fd = platform::openFile(path, platform::OpenAs::WriteExclusive, 0644);
  if (fd < 0) return std::strerror(errno);
  std::string err = writeAllTo(fd, bytes.data(), bytes.size());
  if (platform::closeFile(fd) != 0 && err.empty()) err = std::strerror(errno);
  if (!err.empty()) {
    std::error_code ec;
    fs::remove(toPath(path), ec);
  }
  return err;
}

enum class Entry { missing, regular, other };

// What is at path itself, without following a link there.
Entry entryAt(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(toPath(path), ec);
  if (ec || !fs::exists(st)) return Entry::missing;
  return fs::is_regular_file(st) ? Entry::regular : Entry::other;
}

const char* const kNoPlainBackup = "Die Sicherung dieser Datei ist keine gewöhnliche Datei und wird nicht verwendet.";

}  // namespace

std::mutex& writeBackMutex() {
  static std::mutex mu;
  return mu;
}

std::string backupPath(const std::string& path) { return path + ".vesk-backup"; }

std::string replaceFile(const std::string& path, const std::string& bytes) {
  return replaceFileWith(path, 0644, [&](int fd) { return writeAllTo(fd, bytes.data(), bytes.size()); },
                         ".vesk-tmp");
}

FileStep swapInFile(const std::string& path, const std::string& oldBytes, const std::string& newBytes,
                    bool& newBackup) {
  newBackup = false;
  const std::string backup = backupPath(path);
  Entry have = entryAt(backup);
  if (have == Entry::missing) {
    // Exclusive creation: a backup made meanwhile by a parallel write-back
    // (of the same original bytes) is kept, not overwritten.
    std::string err = writeNew(backup, oldBytes);
    if (err.empty()) {
      newBackup = true;
      have = Entry::regular;
    } else if ((have = entryAt(backup)) == Entry::missing) {
      return {500, "Sicherung konnte nicht angelegt werden: " + err};
    }
  }
  // A link or folder under the backup's name would be taken for the backup
  // and later restored from; the file stays untouched instead.
  if (have != Entry::regular) return {403, kNoPlainBackup};
  if (auto err = replaceFile(path, newBytes); !err.empty()) return {500, err};
  return {};
}

FileStep restoreFile(const std::string& path) {
  const std::string backup = backupPath(path);
  if (entryAt(backup) == Entry::other) return {403, kNoPlainBackup};
  // Read without following a link, so a link planted between the check and
  // the read is refused as well.
  std::string bytes;
  if (auto err = readWholeFile(backup, bytes, false); !err.empty()) {
    if (entryAt(backup) == Entry::other) return {403, kNoPlainBackup};
    return {404, "Es gibt keine Sicherung für diese Datei."};
  }
  if (auto err = replaceFile(path, bytes); !err.empty()) return {500, err};
  return {};
}

}  // namespace vesk
