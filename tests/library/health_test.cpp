// Pack health: what a piece's files show that will cause trouble in game
// (too many texture variants, files FiveM calls oversized, texture sides that
// are not powers of two, incomplete mip chains, one model under two names),
// from hand-made items and from a scan of real files.
#include "library/health.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/store.h"
#include "fixtures/fixture.h"
#include "platform/fspath.h"
#include "support/testutil.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

TexInfo tex(const std::string& name, int w, int h, int levels) { return TexInfo{name, w, h, levels, "DXT5", 0, 0, 0}; }

TexFile texFile(const std::string& letter, const std::string& race, std::vector<TexInfo> textures = {},
                int64_t size = 1000) {
  TexFile f;
  f.name = "jbib_diff_000_" + letter + "_" + race + ".ytd";
  f.path = "/lib/" + f.name;
  f.letter = letter;
  f.race = race;
  f.size = size;
  f.textures = std::move(textures);
  return f;
}

Item piece(std::vector<TexFile> tex, int64_t yddSize = 1000) {
  Item it;
  it.name = "jbib_000_u";
  it.ydd = FileRef{"/lib/jbib_000_u.ydd", "jbib_000_u.ydd", yddSize, ""};
  it.tex = std::move(tex);
  return it;
}

std::vector<std::string> kinds(const std::vector<HealthIssue>& issues) {
  std::vector<std::string> out;
  for (const HealthIssue& h : issues) out.push_back(h.kind);
  return out;
}

