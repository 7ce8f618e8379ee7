#include "export/zipwrite.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/fspath.h"
#include "platform/platform.h"

namespace vesk {
namespace {

// Size of the one buffer a source file is copied through. Large enough that
// system calls do not dominate, small enough to keep the export's memory flat.
constexpr size_t kCopyBuffer = 1 << 20;

// Permissions recorded for every entry.
constexpr int kEntryMode = 0644;

struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryDeleter>;

// A regular-file entry header of the given name, size and time.
EntryPtr makeEntry(const std::string& name, int64_t size, std::time_t mtime) {
  EntryPtr e(archive_entry_new());
  archive_entry_set_pathname(e.get(), name.c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), kEntryMode);
  archive_entry_set_size(e.get(), size);
  archive_entry_set_mtime(e.get(), mtime, 0);
  return e;
}

std::string unreadable(const std::string& path, int err) {
  return "Datei nicht lesbar: " + path + ": " + std::strerror(err);
}

}  // namespace

ZipWriter::~ZipWriter() { abandon(); }

std::string ZipWriter::archiveError(const char* what) const {
  const char* msg = a_ ? archive_error_string(a_) : nullptr;
  return msg && *msg ? std::string(msg) : std::string(what);
}

std::string ZipWriter::open(const std::string& path, int level) {
  abandon();
  existed_ = false;
  // Exclusive creation: two exports that pick the same name never write into
  // one file.
  fd_ = platform::openFile(path, platform::OpenAs::WriteExclusive, 0644);
  if (fd_ < 0) {
    existed_ = errno == EEXIST;
    return path + ": " + std::strerror(errno);
  }
  path_ = path;
  a_ = archive_write_new();
  if (!a_) {
    abandon();
    return "Zip-Schreiber konnte nicht angelegt werden";
  }
  const std::string opts = "zip:compression=deflate,zip:compression-level=" + std::to_string(level);
  if (archive_write_set_format_zip(a_) != ARCHIVE_OK || archive_write_set_options(a_, opts.c_str()) != ARCHIVE_OK) {
    std::string err = archiveError("Zip-Format nicht verfügbar");
    abandon();
    return err;
  }
  // Write through without the tar-style block padding libarchive applies by default.
  archive_write_set_bytes_in_last_block(a_, 1);
  if (archive_write_open_fd(a_, fd_) != ARCHIVE_OK) {
    std::string err = archiveError("Zip-Datei konnte nicht angelegt werden");
    abandon();
    return err;
  }
  return {};
}

std::string ZipWriter::addData(const std::string& name, std::string_view data, std::time_t mtime) {
  if (!a_) return "Zip-Datei ist nicht geöffnet";
  EntryPtr e = makeEntry(name, int64_t(data.size()), mtime);
  if (archive_write_header(a_, e.get()) != ARCHIVE_OK) return archiveError("Zip-Eintrag nicht schreibbar");
  size_t done = 0;
  while (done < data.size()) {
    la_ssize_t n = archive_write_data(a_, data.data() + done, data.size() - done);
    if (n <= 0) return archiveError("Zip-Eintrag nicht schreibbar");
    done += size_t(n);
  }
  if (archive_write_finish_entry(a_) != ARCHIVE_OK) return archiveError("Zip-Eintrag nicht schreibbar");
  return {};
}

std::string ZipWriter::addFile(const std::string& name, const std::string& src, std::time_t mtime, int64_t& size,
                               const ChunkFn& onChunk) {
  size = 0;
  if (!a_) return "Zip-Datei ist nicht geöffnet";
  int fd = platform::openFile(src, platform::OpenAs::Read);
  if (fd < 0) return unreadable(src, errno);
  struct FdCloser {
    int fd;
    ~FdCloser() { platform::closeFile(fd); }
  } closer{fd};
  platform::FileInfo st;
  if (platform::fileInfo(fd, st) != 0) return unreadable(src, errno);
  if (!st.regular) return unreadable(src, EISDIR);
  platform::adviseSequential(fd);

  EntryPtr e = makeEntry(name, st.size, mtime);
  if (archive_write_header(a_, e.get()) != ARCHIVE_OK) return archiveError("Zip-Eintrag nicht schreibbar");
  // Allocated once per writer and reused for every file.
  std::vector<char>& buf = buf_;
  if (buf.size() != kCopyBuffer) buf.resize(kCopyBuffer);
  int64_t total = 0;
  for (;;) {
    std::ptrdiff_t r = platform::readSome(fd, buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      return unreadable(src, errno);
    }
    if (r == 0) break;
    total += r;
    if (total > st.size) break;
    size_t done = 0;
    while (done < size_t(r)) {
      la_ssize_t n = archive_write_data(a_, buf.data() + done, size_t(r) - done);
      if (n <= 0) return archiveError("Zip-Eintrag nicht schreibbar");
      done += size_t(n);
    }
    if (onChunk && !onChunk(r)) return kCopyStopped;
  }
  if (total != st.size)
    return "Datei nicht lesbar: " + src + ": die Datei hat sich beim Lesen verändert";
  if (archive_write_finish_entry(a_) != ARCHIVE_OK) return archiveError("Zip-Eintrag nicht schreibbar");
  size = total;
  return {};
}

std::string ZipWriter::finish() {
  if (!a_) return "Zip-Datei ist nicht geöffnet";
  std::string err;
  if (archive_write_close(a_) != ARCHIVE_OK) err = archiveError("Zip-Datei nicht schreibbar");
  archive_write_free(a_);
  a_ = nullptr;
  // The descriptor belongs to us, not to libarchive; a failing close can
  // still lose buffered data, so it counts as a write error.
  if (platform::closeFile(fd_) != 0 && err.empty()) err = std::strerror(errno);
  fd_ = -1;
  if (!err.empty()) {
    std::error_code ec;
    std::filesystem::remove(platform::toPath(path_), ec);
    path_.clear();
    return err;
  }
  path_.clear();
  return {};
}

void ZipWriter::abandon() {
  if (a_) {
    // archive_write_fail keeps free from writing a central directory.
    archive_write_fail(a_);
    archive_write_free(a_);
    a_ = nullptr;
  }
  if (fd_ >= 0) {
    platform::closeFile(fd_);
    fd_ = -1;
    std::error_code ec;
    std::filesystem::remove(platform::toPath(path_), ec);
  }
  path_.clear();
}

}  // namespace vesk
