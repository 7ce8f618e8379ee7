// The scanner on small fixture trees: grouping, identity across rescans,
// reading errors, ordering, and the item JSON the front end reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "core/store.h"
#include "formats/rage.h"
#include "formats/ydd.h"
#include "formats/ytd.h"
#include "fixtures/fixture.h"
#include "library/library.h"
#include "library/names.h"
#include "support/testutil.h"
#include "platform/fspath.h"
#include "platform/platform.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using testing::TempDir;

// A drawable of one geometry with `verts` vertices and the given bounds.
std::vector<uint8_t> drawableBytes(int verts = 8, std::array<float, 3> bmin = {-0.5f, -0.5f, -0.5f},
                                   std::array<float, 3> bmax = {0.5f, 0.5f, 0.5f}) {
  fixture::YddSpec y;
  // Relies on the default spec having its first detail level filled with at least one model and
  // one geometry; only that geometry's vertex count changes.
  y.drawables[0].lods[0]->at(0).geoms[0].vertices = verts;
  y.drawables[0].bmin = bmin;
  y.drawables[0].bmax = bmax;
  return fixture::buildYDD(y);
}

// Builds a dictionary of the given number of textures, each twice as wide and high as the one
// before: tex0 is 16 by 8, tex1 is 32 by 16. Zero gives a valid dictionary without textures.
std::vector<uint8_t> dictionaryBytes(int textures) {
  fixture::YtdSpec t;
  // The default spec already brings a texture, which would otherwise be counted on top of the
  // requested ones.
  t.textures.clear();
  for (int i = 0; i < textures; ++i) {
    fixture::TextureSpec s;
    s.name = "tex" + std::to_string(i);
    s.w = 16 << i;
    s.h = 8 << i;
    t.textures.push_back(s);
  }
  return fixture::buildYTD(t);
}

// A failed ASSERT here leaves only this helper. The test is marked as failed, but its caller
// carries on.
void put(const fs::path& p, const std::vector<uint8_t>& bytes) { ASSERT_EQ(fixture::writeFile(pathText(p), bytes), ""); }
// Writes the text as raw bytes, for files that are meant to be no valid container.
void put(const fs::path& p, const std::string& text) {
  put(p, std::vector<uint8_t>(text.begin(), text.end()));
}

int64_t sizeOf(const fs::path& p) { return int64_t(fs::file_size(p)); }

// The member order matters: the store opens in the data folder and the library takes the store.
// Destruction runs backwards, so the library is gone before its folder is deleted.
struct Scanned {
  TempDir data;
  std::shared_ptr<Store> store = Store::open(data.str());
  Library lib{store};
};

// Indexes by relative path because names repeat: two items of one root are called uppr_003_u. The
// seven characters cut off are the root's six-character hash and the colon.
std::map<std::string, ItemPtr> byName(const std::vector<ItemPtr>& items) {
  std::map<std::string, ItemPtr> m;
  for (const auto& it : items) m[it->key.substr(7)] = it;  // relative path after "xxxxxx:"
  return m;
}

// Joins the letters in stored order, so a comparison with "ab" checks the sorting as well as the
// set.
std::string letters(const Item& it) {
  std::string s;
  for (const auto& t : it.tex) s += t.letter;
  return s;
}

std::string altNames(const Item& it) {
  std::string s;
  for (const auto& a : it.alts) s += (s.empty() ? "" : ",") + a.name;
  return s;
}

