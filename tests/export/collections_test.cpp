// Collections: a gender's selection past the game's limits for one addon
// collection is split into several collections of one resource, and a
// selection within the limits gives exactly the files it always gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "export/export.h"
#include "export/ymtread.h"
#include "formats/rage.h"
#include "library/names.h"

namespace vesk {
namespace {

struct pieceSpec {
  std::string id;
  std::string gender = "m";
  std::string slot = "jbib";
  int num = 0;
  std::string skin = "u";
  std::vector<std::pair<std::string, std::string>> tex{{"a", "uni"}};  // letter, race
  std::vector<std::string> alts{};
};

ItemPtr piece(const pieceSpec& s) {
  auto it = std::make_shared<Item>();
  char base[32];
  std::snprintf(base, sizeof base, "%s_%03d_%s", s.slot.c_str(), s.num, s.skin.c_str());
  it->id = s.id;
  it->key = "abcdef:" + s.id;
  it->name = base;
  it->gender = s.gender;
  it->slot = s.slot;
  it->skin = s.skin;
  it->num = s.num;
  const std::string dir = "/lib/" + s.id + "/";
  it->ydd = FileRef{dir + it->name + ".ydd", it->name + ".ydd", 1000, ""};
  for (const std::string& a : s.alts) it->alts.push_back(FileRef{dir + a, a, 500, ""});
  for (const auto& [letter, race] : s.tex) {
    TexFile f;
    f.name = s.slot + "_diff_" + std::to_string(s.num) + "_" + letter + "_" + race + ".ytd";
    f.path = dir + f.name;
    f.letter = letter;
    f.race = race;
    f.size = 2000;
    it->tex.push_back(f);
  }
  return it;
}

std::vector<std::string> idsOf(const std::vector<ItemPtr>& items) {
  std::vector<std::string> ids;
  for (const ItemPtr& it : items) ids.push_back(it->id);
  return ids;
}

// What a file of the resource holds, independent of the deflate encoder: a
// stream file its source path, a .ymt the hash of its inflated segment, any
// other generated file the hash of its bytes.
std::string fileDigest(const expFile& f) {
  if (!f.src.empty()) return "src:" + f.src;
  if (f.path.ends_with(".ymt")) {
    Resource r;
    std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(f.data.data()), f.data.size());
    if (std::string err = parseResourceBytes(b, false, r); !err.empty()) return "bad ymt: " + err;
    return "ymt:" + shortHash(std::string_view(reinterpret_cast<const char*>(r.Sys.data()), r.Sys.size()), 16);
  }
  return "data:" + shortHash(f.data, 16);
}

// A selection of both genders within every limit, with what a resource holds:
// several slots, a piece for both genders, skin-tone pieces, alternates,
// letters to pack, races and a duplicate texture.
std::vector<ItemPtr> withinLimits() {
  std::vector<ItemPtr> items;
  int n = 0;
  auto id = [&] { return "p" + std::to_string(n++); };
  for (int i = 0; i < 40; ++i)
    items.push_back(piece({.id = id(), .num = 39 - i, .tex = {{"a", "uni"}, {"c", "whi"}, {"d", "uni"}}}));
  items.push_back(piece({.id = id(), .slot = "uppr", .num = 3, .skin = "r", .alts = {"uppr_003_r_1.ydd"}}));
  items.push_back(piece({.id = id(), .gender = "b", .slot = "lowr", .num = 7, .tex = {{"a", "uni"}, {"a", "uni"}}}));
  for (int i = 0; i < 12; ++i)
    items.push_back(piece({.id = id(), .gender = "f", .slot = i % 2 ? "feet" : "jbib", .num = i,
                           .tex = {{"a", "uni"}, {"b", "bla"}}, .alts = {"x_000_u_1.ydd"}}));
  return items;
}

// At the limits: 128 drawables in one component, 255 textures in another.
std::vector<ItemPtr> atTheLimits() {
  std::vector<ItemPtr> items;
  for (int i = 0; i < 128; ++i) items.push_back(piece({.id = "u" + std::to_string(i), .slot = "uppr", .num = i}));
  for (int i = 0; i < 85; ++i)
    items.push_back(piece({.id = "j" + std::to_string(i), .num = i, .tex = {{"a", "uni"}, {"b", "uni"}, {"c", "uni"}}}));
  return items;
}

const expFile* fileAt(const exportBuild& b, const std::string& path) {
  for (const expFile& f : b.files)
    if (f.path == path) return &f;
  return nullptr;
}

// Every match of the first group of `re` in `text`.
std::vector<std::string> allOf(const std::string& text, const std::string& re) {
  std::vector<std::string> out;
  std::regex r(re);
  for (std::sregex_iterator m(text.begin(), text.end(), r), e; m != e; ++m) out.push_back((*m)[1].str());
  return out;
}

// The files a selection within the limits gives, as they were before
// resources could hold several collections: exported resources keep their
// file names, numbers and contents. Columns: generated file, digest.
TEST(Collections, WithinLimitsTheResourceIsUnchanged) {
  struct Case {
    const char* what;
    std::vector<ItemPtr> items;
    std::vector<std::pair<std::string, std::string>> generated;
    size_t files;
    const char* stream;  // digest of every stream file's path and source
  };
  const Case cases[] = {
      {"both genders, alternates, races",
       withinLimits(),
       {{"fxmanifest.lua", "data:e4680fe01edfeb1c"},
        {"mp_f_freemode_01_mp_f_winter_shop.meta", "data:fd8bdda75b54d55d"},
        {"mp_m_freemode_01_mp_m_winter_shop.meta", "data:e756aaf8600afdbc"},
        {"pedalternatevariations.meta", "data:f32f2c9ec153a0d4"},
        {"stream/mp_f_freemode_01_mp_f_winter.ymt", "ymt:97441a7af06ea3a5"},
        {"stream/mp_m_freemode_01_mp_m_winter.ymt", "ymt:ab10d243b69dc886"}},
       209,
       "bdfeaf0fd22f05cd"},
      {"at the limits",
       atTheLimits(),
       {{"fxmanifest.lua", "data:3340d025cff9c3fc"},
        {"mp_m_freemode_01_mp_m_winter_shop.meta", "data:7151520718d29ac2"},
        {"pedalternatevariations.meta", "data:afbd1a22e1a4d3c3"},
        {"stream/mp_m_freemode_01_mp_m_winter.ymt", "ymt:cc0d3df1404a269c"}},
       600,
       "93c0d92f4e1f4721"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exportBuild b = buildExport("Winter", "Ich", "2.0", idsOf(c.items), c.items, nullptr);
    ASSERT_EQ(b.err, "");
    std::string stream;
    std::vector<std::pair<std::string, std::string>> generated;
    for (const expFile& f : b.files) {
      if (f.src.empty()) generated.push_back({f.path, fileDigest(f)});
      else stream += f.path + "<" + f.src + "\n";
    }
    std::sort(generated.begin(), generated.end());
    EXPECT_EQ(generated, c.generated);
    EXPECT_EQ(b.files.size(), c.files);
    EXPECT_EQ(shortHash(stream, 16), c.stream);
    EXPECT_FALSE(b.plan->split());
    EXPECT_EQ(encodeJSON(planJSON(*b.plan)).find("collections"), std::string::npos);
  }
}

// Checks what every collection of a built resource must hold: a .ymt that
// reads back within the limits, whose drawables are the collection's rows
// with their texture counts, and a shop meta entry per row.
void expectCollectionsWithinLimits(const exportBuild& b) {
  ASSERT_TRUE(b.plan.has_value());
  size_t row = 0;
  for (const PlanCollection& c : b.plan->collections) {
    SCOPED_TRACE(c.dlc);
    const std::string full = "mp_" + c.gender + "_freemode_01_" + c.dlc;
    const expFile* ymt = fileAt(b, "stream/" + full + ".ymt");
    const expFile* shop = fileAt(b, full + "_shop.meta");
    ASSERT_TRUE(ymt && shop);
    const testing::ymtSummary y = testing::readYMT(ymt->data);
    EXPECT_EQ(y.name, c.dlc);
    // Rows of the collection by component number and local index.
    std::map<int, std::vector<size_t>> texOf;
    for (int k = 0; k < c.drawables; ++k, ++row) {
      const PlanRow& r = b.plan->rows[row];
      EXPECT_EQ(r.gender, c.gender);
      EXPECT_TRUE(r.ydd.starts_with(full + "^")) << r.ydd;
      auto& list = texOf[componentNumber(r.slot)];
      EXPECT_EQ(r.index, int(list.size()));
      list.push_back(r.tex.size());
    }
    size_t draws = 0;
    for (const testing::ymtComponent& comp : y.components) {
      SCOPED_TRACE(comp.id);
      EXPECT_LE(comp.drawTextures.size(), 128u);
      EXPECT_LE(comp.textureTotal, 255);
      int total = 0;
      for (int t : comp.drawTextures) total += t;
      EXPECT_EQ(comp.textureTotal, total);
      std::vector<size_t> got(comp.drawTextures.begin(), comp.drawTextures.end());
      EXPECT_EQ(got, texOf[comp.id]);
      draws += comp.drawTextures.size();
    }
    EXPECT_EQ(draws, size_t(c.drawables));
    EXPECT_EQ(y.infos.size(), draws);
    EXPECT_EQ(allOf(shop->data, "<dlcName>([a-z0-9_]+)</dlcName>"), std::vector<std::string>{c.dlc});
    EXPECT_EQ(allOf(shop->data, "<localDrawableIndex value=\"(\\d+)\" />").size(), draws);
  }
  EXPECT_EQ(row, b.plan->rows.size());
}

TEST(Collections, SplitWhereALimitIsPassed) {
  auto tops = [](int n, int textures, const std::string& gender = "m") {
    std::vector<ItemPtr> items;
    for (int i = 0; i < n; ++i) {
      pieceSpec s{.id = gender + std::to_string(i), .gender = gender, .num = i % 1000};
      s.tex.clear();
      for (int t = 0; t < textures; ++t) s.tex.push_back({std::string(1, char('a' + t)), "uni"});
      items.push_back(piece(s));
    }
    return items;
  };
  // Twelve slots of 100 pieces with two textures: within every limit of a
  // component, but too many for one .ymt (1,118 drawables take 130,970 of
  // its 131,072 bytes, one more would take 131,082).
  std::vector<ItemPtr> everySlot;
  for (int c = 0; c < 12; ++c)
    for (int i = 0; i < 100; ++i)
      everySlot.push_back(piece({.id = "s" + std::to_string(c * 100 + i), .slot = std::string(kComponentSlots[size_t(c)]),
                                 .num = i, .tex = {{"a", "uni"}, {"b", "uni"}}}));
  struct Want {
    std::string gender, dlc;
    int drawables;
    std::string reason;
  };
  struct Case {
    const char* what;
    std::vector<ItemPtr> items;
    std::vector<Want> want;
  };
  const std::string drawables = "mehr als 128 Teile vom Typ jbib";
  const std::string textures = "mehr als 255 Texturen beim Typ jbib";
  const std::string size = "die .ymt wäre größer als 128 KiB";
  // 130 torsos and 10 tops: the torsos run over into a second collection,
  // the tops (after them in numbering order) still fit into the first.
  std::vector<ItemPtr> torsos;
  for (int i = 0; i < 130; ++i) torsos.push_back(piece({.id = "u" + std::to_string(i), .slot = "uppr", .num = i}));
  for (int i = 0; i < 10; ++i) torsos.push_back(piece({.id = "j" + std::to_string(i), .num = i}));
  const Case cases[] = {
      {"129 tops", tops(129, 1), {{"m", "mp_m_pack", 128, ""}, {"m", "mp_m_pack_2", 1, drawables}}},
      {"a full slot leaves room for the next", torsos,
       {{"m", "mp_m_pack", 138, ""}, {"m", "mp_m_pack_2", 2, "mehr als 128 Teile vom Typ uppr"}}},
      {"86 tops with 3 textures", tops(86, 3), {{"m", "mp_m_pack", 85, ""}, {"m", "mp_m_pack_2", 1, textures}}},
      {"300 tops with 3 textures", tops(300, 3),
       {{"m", "mp_m_pack", 85, ""}, {"m", "mp_m_pack_2", 85, textures}, {"m", "mp_m_pack_3", 85, textures},
        {"m", "mp_m_pack_4", 45, textures}}},
      {"both genders apart", tops(129, 1, "b"),
       {{"m", "mp_m_pack", 128, ""}, {"m", "mp_m_pack_2", 1, drawables},
        {"f", "mp_f_pack", 128, ""}, {"f", "mp_f_pack_2", 1, drawables}}},
      {"1200 pieces over every slot", everySlot,
       {{"m", "mp_m_pack", 1118, ""}, {"m", "mp_m_pack_2", 82, size}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exportBuild b = buildExport("Pack", "", "", idsOf(c.items), c.items, nullptr);
    ASSERT_EQ(b.err, "");
    std::vector<std::string> got, want;
    for (const PlanCollection& pc : b.plan->collections)
      got.push_back(pc.gender + " " + pc.dlc + " " + std::to_string(pc.drawables) + " " + pc.reason);
    for (const Want& w : c.want) want.push_back(w.gender + " " + w.dlc + " " + std::to_string(w.drawables) + " " + w.reason);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(b.plan->split());
    expectCollectionsWithinLimits(b);
    // The dry run reports the same split.
    exportBuild dry = buildExport("Pack", "", "", idsOf(c.items), c.items, nullptr, true);
    ASSERT_EQ(dry.err, "");
    EXPECT_EQ(encodeJSON(planJSON(*dry.plan)), encodeJSON(planJSON(*b.plan)));
  }
}

// 1,300 drawables of one gender over several slots, with one to three
// textures: every collection within the limits and every piece exactly once.
TEST(Collections, ThirteenHundredDrawablesOverSeveralSlots) {
  std::vector<ItemPtr> items;
  const char* slots[] = {"jbib", "lowr", "feet", "uppr", "accs"};
  for (int i = 0; i < 1300; ++i) {
    pieceSpec s{.id = "d" + std::to_string(i), .slot = slots[i % 5], .num = i / 5};
    s.tex.clear();
    for (int t = 0; t <= i % 3; ++t) s.tex.push_back({std::string(1, char('a' + t)), t == 2 ? "whi" : "uni"});
    items.push_back(piece(s));
  }
  exportBuild b = buildExport("gross", "", "", idsOf(items), items, nullptr);
  ASSERT_EQ(b.err, "");
  EXPECT_GT(b.plan->collections.size(), 2u);
  expectCollectionsWithinLimits(b);
  ASSERT_EQ(b.plan->rows.size(), 1300u);
  std::map<std::string, int> seen;
  for (const PlanRow& r : b.plan->rows) seen[r.from + "|" + r.slot]++;
  EXPECT_EQ(seen.size(), 1300u);
  for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name;
  // Every stream file exactly once, each from its own source.
  std::map<std::string, int> paths, sources;
  for (const expFile& f : b.files) {
    paths[f.path]++;
    if (!f.src.empty()) sources[f.src]++;
  }
  for (const auto& [p, n] : paths) EXPECT_EQ(n, 1) << p;
  for (const auto& [p, n] : sources) EXPECT_EQ(n, 1) << p;
  size_t textures = 0;
  for (const ItemPtr& it : items) textures += it->tex.size() + 1;
  EXPECT_EQ(sources.size(), textures);
}

// The names the game keys by stay apart between collections, every
// collection's files sit in its own stream folder numbered from 0, and the
// manifest and the alternate variations list every collection.
TEST(Collections, NamesFilesAndMetaOfASplitResource) {
  std::vector<ItemPtr> items;
  items.push_back(piece({.id = "u", .slot = "uppr", .num = 1}));
  for (int i = 0; i < 200; ++i)
    items.push_back(piece({.id = "t" + std::to_string(i), .num = i, .tex = {{"a", "uni"}, {"b", "uni"}},
                           .alts = i == 150 ? std::vector<std::string>{"jbib_150_u_1.ydd"} : std::vector<std::string>{}}));
  items.push_back(piece({.id = "f", .gender = "f", .num = 4}));
  exportBuild b = buildExport("Pack", "", "", idsOf(items), items, nullptr);
  ASSERT_EQ(b.err, "");
  // 127 tops with two textures fill a component's 255 textures but one.
  std::vector<std::string> cols;
  for (const PlanCollection& c : b.plan->collections) cols.push_back(c.dlc + ":" + std::to_string(c.drawables));
  EXPECT_EQ(cols, (std::vector<std::string>{"mp_m_pack:128", "mp_m_pack_2:73", "mp_f_pack:1"}));

  const std::string F1 = "mp_m_freemode_01_mp_m_pack", F2 = "mp_m_freemode_01_mp_m_pack_2";
  const std::string FF = "mp_f_freemode_01_mp_f_pack";
  // File order: each collection's stream files, .ymt and shop meta in turn.
  const std::vector<std::string>& files = b.plan->files;
  auto pos = [&](const std::string& p) {
    auto it = std::find(files.begin(), files.end(), p);
    EXPECT_NE(it, files.end()) << p;
    return it - files.begin();
  };
  EXPECT_EQ(files.front(), "fxmanifest.lua");
  EXPECT_LT(pos(F1 + "_shop.meta"), pos("stream/" + F2 + "/" + F2 + "^jbib_000_u.ydd"));
  EXPECT_LT(pos("stream/" + F2 + ".ymt"), pos(F2 + "_shop.meta"));
  EXPECT_LT(pos(F2 + "_shop.meta"), pos("stream/" + FF + "/" + FF + "^jbib_000_u.ydd"));
  EXPECT_EQ(files.back(), "pedalternatevariations.meta");
  // The second collection numbers from 0; jbib_150 is its 24th top and keeps its alternate.
  EXPECT_EQ(fileAt(b, "stream/" + F2 + "/" + F2 + "^jbib_000_u.ydd")->src, "/lib/t127/jbib_127_u.ydd");
  EXPECT_EQ(fileAt(b, "stream/" + F2 + "/" + F2 + "^jbib_023_u_1.ydd")->src, "/lib/t150/jbib_150_u_1.ydd");
  EXPECT_EQ(fileAt(b, "stream/" + F2 + "/" + F2 + "^jbib_diff_072_b_uni.ytd")->src, "/lib/t199/jbib_diff_199_b_uni.ytd");

  // Shop meta: the collection's names, and item names unique over the resource.
  const std::string& shop2 = fileAt(b, F2 + "_shop.meta")->data;
  EXPECT_NE(shop2.find("\t<dlcName>mp_m_pack_2</dlcName>\r\n\t<fullDlcName>" + F2 + "</fullDlcName>\r\n"),
            std::string::npos);
  EXPECT_NE(shop2.find("<uniqueNameHash>CLO_PACK_2_TOP_0_0_M</uniqueNameHash>"), std::string::npos);
  std::set<std::string> names;
  size_t entries = 0;
  for (const std::string& shop : {F1, F2, FF}) {
    for (const std::string& n : allOf(fileAt(b, shop + "_shop.meta")->data, "<uniqueNameHash>([A-Z0-9_]+)</uniqueNameHash>")) {
      names.insert(n);
      ++entries;
    }
  }
  EXPECT_EQ(entries, 202u);
  EXPECT_EQ(names.size(), entries);

  // The manifest loads every shop meta.
  const std::string& man = fileAt(b, "fxmanifest.lua")->data;
  for (const std::string& shop : {F1, F2, FF}) {
    EXPECT_NE(man.find("  '" + shop + "_shop.meta'"), std::string::npos) << shop;
    EXPECT_NE(man.find("data_file 'SHOP_PED_APPAREL_META_FILE' '" + shop + "_shop.meta'\n"), std::string::npos) << shop;
  }
  // Each hand switch of the male figure names the tops of both collections:
  // 127 of the first, then 73 of the second, each numbered from 0.
  const std::string& alt = fileAt(b, "pedalternatevariations.meta")->data;
  const std::string male = alt.substr(0, alt.find("<name>mp_f_freemode_01</name>"));
  const std::vector<std::string> dlcs = allOf(male, "<dlcNameHash>(mp_m_pack(?:_2)?)</dlcNameHash>");
  const std::vector<std::string> idx = allOf(male, "<component value=\"11\" />\r\n {28}<index value=\"(\\d+)\" />");
  ASSERT_EQ(dlcs.size(), 16u * 200);
  ASSERT_EQ(idx.size(), dlcs.size());
  for (size_t k = 0; k < 200; ++k) {
    EXPECT_EQ(dlcs[k], k < 127 ? "mp_m_pack" : "mp_m_pack_2");
    EXPECT_EQ(idx[k], std::to_string(k < 127 ? k : k - 127));
  }
  EXPECT_EQ(std::count(alt.begin(), alt.end(), '\n'), std::count(alt.begin(), alt.end(), '\r'));

  // The plan tells the dialog where and why it split.
  const Json j = Json::parse(encodeJSON(planJSON(*b.plan)));
  EXPECT_EQ(j["collections"][1], (Json{{"gender", "m"}, {"dlc", "mp_m_pack_2"}, {"drawables", 73},
                                        {"reason", "mehr als 255 Texturen beim Typ jbib"}}));
  EXPECT_FALSE(j["collections"][0].contains("reason"));
}

// A piece with more variants than the game knows is refused by name, also
// when the resource is split.
TEST(Collections, TwentySevenVariantsAreRefusedByName) {
  std::vector<ItemPtr> items;
  for (int i = 0; i < 130; ++i) items.push_back(piece({.id = "t" + std::to_string(i), .num = i}));
  pieceSpec many{.id = "v", .num = 500};
  many.tex.clear();
  for (char c = 'a'; c <= 'z'; ++c) many.tex.push_back({std::string(1, c), "uni"});
  many.tex.push_back({"c", "whi"});
  items.push_back(piece(many));
  for (bool dry : {false, true}) {
    exportBuild b = buildExport("pack", "", "", idsOf(items), items, nullptr, dry);
    EXPECT_EQ(b.err, "jbib_500_u: mehr als 26 Texturvarianten.");
    ASSERT_TRUE(b.plan.has_value());
    EXPECT_EQ(b.plan->rows.size(), 130u);
  }
}

}  // namespace
}  // namespace vesk
