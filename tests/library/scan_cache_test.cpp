// The scan cache: an unchanged library is listed from it byte for byte as a
// full scan lists it, a changed file (new size or time) is read again, and a
// damaged cache of any kind is ignored and rebuilt.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include <filesystem>

#include "core/store.h"
#include "fixtures/fixture.h"
#include "library/library.h"
#include "library/scan_cache.h"
#include "support/testutil.h"
#include "platform/fspath.h"
#include "platform/platform.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using testing::TempDir;

// The realistic fixture folder with its damaged files, plus a texture-only
// item and a dictionary that lists no texture.
void writeLibrary(const fs::path& dir) {
  fixture::FolderOptions opt;
  opt.damaged = true;
  ASSERT_EQ(fixture::writeClothingFolder(pathText(dir), opt), "");
  ASSERT_EQ(fixture::writeFile(pathText(dir / "male/hand_diff_007_a_uni.ytd"), fixture::buildYTD(fixture::YtdSpec{})), "");
  fixture::YtdSpec none;
  none.textures.clear();
  ASSERT_EQ(fixture::writeFile(pathText(dir / "male/jbib_diff_000_c_uni.ytd"), fixture::buildYTD(none)), "");
}

// One library on its own data folder, scanned on demand.
struct CachedLibrary {
  TempDir tmp;
  fs::path root = tmp.path / "Kleidung";
  fs::path data = tmp.path / "daten";
  std::shared_ptr<Store> store;
  CachedLibrary() {
    fs::create_directories(data);
    store = Store::open(pathText(data));
  }
  // The item list text of a fresh Library scanning the root.
  std::string scan() {
    Library lib(store);
    lib.ScanRoot(pathText(root));
    return itemsJSONText(lib.ItemsOf(pathText(root)));
  }
  std::string cacheFile() const { return ScanCache::pathFor(pathText(data), pathText(root)); }
};

// Keeps a file's modification time across a rewrite of the same size. The
// platform's time calls keep every digit (std::filesystem's keep whole
// seconds only under MinGW).
void rewriteKeepingStat(const fs::path& p, const std::vector<uint8_t>& bytes) {
  int64_t t = 0;
  ASSERT_TRUE(platform::fileTime(pathText(p), t));
  ASSERT_EQ(fs::file_size(p), bytes.size());
  ASSERT_EQ(fixture::writeFile(pathText(p), bytes), "");
  ASSERT_TRUE(platform::setFileTime(pathText(p), t));
}
// Moves a file's modification time by d.
void shiftTime(const fs::path& p, std::chrono::nanoseconds d) {
  int64_t t = 0;
  ASSERT_TRUE(platform::fileTime(pathText(p), t));
  ASSERT_TRUE(platform::setFileTime(pathText(p), t + d.count()));
}

TEST(ScanCache, UnchangedLibraryListsIdenticallyFromTheCache) {
  CachedLibrary s;
  writeLibrary(s.root);
  const std::string cold = s.scan();
  ASSERT_TRUE(fs::exists(toPath(s.cacheFile())));
  const size_t entries = ScanCache::load(s.cacheFile()).size();
  EXPECT_GT(entries, 10u);
  EXPECT_NE(cold.find("Modell nicht lesbar"), std::string::npos);  // damaged files are cached too
  const auto written = fs::last_write_time(toPath(s.cacheFile()));
  EXPECT_EQ(s.scan(), cold);
  EXPECT_EQ(fs::last_write_time(toPath(s.cacheFile())), written) << "an unchanged cache is not rewritten";

  // Proof that the second scan did not read the files: a drawable replaced
  // by garbage of the same size and time keeps its cached result, as any
  // cache keyed by file size and time does.
  const fs::path ydd = s.root / "male" / "jbib_000_u.ydd";
  rewriteKeepingStat(ydd, std::vector<uint8_t>(fs::file_size(ydd), 0x5A));
  EXPECT_EQ(s.scan(), cold);
  // Without the cache the garbage shows.
  fs::remove(toPath(s.cacheFile()));
  EXPECT_NE(s.scan(), cold);
}