// Sixteen files become nine items. Thirteen files belong to an item; the lone alternate
// lowr_007_u_1.ydd, the text file and readme.ydd belong to none.
TEST(Scan, GroupsFilesIntoItems) {
  TempDir root;
  const fs::path r = root.path;
  put(r / "jbib_000_u.ydd", drawableBytes());
  put(r / "jbib_000_u_1.ydd", drawableBytes(12));
  put(r / "jbib_diff_000_b_uni.ytd", dictionaryBytes(1));
  put(r / "jbib_diff_000_a_uni.ytd", dictionaryBytes(2));
  put(r / "jbib_diff_007_a_uni.ytd", dictionaryBytes(1));  // no drawable
  put(r / "lowr_007_u_1.ydd", drawableBytes());             // alternate without main drawable
  put(r / "lowr_diff_007_a_whi.ytd", dictionaryBytes(1));   // joins nothing: alternates never join texture items
  // These two differ only in the part before the caret, which is enough to keep them as separate
  // items with their own gender and pack.
  put(r / "mp_m_freemode_01_mp_m_heist4^uppr_003_u.ydd", drawableBytes());
  put(r / "mp_f_freemode_01_mp_f_sommer^uppr_003_u.ydd", drawableBytes());
  put(r / "female" / "feet_002_r.ydd", drawableBytes());
  // The drawable is in upper case and its texture in lower case. They must still join, and the key
  // holds the lower-case path.
  put(r / "Sub" / "P_HEAD_001.YDD", drawableBytes());
  put(r / "Sub" / "p_head_diff_001_a.ytd", dictionaryBytes(1));
  put(r / "mp_m_freemode_01_mp_m_summer00" / "jbib_005_u.ydd", drawableBytes());
  put(r / "mp_m_freemode_01_mp_m_summer00" / "mp_m_freemode_01_mp_m_summer00^jbib_006_u.ydd", drawableBytes());
  put(r / "notes.txt", std::string("kein Kleidungsstück"));
  put(r / "readme.ydd", std::string("kein Name der Grammatik"));

  Scanned s;
  s.store->AddRoot(root.str());
  s.lib.ScanRoot(root.str());
  auto items = byName(s.lib.ItemsOf(root.str()));

  // columns: relative path of the main file, name, has drawable, alternates,
  // texture letters, gender, pack, skin, error
  struct Row {
    std::string rel, name;
    bool ydd;
    std::string alts, letters, gender, pack, skin, err;
  };
  const std::string missing = "Zu dieser Textur fehlt die passende .ydd-Datei.";
  const Row rows[] = {
      {"jbib_000_u.ydd", "jbib_000_u", true, "jbib_000_u_1.ydd", "ab", "u", pathText(root.path.filename()), "u", ""},
      {"jbib_diff_007_a_uni.ytd", "jbib_007", false, "", "a", "u", pathText(root.path.filename()), "", missing},
      {"lowr_diff_007_a_whi.ytd", "lowr_007", false, "", "a", "u", pathText(root.path.filename()), "", missing},
      {"mp_m_freemode_01_mp_m_heist4^uppr_003_u.ydd", "uppr_003_u", true, "", "", "m", "heist4", "u", ""},
      {"mp_f_freemode_01_mp_f_sommer^uppr_003_u.ydd", "uppr_003_u", true, "", "", "f", "sommer", "u", ""},
      {"female/feet_002_r.ydd", "feet_002_r", true, "", "", "f", "female", "r", ""},
      {"sub/p_head_001.ydd", "p_head_001", true, "", "a", "u", "sub", "", ""},
      // A ped folder's name is cleaned like a prefix: one pack for both names.
      {"mp_m_freemode_01_mp_m_summer00/jbib_005_u.ydd", "jbib_005_u", true, "", "", "m", "summer00", "u", ""},
      {"mp_m_freemode_01_mp_m_summer00/mp_m_freemode_01_mp_m_summer00^jbib_006_u.ydd", "jbib_006_u", true, "", "",
       "m", "summer00", "u", ""},
  };
  // The loop below looks only for expected rows, so this count is what catches a surplus item.
  EXPECT_EQ(items.size(), std::size(rows));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rel);
    auto pos = items.find(row.rel);
    ASSERT_NE(pos, items.end());
    const Item& it = *pos->second;
    EXPECT_EQ(it.name, row.name);
    EXPECT_EQ(it.ydd.has_value(), row.ydd);
    EXPECT_EQ(altNames(it), row.alts);
    EXPECT_EQ(letters(it), row.letters);
    EXPECT_EQ(it.gender, row.gender);
    EXPECT_EQ(it.pack, row.pack);
    EXPECT_EQ(it.skin, row.skin);
    EXPECT_EQ(it.err, row.err);
    EXPECT_EQ(it.root, root.str());
    // Without a drawable the item has no modification time of its own, even though the texture
    // file has one.
    if (!row.ydd) {
      EXPECT_EQ(it.mtime, 0);
    }
  }

  const Item& jbib = *items.at("jbib_000_u.ydd");
  // An item's size is the sum over its drawable, alternates and dictionaries, not the drawable
  // alone.
  EXPECT_EQ(jbib.size, sizeOf(r / "jbib_000_u.ydd") + sizeOf(r / "jbib_000_u_1.ydd") +
                           sizeOf(r / "jbib_diff_000_a_uni.ytd") + sizeOf(r / "jbib_diff_000_b_uni.ytd"));
  EXPECT_EQ(jbib.dir, root.str());
  EXPECT_EQ(jbib.prefix, "");
  ASSERT_EQ(jbib.tex.size(), 2u);
  EXPECT_EQ(jbib.tex[0].textures.size(), 2u);  // a holds two textures
  // The second texture is 16 << 1 = 32 wide.
  EXPECT_EQ(jbib.tex[0].textures[1].W, 32);
  EXPECT_EQ(jbib.tex[0].race, "uni");
  EXPECT_EQ(jbib.tex[1].textures.size(), 1u);
  EXPECT_EQ(items.at("mp_m_freemode_01_mp_m_heist4^uppr_003_u.ydd")->prefix, "mp_m_freemode_01_mp_m_heist4^");
  const Item& head = *items.at("sub/p_head_001.ydd");
  EXPECT_TRUE(head.prop);
  EXPECT_EQ(head.slot, "p_head");
  // The file name p_head_diff_001_a ends at the letter, so there is no race part to read.
  EXPECT_EQ(head.tex[0].race, "");

  const Item& lone = *items.at("jbib_diff_007_a_uni.ytd");
  // A texture-only item's ID hashes the key alone. Items with a drawable mix size and time into
  // it, as KeyStaysAndIDFollowsTheDrawable shows.
  EXPECT_EQ(lone.id, shortHash(lone.key, 14));
  EXPECT_EQ(lone.size, sizeOf(r / "jbib_diff_007_a_uni.ytd"));

  ScanStatus st = s.lib.Status();
  EXPECT_FALSE(st.running);
  // The status counts items, here nine, and not the sixteen files of the folder.
  EXPECT_EQ(st.total, int(std::size(rows)));
  EXPECT_EQ(st.done, st.total);
  EXPECT_EQ(st.found, st.total);
  EXPECT_EQ(st.root, root.str());
  EXPECT_EQ(st.err, "");
}

