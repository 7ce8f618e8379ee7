#pragma once
// The scan cache: what the scanner found in each file it inspected, keyed by
// the file's path, size and modification time, so a scan of an unchanged
// library reads directory entries only. One file per scanned folder in the
// folder "scan-cache" of the data folder; deleting it is always safe (the
// next scan reads every file again).
//
// File layout (little-endian): the magic "VKSC", a u32 format version, a u64
// entry count, the entries, and a u32 CRC-32 of everything before it. A file
// of an unknown version, a cut, damaged or garbage file is ignored as a whole
// and rebuilt by the next scan; nothing in it is trusted for a file whose
// size or time differs.
//
// Version 2 adds the content hash of each drawable. A version 1 file is still
// read: its texture lists stay valid, its drawables are read again (they lack
// the hash), and the next scan writes version 2.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/ytd.h"

namespace vesk {

// Format version of the cache files this program writes.
inline constexpr uint32_t kScanCacheVersion = 2;

// The inspection result of one file. For a drawable: its error text or the
// statistics of its first drawable; for a texture dictionary: its error text
// or its texture list.
struct scanResult {
  int64_t size = 0;
  int64_t mtime = 0;  // ns since the epoch
  bool drawable = false;
  std::string err;
  int64_t tris = 0;
  int64_t verts = 0;
  int64_t geoms = 0;
  std::string lod;
  std::array<float, 3> bmin{};
  std::array<float, 3> bmax{};
  std::string model;  // content hash of a readable drawable (shortHash of its bytes, 16 digits)
  std::vector<TexInfo> textures;
};

class ScanCache {
 public:
  // The cache file of one scanned folder inside the data folder.
  static std::string pathFor(const std::string& dataDir, const std::string& folder);

  // Reads a cache file; a missing, unreadable, damaged or other-version file
  // gives an empty cache.
  static ScanCache load(const std::string& file);

  // The stored result of path when size and time are those stored and the
  // kind matches, else nullptr. Safe to call from several threads at once
  // (while nothing is added).
  const scanResult* find(const std::string& path, int64_t size, int64_t mtime, bool drawable) const;

  // Adds or replaces the result of path.
  void put(const std::string& path, scanResult r);

  size_t size() const { return entries_.size(); }

  // The file text of this cache.
  std::string encode() const;
  // Writes the cache via file + ".tmp" and a rename; false on failure (the
  // old file stays).
  bool save(const std::string& file) const;

 private:
  std::unordered_map<std::string, scanResult> entries_;
};

}  // namespace vesk