TEST(ScanCache, ChangedFilesAreReadAgainAndVanishedOnesDropped) {
  CachedLibrary s;
  writeLibrary(s.root);
  const std::string cold = s.scan();
  const size_t entries = ScanCache::load(s.cacheFile()).size();

  // Touched: new time, same size, new content. Read again, new ID.
  const fs::path ydd = s.root / "male" / "jbib_000_u.ydd";
  const std::string oldID = [&] {
    Library lib(s.store);
    lib.ScanRoot(pathText(s.root));
    for (const auto& it : lib.ItemsOf(pathText(s.root)))
      if (it->ydd && it->ydd->path == pathText(ydd)) return it->id;
    return std::string();
  }();
  ASSERT_FALSE(oldID.empty());
  rewriteKeepingStat(ydd, std::vector<uint8_t>(fs::file_size(ydd), 0x5A));
  shiftTime(ydd, std::chrono::seconds(1));
  Library lib(s.store);
  lib.ScanRoot(pathText(s.root));
  bool seen = false;
  for (const auto& it : lib.ItemsOf(pathText(s.root))) {
    if (!it->ydd || it->ydd->path != pathText(ydd)) continue;
    seen = true;
    EXPECT_NE(it->id, oldID);
    EXPECT_EQ(it->ydd->err, "keine GTA-V-Ressource (RSC7 fehlt)");
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(ScanCache::load(s.cacheFile()).size(), entries);

  // Vanished: its entry leaves the cache.
  fs::remove(s.root / "male" / "hand_diff_007_a_uni.ytd");
  s.scan();
  EXPECT_EQ(ScanCache::load(s.cacheFile()).size(), entries - 1);
}

TEST(ScanCache, DamagedCacheFilesAreIgnoredAndRebuilt) {
  CachedLibrary s;
  writeLibrary(s.root);
  const std::string cold = s.scan();
  const std::string good = testing::readAll(toPath(s.cacheFile()));
  ASSERT_GT(good.size(), 64u);
  std::string otherVersion = good;
  otherVersion[4] ^= 0x7F;  // the version field (the checksum then fails as well)
  // Another version with a correct checksum: refused for its version alone.
  std::string otherVersionSound = good;
  const uint32_t next = kScanCacheVersion + 1;
  std::memcpy(otherVersionSound.data() + 4, &next, 4);
  const uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(otherVersionSound.data()),
                                      uInt(otherVersionSound.size() - 4)));
  std::memcpy(otherVersionSound.data() + otherVersionSound.size() - 4, &crc, 4);
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x01;
  std::string garbage(good.size(), '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char(i * 131 + 7);
  // columns: name, file content
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"last byte missing", good.substr(0, good.size() - 1)},
      {"garbage", garbage},
      {"other version", otherVersion},
      {"other version, sound checksum", otherVersionSound},
      {"one bit flipped", flipped},
      {"magic only", "VKSC"},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    testing::writeAll(toPath(s.cacheFile()), content);
    EXPECT_EQ(ScanCache::load(s.cacheFile()).size(), 0u);
    EXPECT_EQ(s.scan(), cold);
    EXPECT_EQ(testing::readAll(toPath(s.cacheFile())), good) << "rebuilt";
  }
  // A cache file that cannot be written (its name is a folder) never fails a scan.
  fs::remove(toPath(s.cacheFile()));
  fs::create_directories(toPath(s.cacheFile()));
  EXPECT_EQ(s.scan(), cold);
}