TEST(Scan, ReadsGeometryAndRecordsDamage) {
  TempDir root;
  const fs::path r = root.path;
  put(r / "jbib_000_u.ydd", drawableBytes(10, {-1.5f, 0.1f, -2}, {1.5f, 2.25f, 2}));
  put(r / "jbib_diff_000_a_uni.ytd", dictionaryBytes(0));  // a dictionary without textures
  // Starts with the container's magic but has no valid content behind it, whereas the drawable in
  // the next line lacks even the magic.
  put(r / "jbib_diff_000_b_uni.ytd", std::string("RSC7 kaputt"));
  put(r / "lowr_001_u.ydd", std::string("kein Container"));
  put(r / "lowr_diff_001_a_uni.ytd", dictionaryBytes(1));
  fixture::YddSpec empty;
  // All three detail levels are absent. The container itself is sound, so this must reach the
  // error about missing geometry and not a reading error.
  empty.drawables[0].lods = {std::nullopt, std::nullopt, std::nullopt};
  put(r / "hand_002_u.ydd", fixture::buildYDD(empty));
  auto truncated = drawableBytes();
  truncated.resize(truncated.size() / 2);
  put(r / "feet_003_u.ydd", truncated);

  Scanned s;
  s.lib.ScanRoot(root.str());
  auto items = byName(s.lib.ItemsOf(root.str()));
  // Seven files give four items, since each of the three dictionaries joins its drawable.
  ASSERT_EQ(items.size(), 4u);

  const Item& good = *items.at("jbib_000_u.ydd");
  // The expected triangle count comes from the fixture's own index generator for ten vertices,
  // three indices to a triangle, so no number has to be kept in step by hand.
  fixture::GeomSpec g;
  g.vertices = 10;
  EXPECT_EQ(good.verts, 10);
  EXPECT_EQ(good.tris, int64_t(fixture::generatedIndices(g).size() / 3));
  EXPECT_EQ(good.geoms, 1);
  EXPECT_EQ(good.lod, "hoch");
  EXPECT_EQ(good.bmin, (std::array<float, 3>{-1.5f, 0.1f, -2}));
  EXPECT_EQ(good.bmax, (std::array<float, 3>{1.5f, 2.25f, 2}));
  EXPECT_EQ(good.err, "");  // a texture error is the file's only
  ASSERT_EQ(good.tex.size(), 2u);
  EXPECT_EQ(good.tex[0].err, "");
  EXPECT_TRUE(good.tex[0].textures.empty());
  // Damage in a dictionary is recorded on that texture file. The item's own error stays empty and
  // its statistics are still filled.
  EXPECT_NE(good.tex[1].err, "");
  EXPECT_TRUE(good.tex[1].textures.empty());

  // columns: relative path, expected item error prefix
  const std::pair<std::string, std::string> broken[] = {
      {"lowr_001_u.ydd", "Modell nicht lesbar: "},
      {"hand_002_u.ydd", "Modell nicht lesbar: Das Modell enthält keine Geometrie"},
      {"feet_003_u.ydd", "Modell nicht lesbar: "},
  };
  for (const auto& [rel, prefix] : broken) {
    SCOPED_TRACE(rel);
    const Item& it = *items.at(rel);
    // rfind with position 0 can match only at the start, so a result of 0 means the error begins
    // with the prefix.
    EXPECT_EQ(it.err.rfind(prefix, 0), 0u) << it.err;
    ASSERT_TRUE(it.ydd);
    EXPECT_NE(it.ydd->err, "");
    EXPECT_EQ(it.err, "Modell nicht lesbar: " + it.ydd->err);
    // A drawable that could not be read leaves its counts at zero.
    EXPECT_EQ(it.verts, 0);
  }
  EXPECT_EQ(items.at("lowr_001_u.ydd")->tex[0].textures.size(), 1u);  // the dictionary still reads
}

