#include "intake/share.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/datadir.h"
#include "intake/paths.h"
#include "library/names.h"
#include "library/nesting.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

bool isClothFile(const std::string& name) {
  const std::string e = lowerExt(name);
  return e == ".ydd" || e == ".ytd";
}

// "Tops (neu)" first becomes "Tops_neu_" and then "Tops_neu". Underscores already in the name are
// kept one by one, so "a__b" stays as it is.
std::string cleanDirName(const std::string& name) {
  std::string out;
  bool run = false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (ok) {
      out += c;
      run = false;
    } else if (!run) {
      out += '_';
      run = true;
    }
  }
  const size_t a = out.find_first_not_of('_');
  if (a == std::string::npos) return "ordner";
  return out.substr(a, out.find_last_not_of('_') - a + 1);
}

std::string importTarget(const std::string& libraryDir, const std::string& folder) {
  const std::string last = pathText(toPath(folder).lexically_normal().filename());
  return pathText(toPath(libraryDir) / toPath(cleanDirName(last) + "_" + shortHash(folder, 4)));
}

std::string realRelative(const std::string& inner, const std::string& outer) {
  const std::string in = platform::realPath(inner), out = platform::realPath(outer);
  if (in.empty() || out.empty() || !realInside(in, out)) return {};
  const fs::path rel = toPath(in).lexically_relative(toPath(out));
  if (rel.empty() || rel == ".") return {};
  const std::u8string g = rel.generic_u8string();  // "/" between elements on every system
  return std::string(reinterpret_cast<const char*>(g.data()), g.size());
}

namespace {

// Whether a file below source takes part in a copy: clothing, and not below
// one of the folders of `skip`.
bool copied(const std::string& path, const std::string& rel, const std::vector<std::string>& skip) {
  if (!isClothFile(rel)) return false;
  if (skip.empty()) return true;
  const std::string form = folderForm(path);
  return std::none_of(skip.begin(), skip.end(), [&](const std::string& f) { return formInside(form, f); });
}

}  // namespace

TreeCopy copyTree(const std::string& source, const std::string& target, const std::vector<std::string>& skip) {
  TreeCopy r;
  walkFiles(source, [&](const std::string& path, const std::string& rel) {
    if (!copied(path, rel, skip)) return true;
    ++r.seen;
    std::error_code ec;
    const fs::path dst = toPath(target) / toPath(rel).make_preferred();
    const auto have = fs::file_size(dst, ec);
    if (!ec && have == fs::file_size(toPath(path), ec) && !ec) return true;
    if (fs::exists(dst, ec)) {
      r.err = pathText(dst) + ": " + std::strerror(EEXIST);
      return false;
    }
    fs::create_directories(dst.parent_path(), ec);
    if (ec) {
      r.err = ec.message();
      return false;
    }
    // A link inside the target (to a folder elsewhere) must not carry the
    // copy out of the library folder.
    if (!realInside(pathText(dst.parent_path()), target)) {
      r.err = pathText(dst.parent_path()) + ": " + std::strerror(ELOOP);
      return false;
    }
    // Complete under a temporary name of its own first; the rename never
    // replaces a file.
    std::string tmp;
    if (std::string err = fillTempBeside(pathText(dst), ".tmp", 0644, [&](int fd) { return copyFileInto(path, fd); }, tmp);
        !err.empty()) {
      r.err = err;
      return false;
    }
    if (int e = platform::renameNoReplace(tmp, pathText(dst)); e != 0) {
      fs::remove(toPath(tmp), ec);
      r.err = std::strerror(e);
      return false;
    }
    ++r.copied;
    return true;
  });
  return r;
}

CopySize measureCopy(const std::string& source, const std::string& target, const std::vector<std::string>& skip) {
  CopySize r;
  walkFiles(source, [&](const std::string& path, const std::string& rel) {
    if (!copied(path, rel, skip)) return true;
    ++r.seen;
    std::error_code ec;
    const auto size = fs::file_size(toPath(path), ec);
    if (ec) return true;
    const auto have = fs::file_size(toPath(target) / toPath(rel).make_preferred(), ec);
    if (ec || have != size) {
      ++r.files;
      r.bytes += int64_t(size);
    }
    return true;
  });
  return r;
}

bool leftOutOfShare(const std::string& rel) {
  // The sign-in, the account layer and the online records are the sender's
  // own: a share must never hand on the online credential or who is signed in.
  static const char* const kFirst[] = {"trash",     "exports",   "vesk.log",     "port",       "work",
                                       "work.json", "browser",   "auth.json",    "avatar.img", "account.json",
                                       "online.json"};
  const std::string first = rel.substr(0, rel.find('/'));
  for (const char* n : kFirst)
    if (first == n) return true;
  auto ends = [&](const char* suf) {
    const size_t n = std::strlen(suf);
    return rel.size() >= n && rel.compare(rel.size() - n, n, suf) == 0;
  };
  return ends(".tmp") || ends(".vesk-backup");
}