TEST(ScanCache, EncodeLoadRoundTrip) {
  TempDir dir;
  ScanCache c;
  scanResult d;
  d.size = 123, d.mtime = 1700000000123456789, d.drawable = true;
  d.tris = 7, d.verts = 9, d.geoms = 2, d.lod = "mittel";
  d.bmin = {-1.5f, 0.1f, -0.0f}, d.bmax = {2.0f, 3e38f, 1e-40f};
  d.model = "0123456789abcdef";
  scanResult t;
  t.size = 5, t.mtime = -3;
  t.textures = {TexInfo{"a\n\"b", 2048, 1024, 12, "DXT5", kFmtDXT5, 8192, 0x60000000},
                TexInfo{"", 1, 1, 0, "unbekannt", 99, 0, 0}};
  scanResult e;
  e.err = "Datei größer, als ihre Segmente erlauben (1 Bytes)";
  c.put("/a/b.ydd", d);
  c.put("/a/c.ytd", t);
  c.put("/a/d.ytd", e);
  const std::string file = pathText(dir.path / "c.bin");
  ASSERT_TRUE(c.save(file));
  const ScanCache back = ScanCache::load(file);
  EXPECT_EQ(back.encode(), c.encode());
  ASSERT_TRUE(back.find("/a/b.ydd", 123, 1700000000123456789, true));
  EXPECT_EQ(back.find("/a/b.ydd", 123, 1700000000123456789, true)->lod, "mittel");
  EXPECT_EQ(back.find("/a/b.ydd", 123, 1700000000123456789, true)->model, "0123456789abcdef");
  // columns: path, size, time, drawable: each differs from the stored entry in one value
  const std::tuple<const char*, int64_t, int64_t, bool> misses[] = {
      {"/a/b.ydd", 124, 1700000000123456789, true},
      {"/a/b.ydd", 123, 1700000000123456788, true},
      {"/a/b.ydd", 123, 1700000000123456789, false},
      {"/a/x.ydd", 123, 1700000000123456789, true},
  };
  for (const auto& [path, size, mtime, drawable] : misses) EXPECT_EQ(back.find(path, size, mtime, drawable), nullptr);
  ASSERT_TRUE(back.find("/a/c.ytd", 5, -3, false));
  EXPECT_EQ(back.find("/a/c.ytd", 5, -3, false)->textures.size(), 2u);
  EXPECT_EQ(back.find("/a/c.ytd", 5, -3, false)->textures[0].Name, "a\n\"b");
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// A cache file of the first version, written the way that version wrote it:
// drawables without their content hash.
class versionOneFile {
 public:
  void drawable(const std::string& path, int64_t size, int64_t mtime) {
    head(path, size, mtime, true);
    raw(int64_t(12)), raw(int64_t(8)), raw(int64_t(1));  // triangles, vertices, geometries
    text("hoch");
    for (int i = 0; i < 6; ++i) raw(1.0f);
    ++count_;
  }
  void dictionary(const std::string& path, int64_t size, int64_t mtime, const std::string& texture) {
    head(path, size, mtime, false);
    raw(uint32_t(1));
    text(texture), raw(int32_t(64)), raw(int32_t(32)), raw(int32_t(7)), text("DXT5");
    raw(uint32_t(kFmtDXT5)), raw(int32_t(256)), raw(uint64_t(0x60000000));
    ++count_;
  }
  std::string bytes() const {
    std::string out = "VKSC";
    const uint32_t version = 1;
    out.append(reinterpret_cast<const char*>(&version), 4);
    out.append(reinterpret_cast<const char*>(&count_), 8);
    out += body_;
    const uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.data()), uInt(out.size())));
    out.append(reinterpret_cast<const char*>(&crc), 4);
    return out;
  }

 private:
  template <class T>
  void raw(T v) { body_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void text(const std::string& t) {
    raw(uint32_t(t.size()));
    body_ += t;
  }
  void head(const std::string& path, int64_t size, int64_t mtime, bool drawable) {
    text(path), raw(size), raw(mtime), raw(uint8_t(drawable)), text("");
  }
  std::string body_;
  uint64_t count_ = 0;
};

int64_t mtimeOf(const fs::path& p) {
  int64_t ns = 0;
  EXPECT_TRUE(platform::fileTime(pathText(p), ns));
  return ns;
}

// A cache of the first version is still read: its texture lists are used as
// they are, its drawables (which lack the content hash) are read again, and
// the scan writes the current version.
TEST(ScanCache, VersionOneFilesKeepTexturesAndReadDrawablesAgain) {
  CachedLibrary s;
  const fs::path ydd = s.root / "jbib_000_u.ydd", ytd = s.root / "jbib_diff_000_a_uni.ytd";
  ASSERT_EQ(fixture::writeFile(pathText(ydd), fixture::buildYDD({})), "");
  ASSERT_EQ(fixture::writeFile(pathText(ytd), fixture::buildYTD({})), "");
  versionOneFile old;
  old.drawable(pathText(ydd), int64_t(fs::file_size(ydd)), mtimeOf(ydd));
  old.dictionary(pathText(ytd), int64_t(fs::file_size(ytd)), mtimeOf(ytd), "aus_dem_cache");
  fs::create_directories(fs::path(toPath(s.cacheFile())).parent_path());
  testing::writeAll(toPath(s.cacheFile()), old.bytes());
  ASSERT_EQ(ScanCache::load(s.cacheFile()).size(), 1u) << "the drawable entry is dropped";

  Library lib(s.store);
  lib.ScanRoot(pathText(s.root));
  const std::vector<ItemPtr> items = lib.ItemsOf(pathText(s.root));
  ASSERT_EQ(items.size(), 1u);
  // The texture list is the cached one (the file holds a texture named "tex").
  ASSERT_EQ(items[0]->tex.size(), 1u);
  ASSERT_EQ(items[0]->tex[0].textures.size(), 1u);
  EXPECT_EQ(items[0]->tex[0].textures[0].Name, "aus_dem_cache");
  // The drawable was read: its real statistics and its hash.
  EXPECT_EQ(items[0]->verts, 8);
  EXPECT_EQ(items[0]->model.size(), 16u);
  const std::string now = testing::readAll(toPath(s.cacheFile()));
  uint32_t version = 0;
  ASSERT_GT(now.size(), 8u);
  std::memcpy(&version, now.data() + 4, 4);
  EXPECT_EQ(version, kScanCacheVersion);
  EXPECT_EQ(ScanCache::load(s.cacheFile()).size(), 2u);
}

}  // namespace
}  // namespace vesk