// The scanner reads drawables through the statistics walk; every item it
// lists must carry what the full parse of the same file gives: the same
// counts, level and box, or the same error text. Checked over the fixture
// library with its damaged folder and over hand-made broken files, every
// prefix of a drawable among them.
TEST(Scan, StatisticsAgreeWithTheFullParse) {
  TempDir root;
  fixture::FolderOptions opt;
  opt.damaged = true;
  ASSERT_EQ(fixture::writeClothingFolder(pathText(root.path / "fixture"), opt), "");
  const fs::path r = root.path / "handgemacht";
  fixture::YddSpec empty;
  empty.drawables[0].lods = {std::nullopt, std::nullopt, std::nullopt};
  put(r / "hand_002_u.ydd", fixture::buildYDD(empty));
  put(r / "lowr_001_u.ydd", std::string("kein Container"));
  fixture::YddSpec two;
  two.drawables.resize(2);
  // The first drawable has only its middle level and a second drawable follows. The statistics
  // walk must pass over the empty level and report the first drawable, as the comparison with
  // ds[0] below demands.
  two.drawables[0].lods = {std::nullopt, std::vector<fixture::ModelSpec>{fixture::ModelSpec{}}, std::nullopt};
  const auto whole = fixture::buildYDD(two);
  put(r / "accs_003_u.ydd", whole);
  // Forty cut containers, evenly spread, so the cuts land in every structure.
  const size_t step = std::max<size_t>(1, whole.size() / 40);
  // Every cut gets its own folder because all share one file name and would otherwise overwrite
  // each other. The first, with n = 0, is an empty file. The step is at least 1, so the loop ends
  // even for a very small container.
  for (size_t n = 0, k = 0; n < whole.size(); n += step, ++k)
    put(r / toPath("cut" + std::to_string(k)) / "teef_004_u.ydd", std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));

  Scanned s;
  s.lib.ScanRoot(root.str());
  const auto items = s.lib.ItemsOf(root.str());
  size_t drawables = 0, broken = 0;
  for (const auto& it : items) {
    if (!it->ydd) continue;
    SCOPED_TRACE(it->ydd->path);
    ++drawables;
    Resource res;
    // This repeats the scanner's work the long way: load the whole file, parse it fully, and treat
    // a missing drawable or geometry as an error. Each stage runs only if the one before left the
    // error text empty.
    std::string err = loadResource(it->ydd->path, false, res);
    std::vector<Drawable> ds;
    if (err.empty()) err = safe([&] { ds = parseYDD(res); });
    if (err.empty() && (ds.empty() || ds[0].Geoms.empty())) err = kErrNoGeometry;
    EXPECT_EQ(it->ydd->err, err);
    if (!err.empty()) {
      ++broken;
      EXPECT_EQ(it->err, "Modell nicht lesbar: " + err);
      // For a broken drawable only the error texts are compared; its statistics and dictionaries
      // are skipped.
      continue;
    }
    EXPECT_EQ(it->tris, ds[0].Tris());
    EXPECT_EQ(it->verts, ds[0].Verts());
    EXPECT_EQ(it->geoms, int64_t(ds[0].Geoms.size()));
    EXPECT_EQ(it->lod, ds[0].Lod);
    EXPECT_EQ(it->bmin, ds[0].BMin);
    EXPECT_EQ(it->bmax, ds[0].BMax);
    for (const auto& t : it->tex) {
      Resource tr;
      // Dictionaries are loaded with the system segment only, which is enough to list their
      // textures.
      std::string terr = loadResource(t.path, true, tr);
      std::vector<TexInfo> list;
      if (terr.empty()) terr = safe([&] { list = parseYTD(tr); });
      EXPECT_EQ(t.err, terr);
      // An unreadable dictionary must list no textures. The check is an ASSERT because the next
      // loop indexes both lists with the same i.
      ASSERT_EQ(t.textures.size(), terr.empty() ? list.size() : 0u);
      for (size_t i = 0; i < t.textures.size(); ++i) EXPECT_EQ(t.textures[i].Name, list[i].Name);
    }
  }
  // Both floors guard against a hollow pass: without them a scan that listed few items, or few
  // broken ones, would satisfy the loop.
  EXPECT_GT(drawables, 20u);
  EXPECT_GT(broken, drawables / 2) << "the cuts and damaged files must reach the errors";
}