std::string shareEntryName(const std::string& rel) {
  // A Linux file name may hold a backslash and the characters Windows
  // refuses; an extractor on Windows takes a backslash for a separator, so a
  // file named ..\..\x.ydd would land outside the folder it is unpacked into.
  std::string out = rel;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || u < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) c = '_';
  }
  return out;
}

namespace {

// Links libarchive's callback to the caller's write function. gone records that the receiver
// refused data, which tells that case apart from other archive errors, since both reach addFile as
// a failed call.
struct Sink {
  const std::function<bool(const char*, size_t)>* write;
  bool gone = false;
};

la_ssize_t sinkWrite(struct archive*, void* client, const void* buf, size_t n) {
  auto* s = static_cast<Sink*>(client);
  if (!(*s->write)(static_cast<const char*>(buf), n)) {
    s->gone = true;
    // A negative result makes libarchive fail the call that wanted to write.
    return -1;
  }
  return la_ssize_t(n);
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Adds one file; false when the archive cannot go on. A file that cannot be
// opened is left out (true, bytes 0).
bool addFile(archive* a, const std::string& name, const std::string& path, std::vector<char>& buf, int64_t& bytes) {
  bytes = 0;
  int fd = platform::openFile(path, platform::OpenAs::Read);
  if (fd < 0) return true;
  platform::FileInfo info;
  if (platform::fileInfo(fd, info) != 0 || !info.regular) {
    platform::closeFile(fd);
    return true;
  }
  platform::adviseSequential(fd);
  const std::time_t t = std::time_t(info.mtime / 1000000000);
  const std::string e = lowerExt(name);
  // Game files and PNG images are compressed already; deflating them again
  // costs time and gains nothing.
  if (e == ".ydd" || e == ".ytd" || e == ".png") archive_write_zip_set_compression_store(a);
  else archive_write_zip_set_compression_deflate(a);
  std::unique_ptr<archive_entry, EntryFree> en(archive_entry_new());
  archive_entry_set_pathname(en.get(), name.c_str());
  archive_entry_set_filetype(en.get(), AE_IFREG);
  archive_entry_set_perm(en.get(), info.perms);
  archive_entry_set_size(en.get(), info.size);
  archive_entry_set_mtime(en.get(), t, 0);
  if (archive_write_header(a, en.get()) != ARCHIVE_OK) {
    platform::closeFile(fd);
    return false;
  }
  // Exactly the size the header announced: a file that grows is cut, one that
  // shrinks is padded with zeros, so the entry stays consistent.
  int64_t left = info.size;
  bool ok = true;
  while (left > 0 && ok) {
    std::ptrdiff_t n = platform::readSome(fd, buf.data(), size_t(std::min<int64_t>(left, int64_t(buf.size()))));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      n = std::ptrdiff_t(std::min<int64_t>(left, int64_t(buf.size())));
      std::memset(buf.data(), 0, size_t(n));
    }
    ok = archive_write_data(a, buf.data(), size_t(n)) == n;
    left -= n;
    bytes += n;
  }
  platform::closeFile(fd);
  return ok && archive_write_finish_entry(a) == ARCHIVE_OK;
}

}  // namespace

std::string writeShareZip(const std::string& programFile, const std::string& dataDir,
                          const std::function<bool(const char*, size_t)>& write,
                          const std::function<bool(int64_t)>& progress) {
  Sink sink{&write};
  std::unique_ptr<archive, ArchiveFree> a(archive_write_new());
  if (!a || archive_write_set_format_zip(a.get()) != ARCHIVE_OK) return "Zip-Format nicht verfügbar";
  archive_write_set_bytes_per_block(a.get(), 64 << 10);
  archive_write_set_bytes_in_last_block(a.get(), 1);
  (void)archive_write_set_options(a.get(), "zip:compression-level=1");
  if (archive_write_open(a.get(), &sink, nullptr, sinkWrite, nullptr) != ARCHIVE_OK)
    return "Zip konnte nicht begonnen werden";
  // One read buffer for the whole archive: memory stays flat however large
  // the data folder is.
  std::vector<char> buf(64 << 10);
  int64_t bytes = 0;
  const std::string prefix = "VESK-Studio/";
  if (!addFile(a.get(), prefix + pathText(toPath(programFile).filename()), programFile, buf, bytes))
    return sink.gone ? "Empfänger getrennt" : "Zip-Eintrag nicht schreibbar";
  if (!progress(bytes)) return "angehalten";
  std::string err;
  walkFiles(dataDir, [&](const std::string& path, const std::string& rel) {
    if (leftOutOfShare(rel)) return true;
    if (!addFile(a.get(), prefix + "VESK-Studio-Daten/" + shareEntryName(rel), path, buf, bytes)) {
      err = sink.gone ? "Empfänger getrennt" : "Zip-Eintrag nicht schreibbar";
      return false;
    }
    if (!progress(bytes)) {
      err = "angehalten";
      return false;
    }
    return true;
  });
  if (!err.empty()) return err;
  if (archive_write_close(a.get()) != ARCHIVE_OK) return "Zip konnte nicht abgeschlossen werden";
  return "";
}

}  // namespace vesk
