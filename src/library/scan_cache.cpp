#include "library/scan_cache.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/datadir.h"
#include "library/names.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
using vesk::platform::pathText;
using vesk::platform::toPath;
namespace {

constexpr char kMagic[4] = {'V', 'K', 'S', 'C'};
// The version before drawables carried their content hash.
constexpr uint32_t kVersionWithoutModel = 1;
constexpr const char* kFolder = "scan-cache";
// Longest text an entry may hold; anything longer marks a damaged file.
constexpr uint32_t kMaxText = 1 << 20;
constexpr uint32_t kMaxTexturesPerFile = 1024;
// Largest cache file read: far above what a million entries take.
constexpr int64_t kMaxFile = int64_t(1) << 30;

class writer {
 public:
  explicit writer(std::string& out) : s_(out) {}
  template <class T>
  void raw(T v) {
    // The width written is sizeof(T), so callers cast to a fixed-width type wherever the reader
    // expects one.
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));  // little-endian host
    s_.append(b, sizeof(T));
  }
  void text(const std::string& t) {
    raw(uint32_t(t.size()));
    s_ += t;
  }

 private:
  std::string& s_;
};

// Bounded reads over the file's bytes; any read past the end or an absurd
// length sets `bad` and yields zeros.
class reader {
 public:
  explicit reader(std::string_view in) : in_(in) {}
  template <class T>
  T raw() {
    T v{};
    // at_ never passes the end, so the subtraction cannot wrap, while at_ plus a length might.
    // With 10 bytes and at_ at 8, a four-byte read sees 2 < 4 and fails without moving.
    if (bad || in_.size() - at_ < sizeof(T)) {
      bad = true;
      return v;
    }
    std::memcpy(&v, in_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return v;
  }
  std::string text() {
    const uint32_t n = raw<uint32_t>();
    // The length is checked before the string is built, so a damaged length cannot cause a huge
    // allocation.
    if (bad || n > kMaxText || in_.size() - at_ < n) {
      bad = true;
      return {};
    }
    std::string t(in_.data() + at_, n);
    at_ += n;
    return t;
  }
  bool atEnd() const { return at_ == in_.size(); }
  bool bad = false;

 private:
  std::string_view in_;
  size_t at_ = 0;
};

uint32_t crcOf(std::string_view s) {
  uLong c = crc32(0L, Z_NULL, 0);
  // crc32 takes at most 4 GiB per call; the file is far smaller.
  return uint32_t(crc32(c, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

// Reads a plain file at its final size in one go (the cache of a large
// library holds tens of thousands of entries). False for anything that is not
// a readable plain file of at most kMaxFile bytes.
bool readWhole(const std::string& file, std::string& out) {
  const int fd = platform::openFile(file, platform::OpenAs::Read);
  if (fd < 0) return false;
  platform::FileInfo info;
  // The size limit is tested before the resize below, which allocates the full amount at once.
  bool ok = platform::fileInfo(fd, info) == 0 && info.regular && info.size <= kMaxFile;
  if (ok) {
    out.resize(size_t(info.size));
    size_t at = 0;
    while (ok && at < out.size()) {
      const std::ptrdiff_t n = platform::readSome(fd, out.data() + at, out.size() - at);
      // Zero means the file ended before its reported size, so it fails like an error; otherwise
      // the tail would stay zero-filled.
      ok = n > 0;
      if (ok) at += size_t(n);
    }
  }
  platform::closeFile(fd);
  return ok;
}

}  // namespace

std::string ScanCache::pathFor(const std::string& dataDir, const std::string& folder) {
  return pathText(toPath(dataDir) / toPath(kFolder) / toPath(shortHash(folder, 16) + ".bin"));
}

ScanCache ScanCache::load(const std::string& file) {
  ScanCache out;
  std::string bytes;
  if (!readWhole(file, bytes)) return out;
  if (bytes.size() < sizeof kMagic + 4 + 8 + 4 || std::memcmp(bytes.data(), kMagic, 4) != 0) return out;
  const std::string_view body(bytes.data(), bytes.size() - 4);
  uint32_t stored = 0;
  std::memcpy(&stored, bytes.data() + body.size(), 4);
  if (crcOf(body) != stored) return out;

  reader r(body.substr(4));
  const uint32_t version = r.raw<uint32_t>();
  if (version != kScanCacheVersion && version != kVersionWithoutModel) return out;
  const bool withModel = version == kScanCacheVersion;
  const uint64_t count = r.raw<uint64_t>();
  if (count > body.size()) return out;  // every entry takes bytes
  ScanCache c;
  c.entries_.reserve(size_t(count));
  for (uint64_t i = 0; i < count && !r.bad; ++i) {
    std::string path = r.text();
    scanResult e;
    e.size = r.raw<int64_t>();
    e.mtime = r.raw<int64_t>();
    e.drawable = r.raw<uint8_t>() != 0;
    e.err = r.text();
    if (e.drawable) {
      e.tris = r.raw<int64_t>();
      e.verts = r.raw<int64_t>();
      e.geoms = r.raw<int64_t>();
      e.lod = r.text();
      for (float& f : e.bmin) f = r.raw<float>();
      for (float& f : e.bmax) f = r.raw<float>();
      if (withModel) e.model = r.text();
    } else {
      const uint32_t n = r.raw<uint32_t>();
      if (n > kMaxTexturesPerFile) r.bad = true;
      for (uint32_t k = 0; k < n && !r.bad; ++k) {
        TexInfo t;
        t.Name = r.text();
        t.W = r.raw<int32_t>();
        t.H = r.raw<int32_t>();
        t.Levels = r.raw<int32_t>();
        t.Format = r.text();
        t.fmtCode = r.raw<uint32_t>();
        t.stride = r.raw<int32_t>();
        t.dataPtr = r.raw<uint64_t>();
        e.textures.push_back(std::move(t));
      }
    }
    // A drawable of the old version lacks its hash: read it again.
    if (e.drawable && !withModel) continue;
    c.entries_[std::move(path)] = std::move(e);
  }
  if (r.bad || !r.atEnd()) return out;
  return c;
}

const scanResult* ScanCache::find(const std::string& path, int64_t size, int64_t mtime, bool drawable) const {
  auto it = entries_.find(path);
  if (it == entries_.end()) return nullptr;
  const scanResult& e = it->second;
  // The pointer leads into the map. Adding other paths leaves it valid, but a put for the same
  // path changes the result behind it.
  return e.size == size && e.mtime == mtime && e.drawable == drawable ? &e : nullptr;
}

void ScanCache::put(const std::string& path, scanResult r) { entries_[path] = std::move(r); }

std::string ScanCache::encode() const {
  std::string out;
  out.reserve(64 + entries_.size() * 256);
  out.append(kMagic, sizeof kMagic);
  writer w(out);
  w.raw(kScanCacheVersion);
  w.raw(uint64_t(entries_.size()));
  // In path order, so equal caches give equal files.
  std::vector<const std::pair<const std::string, scanResult>*> sorted;
  sorted.reserve(entries_.size());
  for (const auto& entry : entries_) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* entry : sorted) {
    const auto& [path, e] = *entry;
    w.text(path);
    w.raw(e.size);
    w.raw(e.mtime);
    w.raw(uint8_t(e.drawable));
    w.text(e.err);
    if (e.drawable) {
      w.raw(e.tris);
      w.raw(e.verts);
      w.raw(e.geoms);
      w.text(e.lod);
      for (float f : e.bmin) w.raw(f);
      for (float f : e.bmax) w.raw(f);
      w.text(e.model);
    } else {
      w.raw(uint32_t(e.textures.size()));
      for (const TexInfo& t : e.textures) {
        w.text(t.Name);
        w.raw(int32_t(t.W));
        w.raw(int32_t(t.H));
        w.raw(int32_t(t.Levels));
        w.text(t.Format);
        w.raw(uint32_t(t.fmtCode));
        w.raw(int32_t(t.stride));
        w.raw(uint64_t(t.dataPtr));
      }
    }
  }
  w.raw(crcOf(out));
  return out;
}

bool ScanCache::save(const std::string& file) const {
  std::error_code ec;
  std::filesystem::create_directories(toPath(file).parent_path(), ec);
  return writeFileReplace(file, encode());
}

}  // namespace vesk