// The scanner reads only the head of a dictionary when its system segment
// inflates from it; the result and every error must be loadResource's.
TEST(Scan, LoadItemFileMatchesLoadResource) {
  TempDir dir;
  fixture::YtdSpec many;  // a system segment far beyond the head, stored uncompressed
  many.textures.clear();
  // A thousand tiny textures make the directory large while the pixel data stays small, which is
  // the reverse of the single 512 by 512 texture below.
  for (int i = 0; i < 1000; ++i) many.textures.push_back(fixture::TextureSpec{"t" + std::to_string(i), 4, 4});
  fixture::PackOptions stored;
  stored.level = 0;
  fixture::YtdSpec large;
  large.textures = {fixture::TextureSpec{"gross", 512, 512}};
  auto big = fixture::buildYTD(large);
  auto cut = big;
  cut.resize(big.size() / 3);
  auto tiny = big;
  tiny.resize(100);
  // columns: file name, bytes
  const std::pair<std::string, std::vector<uint8_t>> files[] = {
      {"klein.ytd", dictionaryBytes(1)},
      {"gross.ytd", big},
      {"viele.ytd", fixture::buildYTD(many, stored)},
      {"halb.ytd", cut},
      {"kopf.ytd", tiny},
      {"modell.ydd", drawableBytes(3000)},
      {"leer.ytd", {}},
  };
  // The halved and shortened files derive from this one. It must exceed 65536 bytes, or the large
  // case would no longer be large.
  ASSERT_GT(big.size(), size_t(64 << 10));
  for (const auto& [name, bytes] : files) {
    put(dir.path / toPath(name), bytes);
    // Each file is loaded with and without its graphics segment, as the two modes can take
    // different ways through the loader.
    for (bool sysOnly : {true, false}) {
      SCOPED_TRACE(name + (sysOnly ? " sysOnly" : " whole"));
      Resource want, got;
      const std::string wantErr = loadResource(pathText(dir.path / toPath(name)), sysOnly, want);
      EXPECT_EQ(loadItemFile(pathText(dir.path / toPath(name)), sysOnly, got), wantErr);
      // The form with four iterators compares lengths too, so a result that is merely a prefix
      // fails. The buffers must agree even where loading ended in an error.
      EXPECT_TRUE(std::equal(got.Sys.begin(), got.Sys.end(), want.Sys.begin(), want.Sys.end()));
      EXPECT_TRUE(std::equal(got.Gfx.begin(), got.Gfx.end(), want.Gfx.begin(), want.Gfx.end()));
    }
  }
  Resource res;
  EXPECT_NE(loadItemFile(pathText(dir.path / "fehlt.ytd"), true, res), "");
}