TEST(Health, MipLevelsWantedAndPowersOfTwo) {
  // columns: width, height, levels wanted (halving until the longer side is at most 4)
  const std::tuple<int, int, int> cases[] = {
      {4096, 4096, 11}, {2048, 1024, 10}, {1024, 2048, 10}, {8, 8, 2}, {5, 5, 2},
      {4, 4, 1}, {1, 1, 1}, {1000, 600, 9}, {0, 0, 1},
  };
  for (const auto& [w, h, want] : cases) EXPECT_EQ(mipLevelsWanted(w, h), want) << w << "x" << h;
  for (int64_t v : {1, 2, 4, 1024, 4096}) EXPECT_TRUE(powerOfTwo(v)) << v;
  for (int64_t v : {0, 3, 6, 1000, -4}) EXPECT_FALSE(powerOfTwo(v)) << v;
  // columns: bytes, text
  const std::pair<int64_t, const char*> sizes[] = {
      {0, "0,0 MB"}, {int64_t(16) << 20, "16,0 MB"}, {22369648, "21,3 MB"}, {(int64_t(1) << 20) * 3 / 2, "1,5 MB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(megabytesText(bytes), text);
}

TEST(Health, WhatAPiecesFilesShow) {
  const int64_t big = (int64_t(16) << 20) + 1;
  std::vector<TexFile> variants;
  for (char c = 'a'; c <= 'z'; ++c) variants.push_back(texFile(std::string(1, c), "uni"));
  std::vector<TexFile> withSecondRace = variants;
  withSecondRace.push_back(texFile("a", "whi"));
  // An unknown race is exported as "uni": no second variant.
  std::vector<TexFile> unknownRace = variants;
  unknownRace.push_back(texFile("a", "xyz"));
  struct Case {
    const char* what;
    Item it;
    std::vector<HealthIssue> want;
  };
  const Case cases[] = {
      {"healthy", piece({texFile("a", "uni", {tex("t", 2048, 2048, 10), tex("s", 4, 4, 1)})}), {}},
      {"26 letters", piece(variants), {}},
      {"27 variants", piece(withSecondRace),
       {{"variants", "27 Texturvarianten; das Spiel kennt höchstens 26, der Export lehnt das Teil ab.", false}}},
      {"unknown race", piece(unknownRace), {}},
      {"16 MiB exactly", piece({texFile("a", "uni", {}, int64_t(16) << 20)}, int64_t(16) << 20), {}},
      {"oversized dictionary", piece({texFile("a", "uni", {tex("t", 4096, 4096, 11)}, 22369648)}),
       {{"size", "jbib_diff_000_a_uni.ytd ist 21,3 MB groß; FiveM warnt bei Dateien über 16 MB.", true}}},
      {"oversized drawable", piece({texFile("a", "uni")}, big),
       {{"size", "jbib_000_u.ydd ist 16,0 MB groß; FiveM warnt bei Dateien über 16 MB.", false}}},
      {"unreadable oversized dictionary", piece({texFile("a", "uni", {}, big)}),
       {{"size", "jbib_diff_000_a_uni.ytd ist 16,0 MB groß; FiveM warnt bei Dateien über 16 MB.", false}}},
      {"several oversized", piece({texFile("a", "uni", {tex("t", 4096, 4096, 11)}, int64_t(20) << 20)}, big),
       {{"size", "jbib_000_u.ydd (16,0 MB) und jbib_diff_000_a_uni.ytd (20,0 MB) sind größer als 16 MB; FiveM warnt bei solchen Dateien.",
         true}}},
      {"sides", piece({texFile("a", "uni", {tex("breit", 1000, 512, 9), tex("hoch", 512, 96, 8), tex("gut", 64, 64, 5)})}),
       {{"npot", "Seitenlänge ist keine Zweierpotenz: breit (1000×512) und hoch (512×96).", false}}},
      {"mips", piece({texFile("a", "uni", {tex("eine", 2048, 2048, 1), tex("null", 16, 16, 0), tex("kurz", 64, 64, 3)}),
                      texFile("b", "uni", {tex("vier", 8, 8, 1), tex("fünf", 256, 256, 2)})}),
       {{"mips", "Mip-Kette unvollständig: eine (1 von 10 Stufen), null (1 von 3 Stufen), kurz (3 von 5 Stufen) und 2 weitere.",
         false}}},
      {"everything at once",
       piece([&] {
         std::vector<TexFile> t = withSecondRace;
         t[3] = texFile("d", "uni", {tex("x", 1000, 1000, 1)}, big);
         return t;
       }()),
       {{"variants", "27 Texturvarianten; das Spiel kennt höchstens 26, der Export lehnt das Teil ab.", false},
        {"size", "jbib_diff_000_d_uni.ytd ist 16,0 MB groß; FiveM warnt bei Dateien über 16 MB.", true},
        {"npot", "Seitenlänge ist keine Zweierpotenz: x (1000×1000).", false},
        {"mips", "Mip-Kette unvollständig: x (1 von 9 Stufen).", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(checkHealth(c.it), c.want);
  }
}

TEST(Health, DuplicatesNameEachOtherAndKeepTheList) {
  auto make = [](const std::string& name, const std::string& pack, const std::string& model) {
    auto it = std::make_shared<Item>();
    it->name = name;
    it->pack = pack;
    it->model = model;
    return ItemPtr(it);
  };
  std::vector<ItemPtr> items = {make("a", "p", "m1"), make("b", "", "m2"), make("c", "q", "m1"),
                                make("d", "p", ""),   make("e", "p", ""),  make("f", "r", "m1"),
                                make("g", "p", "m3")};
  const std::vector<ItemPtr> before = items;
  markDuplicates(items);
  ASSERT_EQ(items.size(), before.size());
  // columns: index, issues expected
  const std::vector<std::pair<size_t, std::vector<HealthIssue>>> want = {
      {0, {{"dup", "Dasselbe Modell wie c (q) und f (r).", false}}},
      {1, {}},
      {2, {{"dup", "Dasselbe Modell wie a (p) und f (r).", false}}},
      {3, {}},  // no model: never a duplicate, not even of another item without one
      {4, {}},
      {5, {{"dup", "Dasselbe Modell wie a (p) und c (q).", false}}},
      {6, {}},
  };
  for (const auto& [i, issues] : want) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i]->name, before[i]->name);
    EXPECT_EQ(items[i]->health, issues);
    // Items without a duplicate stay the very objects; the others are copies,
    // the published items are left alone.
    EXPECT_EQ(items[i] == before[i], issues.empty());
    EXPECT_TRUE(before[i]->health.empty());
  }
  // Many copies: three named, the rest counted.
  std::vector<ItemPtr> many;
  for (int i = 0; i < 6; ++i) many.push_back(make("x" + std::to_string(i), "p", "m"));
  markDuplicates(many);
  EXPECT_EQ(many[0]->health[0].text, "Dasselbe Modell wie x1 (p), x2 (p), x3 (p) und 2 weitere.");
}

// The scan records each piece's health and the drawable's content hash, and
// the scan cache keeps both, so a warm scan lists the same without reading.
TEST(Health, TheScanRecordsItAndTheCacheKeepsIt) {
  testing::TempDir tmp;
  const fs::path root = tmp.path / "Kleidung", data = tmp.path / "daten";
  fs::create_directories(data);
  auto put = [](const fs::path& p, const std::vector<uint8_t>& b) { ASSERT_EQ(fixture::writeFile(pathText(p), b), ""); };
  auto drawable = [](float x) {
    fixture::YddSpec y;
    y.drawables[0].bmax = {x, 1, 1};
    return fixture::buildYDD(y);
  };
  auto dictionary = [](int w, int h, int levels) {
    fixture::YtdSpec t;
    t.textures[0].w = w, t.textures[0].h = h, t.textures[0].levels = levels;
    return fixture::buildYTD(t);
  };
  put(root / "jbib_000_u.ydd", drawable(1));
  put(root / "jbib_diff_000_a_uni.ytd", dictionary(100, 64, 1));
  put(root / "jbib_001_u.ydd", drawable(2));
  for (char c = 'a'; c <= 'z'; ++c)
    put(root / toPath(std::string("jbib_diff_001_") + c + "_uni.ytd"), dictionary(8, 8, -1));
  put(root / "jbib_diff_001_a_whi.ytd", dictionary(8, 8, -1));
  put(root / "lowr_002_u.ydd", drawable(1));  // the same bytes as jbib_000_u
  put(root / "lowr_diff_002_a_uni.ytd", dictionary(64, 64, -1));
  // A dictionary of 17 MiB (mostly a hole in the file): too large to read, and too large for FiveM.
  put(root / "feet_003_u.ydd", drawable(3));
  put(root / "feet_diff_003_a_uni.ytd", dictionary(64, 64, -1));
  fs::resize_file(root / "feet_diff_003_a_uni.ytd", 17 << 20);

  auto store = Store::open(pathText(data));
  auto scan = [&] {
    Library lib(store);
    lib.ScanRoot(pathText(root));
    return lib.ItemsOf(pathText(root));
  };
  const std::vector<ItemPtr> cold = scan();
  ASSERT_EQ(cold.size(), 4u);
  std::map<std::string, ItemPtr> byName;
  for (const ItemPtr& it : cold) byName[it->name] = it;
  EXPECT_EQ(kinds(byName["jbib_000_u"]->health), (std::vector<std::string>{"npot", "mips"}));
  EXPECT_EQ(kinds(byName["jbib_001_u"]->health), std::vector<std::string>{"variants"});
  EXPECT_EQ(kinds(byName["lowr_002_u"]->health), std::vector<std::string>{});
  EXPECT_EQ(kinds(byName["feet_003_u"]->health), std::vector<std::string>{"size"});
  EXPECT_FALSE(byName["feet_003_u"]->health[0].shrink);
  // The content hash tells the two names of one model apart from the others.
  EXPECT_EQ(byName["jbib_000_u"]->model.size(), 16u);
  EXPECT_EQ(byName["jbib_000_u"]->model, byName["lowr_002_u"]->model);
  EXPECT_NE(byName["jbib_000_u"]->model, byName["jbib_001_u"]->model);
  std::vector<ItemPtr> listed = cold;
  markDuplicates(listed);
  std::vector<std::string> dups;
  for (const ItemPtr& it : listed)
    if (!it->health.empty() && it->health.back().kind == "dup") dups.push_back(it->name + ": " + it->health.back().text);
  std::sort(dups.begin(), dups.end());
  EXPECT_EQ(dups, (std::vector<std::string>{"jbib_000_u: Dasselbe Modell wie lowr_002_u (kleidung).",
                                            "lowr_002_u: Dasselbe Modell wie jbib_000_u (kleidung)."}));

  // Warm: the same records, the hash included, without reading the files.
  const std::vector<ItemPtr> warm = scan();
  ASSERT_EQ(warm.size(), cold.size());
  EXPECT_EQ(itemsJSONText(warm), itemsJSONText(cold));
  for (size_t i = 0; i < warm.size(); ++i) EXPECT_EQ(warm[i]->model, cold[i]->model) << warm[i]->name;
}

}  // namespace
}  // namespace vesk