TEST(Scan, KeyStaysAndIDFollowsTheDrawable) {
  TempDir root;
  // Mixed case in folder and file name shows that the key is built from the lower-case path, while
  // the file is opened under its real name.
  const fs::path file = root.path / "Pack" / "JBIB_000_U.ydd";
  put(file, drawableBytes());
  Scanned s;
  s.store->AddRoot(root.str());
  s.lib.ScanRoot(root.str());
  auto first = s.lib.ItemsOf(root.str());
  ASSERT_EQ(first.size(), 1u);
  const std::string key = first[0]->key;
  EXPECT_EQ(key, shortHash(root.str(), 6) + ":pack/jbib_000_u.ydd");
  EXPECT_TRUE(std::regex_match(first[0]->id, std::regex("[0-9a-f]{14}")));
  // The ID covers key, size and modification time, so any change to the file's size or time gives
  // a new ID while the key, and whatever is stored under it, stays.
  EXPECT_EQ(first[0]->id, shortHash(key + "|" + std::to_string(first[0]->size) + "|" +
                                         std::to_string(first[0]->mtime), 14));

  // Stored between the scans: the item of the second scan must pick it up, while the object from
  // the first keeps the values it was published with.
  s.store->SetMeta(key, true, {"rot", "sommer"}, "Notiz", "Titel");
  // Through the platform, which keeps the nanoseconds (std::filesystem keeps
  // whole seconds only under MinGW).
  int64_t ns = 0;
  ASSERT_TRUE(platform::fileTime(pathText(file), ns));
  // Five seconds in nanoseconds. Size and content stay the same, so the new ID can come only from
  // the time.
  ASSERT_TRUE(platform::setFileTime(pathText(file), ns + 5'000'000'000));
  s.lib.ScanRoot(root.str());
  auto second = s.lib.ItemsOf(root.str());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]->key, key);
  EXPECT_NE(second[0]->id, first[0]->id);
  EXPECT_EQ(second[0]->mtime - first[0]->mtime, int64_t(5'000'000'000));
  ItemMeta m = second[0]->meta.get();
  EXPECT_TRUE(m.fav);
  EXPECT_EQ(m.tags, (std::vector<std::string>{"rot", "sommer"}));
  EXPECT_EQ(m.title, "Titel");
  // The old item object is untouched and still usable.
  EXPECT_FALSE(first[0]->meta.get().fav);
  EXPECT_EQ(s.lib.Find(second[0]->id), second[0]);
  // A rescan replaces the root's items, so an ID from before the change no longer resolves.
  EXPECT_EQ(s.lib.Find(first[0]->id), nullptr);
}

TEST(Scan, KeysOfRootsInsideTheDataFolderSurviveMovingIt) {
  TempDir outer;
  std::string keyBefore, keyAfter;
  // The first round finds no daten-a and creates it; the second renames it to daten-b and scans
  // again. Store and library are local to the round, so they are destroyed before the rename. The
  // first key goes to keyBefore, the second to keyAfter.
  for (const char* name : {"daten-a", "daten-b"}) {
    const fs::path data = outer.path / toPath(name);
    if (fs::exists(outer.path / "daten-a")) fs::rename(outer.path / "daten-a", data);
    else put(data / "library" / "packA" / "jbib_000_u.ydd", drawableBytes());
    auto store = Store::open(pathText(data));
    Library lib(store);
    const std::string root = pathText(data / "library" / "packA");
    lib.ScanRoot(root);
    auto items = lib.ItemsOf(root);
    ASSERT_EQ(items.size(), 1u);
    (keyBefore.empty() ? keyBefore : keyAfter) = items[0]->key;
  }
  // For a root inside the data folder the hash is taken over "@data/" and the path below it, not
  // over the absolute path. That is why moving the folder leaves the key alone.
  EXPECT_EQ(keyBefore, shortHash("@data/library/packA", 6) + ":jbib_000_u.ydd");
  EXPECT_EQ(keyAfter, keyBefore);
}

TEST(Scan, SortsByPackGenderPropSlotNumber) {
  TempDir root;
  // Walk order deliberately differs from the expected order.
  const char* files[] = {
      "a/mp_m_freemode_01_mp_m_zeta^jbib_001_u.ydd", "b/mp_f_freemode_01_mp_f_alpha^p_head_000.ydd",
      "c/mp_f_freemode_01_mp_f_alpha^uppr_002_u.ydd", "d/mp_f_freemode_01_mp_f_alpha^jbib_010_u.ydd",
      "e/mp_f_freemode_01_mp_f_alpha^jbib_002_u.ydd", "f/mp_m_freemode_01_mp_m_alpha^accs_000_u.ydd",
  };
  for (const char* f : files) put(root.path / toPath(f), drawableBytes());
  Scanned s;
  s.lib.ScanRoot(root.str());
  std::vector<std::string> got;
  for (const auto& it : s.lib.ItemsOf(root.str())) got.push_back(it->pack + " " + it->gender + " " + it->name);
  // Pack comes first, so zeta is last. Then f stands before m, clothing before props, which puts
  // p_head after uppr, then the slot, and finally the number: 2 before 10.
  EXPECT_EQ(got, (std::vector<std::string>{"alpha f jbib_002_u", "alpha f jbib_010_u", "alpha f uppr_002_u",
                                           "alpha f p_head_000", "alpha m accs_000_u", "zeta m jbib_001_u"}));
}

TEST(Scan, MissingFolderPublishesNothingAndDropForgets) {
  TempDir root;
  put(root.path / "jbib_000_u.ydd", drawableBytes());
  Scanned s;
  s.store->AddRoot(root.str());
  s.store->AddRoot(root.str() + "/fehlt");
  s.lib.ScanRoot(root.str());
  // The missing folder was scanned last, so the status describes it: finished, zero items, and its
  // path as root. The good root's items stay listed.
  s.lib.ScanRoot(root.str() + "/fehlt");
  EXPECT_TRUE(s.lib.ItemsOf(root.str() + "/fehlt").empty());
  ScanStatus st = s.lib.Status();
  EXPECT_FALSE(st.running);
  EXPECT_EQ(st.total, 0);
  EXPECT_EQ(st.root, root.str() + "/fehlt");
  EXPECT_EQ(s.lib.Items().size(), 1u);
  // Drop takes the items out of the library; the root's entry in the store is not touched by this
  // test.
  s.lib.Drop(root.str());
  EXPECT_TRUE(s.lib.Items().empty());
}

TEST(Scan, ItemsFollowRootsThenWorkFolders) {
  TempDir a, b, w, other;
  put(a.path / "jbib_000_u.ydd", drawableBytes());
  put(b.path / "jbib_001_u.ydd", drawableBytes());
  put(w.path / "jbib_002_u.ydd", drawableBytes());
  put(other.path / "jbib_003_u.ydd", drawableBytes());
  Scanned s;
  // Roots are added as b, a but scanned in another order with the work folder first, so neither
  // the names nor the scan order can produce the expected list by chance.
  s.store->AddRoot(b.str());
  s.store->AddRoot(a.str());
  s.lib.SetWork({w.str()});
  for (const auto* d : {&w, &a, &other, &b}) s.lib.ScanRoot(d->str());
  std::vector<std::string> names;
  for (const auto& it : s.lib.Items()) names.push_back(it->name);
  // Stored root order, then the work folder; a folder that is neither stays out.
  EXPECT_EQ(names, (std::vector<std::string>{"jbib_001_u", "jbib_000_u", "jbib_002_u"}));
  EXPECT_TRUE(s.lib.IsWork(w.str()));
  // IsWork compares the text as it stands, so a trailing separator already makes it a different
  // folder. InsideRoot, tested further down, is lenient there.
  EXPECT_FALSE(s.lib.IsWork(w.str() + "/"));
  EXPECT_FALSE(s.lib.IsWork(a.str()));
  EXPECT_EQ(s.lib.allRoots(), (std::vector<std::string>{b.str(), a.str(), w.str()}));
  // ItemsOf still returns what was scanned for a folder that is neither root nor work folder, but
  // Find does not reach it.
  EXPECT_EQ(s.lib.Find(s.lib.ItemsOf(other.str())[0]->id), nullptr);
}

TEST(Scan, LinkedFoldersAreNotFollowed) {
  VESK_SKIP_WITHOUT_SYMLINKS();
  TempDir root;
  put(root.path / "a" / "jbib_000_u.ydd", drawableBytes());
  fs::create_directory_symlink(root.path, root.path / "a" / "schleife");  // a loop back up the tree
  fs::create_symlink(root.path / "a" / "jbib_000_u.ydd", root.path / "a" / "lowr_000_u.ydd");
  Scanned s;
  // If the walk followed the link, it would meet the same drawable again below a/schleife and list
  // it more than once, or not end at all.
  s.lib.ScanRoot(root.str());
  std::vector<std::string> names;
  for (const auto& it : s.lib.ItemsOf(root.str())) names.push_back(it->name);
  // The linked file counts (with the size of its target); the linked folder does not.
  EXPECT_EQ(names, (std::vector<std::string>{"jbib_000_u", "lowr_000_u"}));
}

TEST(Scan, CleanPath) {
  // columns: input, cleaned
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},         {"/", "/"},           {"/a/b/", "/a/b"},      {"/a//b", "/a/b"},
      {"/a/./b/..", "/a"}, {"a/../..", ".."},  {"/..", "/"},           {"x/", "x"},
  };
  // In "a/../.." the first step up cancels a and the second has nothing left to cancel, so ".."
  // remains. At the root, "/.." cannot climb higher and gives "/". An empty path becomes ".".
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    std::string expected = want;
#ifdef _WIN32
    std::replace(expected.begin(), expected.end(), '/', '\\');  // the cleaned path uses the platform's separator
#endif
    EXPECT_EQ(cleanPath(in), expected);
  }
}

TEST(Scan, InsideRoot) {
  Scanned s;
  // The test creates neither folder, so the answers rest on the path text alone. The work folder
  // is given with a trailing separator and must match all the same.
  s.store->AddRoot("/lib/kleidung");
  s.lib.SetWork({"/arbeit/"});
  // columns: path, expected
  const std::pair<std::string, bool> cases[] = {
      {"/lib/kleidung", true},
      {"/lib/kleidung/", true},
      {"/lib/kleidung/a/jbib_000_u.ydd", true},
      {"/lib/kleidung/a/../b", true},
      {"/lib/kleidung/../kleidung2/x", false},
      {"/lib/kleidung2", false},
      {"/lib", false},
      {"/arbeit/x.ydd", true},
      {"/arbeit/../etc/passwd", false},
      {"relativ/x", false},
      {"", false},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    // Paths are cleaned before they are compared: "/lib/kleidung/../kleidung2/x" becomes
    // "/lib/kleidung2/x" and is outside, although both texts begin with the root's. Relative and
    // empty paths are outside as well.
    EXPECT_EQ(s.lib.InsideRoot(path), want);
  }
}

TEST(Scan, MetaReplacedOnPublishedItem) {
  TempDir root;
  put(root.path / "jbib_000_u.ydd", drawableBytes());
  Scanned s;
  s.lib.ScanRoot(root.str());
  ItemPtr it = s.lib.ItemsOf(root.str())[0];
  ItemMeta m;
  m.tags = {"neu"};
  // Readers and a writer at once: every read sees a whole value.
  std::thread writer([&] {
    // The writer has its own output variable, so the threads share only the library and the item.
    // It alternates between empty metadata and the tag "neu", the two values the reader accepts.
    ItemMeta stored;
    for (int i = 0; i < 2000; ++i) s.lib.SetMeta(it->key, i % 2 ? m : ItemMeta{}, stored);
  });
  for (int i = 0; i < 2000; ++i) {
    ItemMeta got = it->meta.get();
    EXPECT_TRUE(got.tags.empty() || got.tags == m.tags);
  }
  // The writer must be finished before the last SetMeta, or one of its rounds could overwrite the
  // value checked below.
  writer.join();
  ItemMeta stored;
  EXPECT_EQ(s.lib.SetMeta(it->key, m, stored), "");
  EXPECT_EQ(stored.tags, m.tags);
  EXPECT_EQ(s.lib.ItemsOf(root.str())[0]->meta.get().tags, m.tags);
}

TEST(ItemJSON, MembersInOrderAndNullsAsTheFrontEndReadsThem) {
  Item it;
  it.id = "0123456789abcd";
  it.bmin = {0.1f, -2.0f, 1e-7f};
  // JSON has no infinity, so this value is expected as 0 in the encoded box.
  it.bmax = {std::numeric_limits<float>::infinity(), 3.5f, 1};
  // 5 << 32 is 21474836480, which does not fit into 32 bits. The nanosecond time below is beyond
  // what a double holds exactly, so both show that whole numbers are written as integers.
  it.size = int64_t(5) << 32;
  it.mtime = 1'700'000'000'123'456'789;
  it.tex.push_back(TexFile{"/p/a.ytd", "a.ytd", 7, "", "a", "uni", {}, 1'700'000'000'987'654'321});
  it.prefix = "nie_geschrieben^";
  OJson j = itemJSON(it);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The order is part of the check. With an empty error text there is no "err" member at all, and
  // the prefix is left out too.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "key", "name", "pack", "gender", "slot", "skin", "num", "prop",
                                            "root", "dir", "ydd", "alts", "tex", "tris", "verts", "geoms", "lod",
                                            "bmin", "bmax", "size", "mtime", "meta"}));
  const std::string text = encodeJSON(j);
  // columns: expected fragment of the encoded item
  const char* fragments[] = {
      R"("ydd":null)",
      R"("alts":[])",
      R"("tex":[{"path":"/p/a.ytd","name":"a.ytd","size":7,"letter":"a","race":"uni","textures":[],"mtime":1700000000987654321}])",
      R"("bmin":[0.1,-2,1e-07])",
      R"("bmax":[0,3.5,1])",
      R"("size":21474836480)",
      R"("mtime":1700000000123456789)",
      R"("meta":{"fav":false,"tags":[],"note":"","title":""})",
  };
  for (const char* f : fragments) {
    SCOPED_TRACE(f);
    EXPECT_NE(text.find(f), std::string::npos) << text;
  }
  EXPECT_EQ(text.find("nie_geschrieben"), std::string::npos);

  // Now the members that were absent or empty before are filled. The item's error must appear
  // between bmax and size.
  it.err = "Modell nicht lesbar: x";
  it.ydd = FileRef{"/p/<b>.ydd", "<b>.ydd", 3, "kaputt"};
  TexInfo ti;
  ti.Name = "t";
  ti.W = 4;
  ti.H = 2;
  ti.Levels = 3;
  ti.Format = "DXT5";
  it.tex[0].textures.push_back(ti);
  const std::string text2 = encodeJSON(itemJSON(it));
  EXPECT_NE(text2.find(R"("ydd":{"path":"/p/\u003cb\u003e.ydd","name":"\u003cb\u003e.ydd","size":3,"err":"kaputt"})"),
            std::string::npos)
      << text2;
  EXPECT_NE(text2.find(R"("textures":[{"name":"t","w":4,"h":2,"levels":3,"format":"DXT5"}])"), std::string::npos);
  EXPECT_NE(text2.find(R"("bmax":[0,3.5,1],"err":"Modell nicht lesbar: x","size")"), std::string::npos);
}

// itemsJSONText must give the same bytes as building each item with itemJSON and encoding the
// array. The two items gather the awkward values: escapes, broken UTF-8, empty and repeated lists,
// extreme floats and a negative size.
TEST(ItemJSON, ListTextEqualsEncodedItems) {
  EXPECT_EQ(itemsJSONText({}), "[]");
  auto a = std::make_shared<Item>();
  // Combines a two-byte and a four-byte character with quotes, brackets, an ampersand, a backslash
  // and control characters, since each may be escaped by a different rule.
  a->name = "ä \"x\" <y> & \\ \t\x01\x7f 😀";
  a->err = "kaputt \xff\xfe, halb \xe4\xb8";  // invalid UTF-8 is replaced, as the JSON library does
  // An overlong encoding of the slash, which is invalid UTF-8 although its bit pattern looks well
  // formed.
  a->ydd = FileRef{"/x", "x", 1, "\xc0\xaf"};
  a->alts.push_back(FileRef{"/x_1", "x_1", 2, ""});
  a->alts.push_back(FileRef{"/x_2", "x_2", 3, "\xed\xa0\x80"});  // an encoded surrogate
  TexInfo ti;
  ti.Name = "t\n";
  ti.W = 2048;
  ti.Levels = 12;
  ti.Format = "ATI2 (BC5)";
  // Two textures in one file and none in the next test the separators between entries as well as
  // the empty list.
  a->tex.push_back(TexFile{"/t.ytd", "t.ytd", 9, "", "b", "whi", {ti, ti}});
  a->tex.push_back(TexFile{"/u.ytd", "u.ytd", 9, "Fehler", "c", "", {}});
  ItemMeta m;
  m.tags = {"t1", "t2"};
  m.note = "zeile\nzwei";
  a->meta.set(m);
  auto b = std::make_shared<Item>();
  // The boxes mix a negative zero, rounded decimals and values small or large enough to need an
  // exponent, where two number writers would most easily differ.
  b->bmin = {0.3f, 123456.7f, -0.0f};
  b->bmax = {1e-5f, 0.00012f, 3e20f};
  b->size = -1;
  std::vector<ItemPtr> list{a, b};
  // The expected text comes from the general encoder, so a change to itemJSON that the list writer
  // does not follow fails here.
  OJson arr = OJson::array({itemJSON(*a), itemJSON(*b)});
  EXPECT_EQ(itemsJSONText(list), encodeJSON(arr));
}

}  // namespace
}  // namespace vesk
