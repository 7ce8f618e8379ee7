// Planner tests with hand-built items: names, selection and its failures,
// numbering, stream names, shop order and the exact generated texts.
#include "export/export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "formats/rage.h"

namespace vesk {
namespace {

// One texture file of a test item. Both values go into the TexFile unchecked, so a test can hand
// the planner an unknown race such as "xyz" or a letter such as "zz".
struct texSpec {
  std::string letter;
  std::string race;
};

// The defaults describe an exportable male top, so a test names just the fields it cares about.
// Designated initializers must follow the declaration order here, so moving a field breaks
// callers. The name and num are independent: makeItem does not derive one from the other, and a
// test that depends on numbering has to set num itself.
struct itemSpec {
  std::string id;
  std::string name;
  // The tests use "m", "f", "b" for a piece that goes into both genders, and "u" for one whose
  // gender was not recognised.
  std::string gender = "m";
  std::string slot = "jbib";
  int num = 0;
  std::string skin = "u";
  std::vector<texSpec> tex{{"a", "uni"}};
  std::vector<std::string> alts{};  // file names
  bool prop = false;
  // Leaves the item's ydd unset. The planner then gives the same warning as for an item with a
  // scan error.
  bool noYdd = false;
  // A non-empty text makes the planner skip the item even though its ydd is set.
  std::string err{};
};

// An item as the scanner would publish it; files live under /lib/<id>/ and
// are never read by the planner.
ItemPtr makeItem(const itemSpec& s) {
  auto it = std::make_shared<Item>();
  it->id = s.id;
  it->key = "abcdef:" + s.id;
  it->name = s.name;
  it->gender = s.gender;
  it->slot = s.slot;
  it->skin = s.skin;
  it->num = s.num;
  it->prop = s.prop;
  it->err = s.err;
  // The directory comes from the id, so a source path in a build tells which item the file was
  // taken from, even when two items have equal file names.
  const std::string dir = "/lib/" + s.id + "/";
  // The sizes of 100 bytes here and 50 for alternates stay far below the 16 MiB limit, so ordinary
  // items cause no size warning. A test that wants one has to raise the size afterwards.
  if (!s.noYdd) it->ydd = FileRef{dir + s.name + ".ydd", s.name + ".ydd", 100, ""};
  for (const std::string& a : s.alts) it->alts.push_back(FileRef{dir + a, a, 50, ""});
  // The running number keeps file names distinct when two textures have the same letter and race,
  // which lets a warning or a source path name the exact file. The second texture of an item with
  // num 40 becomes jbib_diff_40_b_uni#1.ytd; num is not padded here, unlike in the exported names.
  int n = 0;
  for (const texSpec& t : s.tex) {
    TexFile f;
    f.name = s.slot + "_diff_" + std::to_string(s.num) + "_" + t.letter + "_" + t.race + "#" + std::to_string(n++) +
             ".ytd";
    f.path = dir + f.name;
    f.letter = t.letter;
    f.race = t.race;
    it->tex.push_back(f);
  }
  return it;
}

// Keeps list order and repeats, so the request order equals the item order. Tests that need
// another order, a repeated id or an unknown one write the ids out by hand.
std::vector<std::string> idsOf(const std::vector<ItemPtr>& items) {
  std::vector<std::string> ids;
  for (const ItemPtr& it : items) ids.push_back(it->id);
  return ids;
}

// Compares the whole path, including the stream folder. The pointer refers into b.files, so it is
// valid only while the build lives and its list is unchanged. It is null when no file has that
// path, which some tests check on purpose.
const expFile* fileAt(const exportBuild& b, const std::string& path) {
  for (const expFile& f : b.files)
    if (f.path == path) return &f;
  return nullptr;
}

// Component-info records of a .ymt read back through the container reader:
// the data-block table follows the 5264-byte fixed block, 16 bytes per block
// (hash, size, pointer); block 5 holds 48-byte records with the component
// number at byte 44 and the local index at byte 45.
std::vector<std::pair<int, int>> componentInfos(const std::string& ymt) {
  Resource r;
  // The span is a view of the string's bytes, not a copy, so ymt has to stay alive while it is
  // parsed.
  std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(ymt.data()), ymt.size());
  EXPECT_EQ(parseResourceBytes(b, false, r), "");
  std::vector<std::pair<int, int>> out;
  // The reads run inside safe, which hands back an error text, empty on success. A damaged table
  // therefore shows up as a failed expectation with that text.
  std::string err = safe([&] {
    // Blocks count from 1 while the table is indexed from 0, so block 5 is entry 4, at 5264 + 64 =
    // 5328 bytes from the base.
    const uint64_t entry = kSysBase + 5264 + 4 * 16;
    const uint32_t size = r.u32(entry + 4);
    // The stored pointer is already an address in the reader's address space, so kSysBase is not
    // added again.
    const uint64_t at = r.u64(entry + 8);
    // The block size is in bytes; dividing by 48 gives the record count, so three drawables take
    // 144 bytes. The pairs come out in record order, which the callers compare.
    for (uint32_t k = 0; k < size / 48; ++k) out.push_back({r.u8(at + k * 48 + 44), r.u8(at + k * 48 + 45)});
  });
  EXPECT_EQ(err, "");
  return out;
}

// The order of steps decides most rows: characters are lowered, replaced or dropped, then '_' is
// trimmed at both ends, then the prefixes are tested. For "mp_m_freemode_01_mp_m_" the trim
// removes the last '_', so the long prefix no longer matches; the shorter "mp_m_" does, leaving
// "freemode_01_mp_m". Inner runs of '_' are kept: the two spaces in "__a  b__" give "a__b".
TEST(CleanName, Table) {
  // {wished name, resource name}
  const std::pair<const char*, const char*> cases[] = {
      {"  Mein Paket! ", "mein_paket"},
      {" mp_m_freemode_01_mp_m_winter ", "winter"},
      {"mp_f_freemode_01_mp_f_Sommer", "sommer"},
      {"MP_M_Heist", "heist"},
      {"mp_m_mp_f_x", "x"},          // each prefix tested once, in order
      {"mp_f_mp_m_x", "mp_m_x"},     // "mp_m_" is tested before "mp_f_" strips
      {"__a  b__", "a__b"},
      {"Größe 2", "gre_2"},          // letters outside a-z are dropped
      {"mp_m_", "mp_m"},             // '_' is trimmed before the prefixes are tested
      {"mp_m__", "mp_m"},
      {"mp_m_freemode_01_mp_m_", "freemode_01_mp_m"},
      {"!!!", ""},
      {"  ", ""},
      {"ÄÖÜ", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(cleanName(in), want);
  }
}

// None of the three names has anything left after cleaning: the '!' characters are dropped and the
// underscores trimmed. This is the failure that comes back with no plan at all, so callers have to
// test plan before using it; the later failures in these tests do carry one.
TEST(BuildExport, EmptyNameFailsWithoutPlan) {
  std::vector<ItemPtr> items = {makeItem({.id = "1", .name = "jbib_000_u"})};
  for (const char* name : {"", "  !! ", "___"}) {
    SCOPED_TRACE(name);
    exportBuild b = buildExport(name, "", "", {"1"}, items, nullptr);
    EXPECT_EQ(b.err, "Bitte einen Paketnamen angeben (Buchstaben, Zahlen, Unterstrich).");
    EXPECT_FALSE(b.plan.has_value());
    EXPECT_TRUE(b.files.empty());
  }
}

// One item per reason for skipping, requested in an order unlike the list's. The repeated "p"
// warns once and the unknown "zzz" gives no warning. Items p and x get the prop warning rather
// than one about their slot, and the quote inside the slot of s comes out escaped in the text.
TEST(BuildExport, SkippedItemsWarnInRequestOrderAndNothingLeftFails) {
  std::vector<ItemPtr> items = {
      makeItem({.id = "p", .name = "p_head_000", .slot = "p_head", .prop = true}),
      makeItem({.id = "n", .name = "jbib_001_u", .noYdd = true}),
      makeItem({.id = "e", .name = "jbib_002_u", .err = "kaputt"}),
      makeItem({.id = "t", .name = "jbib_003_u", .tex = {}}),
      makeItem({.id = "s", .name = "bla_000_u", .slot = "bla\"x"}),
      makeItem({.id = "g", .name = "jbib_004_u", .gender = "u"}),
      makeItem({.id = "x", .name = "jbib_005_u", .gender = "b", .slot = "p_eyes", .prop = true}),
  };
  // IDs out of order, one twice, one unknown.
  exportBuild b = buildExport("paket", "", "", {"g", "s", "t", "e", "n", "p", "p", "zzz", "x"}, items, nullptr);
  EXPECT_EQ(b.err, "Keine exportierbaren Einträge ausgewählt.");
  ASSERT_TRUE(b.plan.has_value());
  EXPECT_EQ(b.plan->resource, "paket");
  EXPECT_TRUE(b.plan->rows.empty());
  // With nothing to export the plan lists no files, not even the manifest. A failure during
  // planning differs: there the list is already begun.
  EXPECT_TRUE(b.plan->files.empty());
  const std::vector<std::string> want = {
      "jbib_004_u: Geschlecht nicht erkannt (Ordner oder Dateiname muss mp_m_ oder mp_f_ enthalten), übersprungen.",
      "bla_000_u: unbekannter Typ \"bla\\\"x\", übersprungen.",
      "jbib_003_u: keine Textur (.ytd), übersprungen.",
      "jbib_002_u: keine lesbare .ydd, übersprungen.",
      "jbib_001_u: keine lesbare .ydd, übersprungen.",
      "p_head_000: Props (Hüte, Brillen usw.) werden noch nicht exportiert.",
      "jbib_005_u: Props (Hüte, Brillen usw.) werden noch nicht exportiert.",
  };
  EXPECT_EQ(b.plan->warn, want);
  EXPECT_TRUE(b.files.empty());
}

// A drawable may have at most 26 variants. The error names the piece, and the plan returned with
// it keeps the rows that were finished before the failing one.
TEST(BuildExport, PlanningFailuresCarryThePlanSoFar) {
  // 27 different letters on one drawable.
  std::vector<texSpec> many;
  // The loop fills the 26 letters a to z; "zz" is then the 27th different letter.
  for (char c = 'a'; c <= 'z'; ++c) many.push_back({std::string(1, c), "uni"});
  many.push_back({"zz", "uni"});
  // 26 letters and a second race under "a": 27 variants.
  std::vector<texSpec> races = many;
  // Replacing the last entry leaves 26 different letters, but the second race under "a" makes 26 +
  // 1 = 27 variants. The limit therefore counts letter and race pairs, not letters alone.
  races.back() = {"a", "whi"};

  struct Case {
    const char* what;
    std::vector<ItemPtr> items;
    std::string err;
    // Torsos are numbered before tops, so in the first case the torso's row exists when the top
    // fails, giving 1. In the second case the sole item fails, giving 0.
    size_t rows;  // rows planned before the failure
  };
  const Case cases[] = {
      {"letters",
       {makeItem({.id = "1", .name = "uppr_000_u", .slot = "uppr"}),
        makeItem({.id = "2", .name = "jbib_000_u", .tex = many})},
       "jbib_000_u: mehr als 26 Texturvarianten.", 1},
      {"second race",
       {makeItem({.id = "1", .name = "jbib_000_u", .tex = races})},
       "jbib_000_u: mehr als 26 Texturvarianten.", 0},
  };
  for (const Case& c : cases) {
    for (bool planOnly : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (planOnly ? " (plan only)" : ""));
      exportBuild b = buildExport("p", "", "", idsOf(c.items), c.items, nullptr, planOnly);
      EXPECT_EQ(b.err, c.err);
      ASSERT_TRUE(b.plan.has_value());
      EXPECT_EQ(b.plan->rows.size(), c.rows);
      EXPECT_FALSE(b.plan->files.empty());
      // A failed build hands out no files even though its plan lists some, so a caller cannot
      // write half a resource from it.
      EXPECT_TRUE(b.files.empty());
    }
  }
}

// The dry run plans without building the generated files; what it reports
// must be what the real run plans: rows, files, warnings.
TEST(BuildExport, PlanOnlyGivesTheSamePlan) {
  // The selection mixes accepted and skipped pieces: letters to pack, an alternate, a piece for
  // both genders, a duplicate texture, a prop, an unknown gender and a piece without textures.
  // That way the two runs are compared on warnings as well as on rows.
  std::vector<ItemPtr> items = {
      makeItem({.id = "1", .name = "jbib_040_u", .num = 40, .tex = {{"a", "uni"}, {"c", "whi"}}, .alts = {"jbib_040_u_1.ydd"}}),
      makeItem({.id = "2", .name = "jbib_007_r", .gender = "b", .num = 7, .skin = "r", .tex = {{"a", "uni"}, {"a", "uni"}}}),
      makeItem({.id = "3", .name = "uppr_001_u", .gender = "f", .slot = "uppr", .num = 1}),
      makeItem({.id = "4", .name = "p_head_000", .prop = true}),
      makeItem({.id = "5", .name = "ohne", .gender = "u"}),
      makeItem({.id = "6", .name = "feet_003_u", .slot = "feet", .num = 3, .tex = {}}),
  };
  exportBuild full = buildExport("Winter", "Ich", "2.0", idsOf(items), items, nullptr, false);
  exportBuild dry = buildExport("Winter", "Ich", "2.0", idsOf(items), items, nullptr, true);
  ASSERT_EQ(full.err, "");
  ASSERT_EQ(dry.err, "");
  ASSERT_TRUE(full.plan && dry.plan);
  // Comparing the encoded JSON covers every member planJSON writes in one check, including the
  // byte count, and shows exactly what the dialog would receive.
  EXPECT_EQ(encodeJSON(planJSON(*dry.plan)), encodeJSON(planJSON(*full.plan)));
  // Makes sure the comparison above covered real warnings and not two empty lists.
  EXPECT_FALSE(dry.plan->warn.empty());
  // Has to stop the test on a mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(dry.files.size(), full.files.size());
  for (size_t i = 0; i < dry.files.size(); ++i) {
    SCOPED_TRACE(full.files[i].path);
    EXPECT_EQ(dry.files[i].path, full.files[i].path);
    EXPECT_EQ(dry.files[i].src, full.files[i].src);
    // Generated files have bytes only when built for a real run.
    if (full.files[i].src.empty()) {
      EXPECT_FALSE(full.files[i].data.empty());
      EXPECT_TRUE(dry.files[i].data.empty());
    }
  }
}

// Pieces are ordered by component, then by their old number, and renumbered from 0 within the
// slot. The items are listed against that order: the torso comes last but is planned first, and
// jbib 7 becomes 000 ahead of jbib 40, which becomes 001. The skin letter stays, so 7 remains an
// "r" piece.
TEST(BuildExport, NumberingFilesRowsAndShopOrder) {
  std::vector<ItemPtr> items = {
      makeItem({.id = "j40", .name = "jbib_040_u", .num = 40, .tex = {{"a", "uni"}, {"b", "uni"}}}),
      makeItem({.id = "j7", .name = "jbib_007_r", .num = 7, .skin = "r",
                .alts = {"jbib_007_r_1.ydd", "jbib_007_r_2.ydd", "jbib_007_r_0.ydd", "kaputt.ydd"}}),
      makeItem({.id = "u", .name = "uppr_003_u", .slot = "uppr", .num = 3}),
  };
  exportBuild b = buildExport("Winter", "", "", idsOf(items), items, nullptr);
  ASSERT_EQ(b.err, "");
  ASSERT_TRUE(b.plan.has_value());
  const std::string F = "mp_m_freemode_01_mp_m_winter";
  const std::string P = "stream/" + F + "/";
  // Each drawable is followed by its alternates, then its textures. The alternates keep their
  // counters 1 and 2; jbib_007_r_0.ydd and kaputt.ydd have no usable counter and do not appear.
  const std::vector<std::string> want = {
      "fxmanifest.lua",
      P + F + "^uppr_000_u.ydd",
      P + F + "^uppr_diff_000_a_uni.ytd",
      P + F + "^jbib_000_r.ydd",
      P + F + "^jbib_000_r_1.ydd",
      P + F + "^jbib_000_r_2.ydd",
      P + F + "^jbib_diff_000_a_uni.ytd",
      P + F + "^jbib_001_u.ydd",
      P + F + "^jbib_diff_001_a_uni.ytd",
      P + F + "^jbib_diff_001_b_uni.ytd",
      "stream/" + F + ".ymt",
      F + "_shop.meta",
      "pedalternatevariations.meta",
  };
  EXPECT_EQ(b.plan->files, want);
  // The plan's file list and the built files must agree entry by entry, since the index checks
  // below rely on the positions in want.
  ASSERT_EQ(b.files.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(b.files[i].path, want[i]);

  // Sources: library files keep their paths, generated files carry bytes.
  EXPECT_EQ(b.files[3].src, "/lib/j7/jbib_007_r.ydd");
  EXPECT_EQ(b.files[4].src, "/lib/j7/jbib_007_r_1.ydd");
  // The "#1" shows that this is the second texture of j40, still paired with letter b after
  // renumbering.
  EXPECT_EQ(b.files[9].src, "/lib/j40/jbib_diff_40_b_uni#1.ytd");
  // Positions 0, 10, 11 and 12 are the manifest, the .ymt, the shop meta and the alternate
  // variations. An empty src marks a generated file, whose content is in data.
  for (size_t i : {size_t(0), size_t(10), size_t(11), size_t(12)}) {
    EXPECT_EQ(b.files[i].src, "");
    EXPECT_FALSE(b.files[i].data.empty());
  }

  // Rows: numbering order, uppr (component 3) before the tops.
  ASSERT_EQ(b.plan->rows.size(), 3u);
  const PlanRow& r0 = b.plan->rows[0];
  // Joins slot, new index and old name, so one comparison checks three fields of the row.
  EXPECT_EQ(r0.slot + std::to_string(r0.index) + r0.from, "uppr0uppr_003_u");
  EXPECT_EQ(b.plan->rows[1].from, "jbib_007_r");
  EXPECT_EQ(b.plan->rows[1].index, 0);
  EXPECT_EQ(b.plan->rows[1].ydd, F + "^jbib_000_r.ydd");
  EXPECT_EQ(b.plan->rows[2].from, "jbib_040_u");
  EXPECT_EQ(b.plan->rows[2].index, 1);
  EXPECT_EQ(b.plan->rows[2].tex,
            (std::vector<std::string>{F + "^jbib_diff_001_a_uni.ytd", F + "^jbib_diff_001_b_uni.ytd"}));
  for (const PlanRow& r : b.plan->rows) EXPECT_EQ(r.gender, "m");

  // Shop meta and component infos: "TOP" sorts before "TORSO".
  const expFile* shop = fileAt(b, F + "_shop.meta");
  ASSERT_NE(shop, nullptr);
  // Reads the label and new name from the comment the shop meta writes before each entry; the
  // order of these comments is the order of the entries.
  std::regex comment("<!-- ([A-Z]+): ([a-z]+_\\d{3}_[ur]) -->");
  std::vector<std::string> order;
  for (std::sregex_iterator m(shop->data.begin(), shop->data.end(), comment), e; m != e; ++m)
    order.push_back((*m)[1].str() + " " + (*m)[2].str());
  // The labels are compared as text: "TOP" and "TORSO" first differ at the third letter, and P
  // comes before R. Shop order is thus not numbering order, where the torso is first.
  EXPECT_EQ(order, (std::vector<std::string>{"TOP jbib_000_r", "TOP jbib_001_u", "TORSO uppr_000_u"}));
  const expFile* ymt = fileAt(b, "stream/" + F + ".ymt");
  ASSERT_NE(ymt, nullptr);
  // The component infos must follow the shop order, not the row order: both tops (component 11)
  // come first, then the torso (component 3).
  EXPECT_EQ(componentInfos(ymt->data), (std::vector<std::pair<int, int>>{{11, 0}, {11, 1}, {3, 0}}));
  // The name kept with the .ymt is the collection's short name, without the mp_m_freemode_01_ in
  // the file name. verifyYMT below checks the bytes against this same name.
  EXPECT_EQ(ymt->ymtName, "mp_m_winter");
  std::span<const uint8_t> yb(reinterpret_cast<const uint8_t*>(ymt->data.data()), ymt->data.size());
  EXPECT_EQ(verifyYMT(yb, "mp_m_winter"), "");
}

// A "b" piece is planned once per gender, with an index of its own in each. Here it is top 0 for
// the male figure but top 1 for the female one, because the female top with number 1 sorts before
// number 5.
TEST(BuildExport, BothGendersNumberedIndependently) {
  std::vector<ItemPtr> items = {
      makeItem({.id = "b", .name = "jbib_005_u", .gender = "b", .num = 5}),
      makeItem({.id = "f", .name = "jbib_001_u", .gender = "f", .num = 1}),
      makeItem({.id = "m", .name = "lowr_000_u", .gender = "m", .slot = "lowr"}),
  };
  exportBuild b = buildExport("duo", "", "", idsOf(items), items, nullptr);
  ASSERT_EQ(b.err, "");
  std::vector<std::string> rows;
  for (const PlanRow& r : b.plan->rows) rows.push_back(r.gender + " " + r.slot + " " + std::to_string(r.index) + " " + r.from);
  EXPECT_EQ(rows, (std::vector<std::string>{"m lowr 0 lowr_000_u", "m jbib 0 jbib_005_u", "f jbib 0 jbib_001_u",
                                            "f jbib 1 jbib_005_u"}));
  // Each gender's files follow its drawables: .ymt, then shop meta.
  const auto& files = b.plan->files;
  auto pos = [&](const std::string& p) { return std::find(files.begin(), files.end(), p) - files.begin(); };
  EXPECT_LT(pos("stream/mp_m_freemode_01_mp_m_duo.ymt"), pos("mp_m_freemode_01_mp_m_duo_shop.meta"));
  EXPECT_LT(pos("mp_m_freemode_01_mp_m_duo_shop.meta"), pos("stream/mp_f_freemode_01_mp_f_duo/mp_f_freemode_01_mp_f_duo^jbib_000_u.ydd"));
  EXPECT_LT(pos("stream/mp_f_freemode_01_mp_f_duo.ymt"), pos("mp_f_freemode_01_mp_f_duo_shop.meta"));
  EXPECT_EQ(files.back(), "pedalternatevariations.meta");
  // The manifest, 2 files for the male lowr, 2 for the male top, 4 for the two female tops, a .ymt
  // and a shop meta for each gender, and the alternate variations: 14 in all.
  EXPECT_EQ(files.size(), 1u + 2 + 2 + 2 + 2 + 2 + 2 + 1);
}

// The different letters of a piece are sorted and renamed from a without gaps; files that shared a
// letter still share it afterwards. In the last case a stays a and c becomes b, so c_uni and c_whi
// turn into b_uni and b_whi. An unknown race is treated as uni.
TEST(BuildExport, TextureLettersPackedRacesKeptDuplicatesWarned) {
  // {letter, race} of the item's files -> expected new names (letter_race), warnings
  struct Case {
    const char* what;
    std::vector<texSpec> tex;
    std::vector<std::string> names;
    size_t warnings;
  };
  const Case cases[] = {
      {"gaps packed", {{"a", "uni"}, {"c", "uni"}, {"d", "uni"}}, {"a_uni", "b_uni", "c_uni"}, 0},
      {"races share a letter", {{"a", "whi"}, {"a", "uni"}}, {"a_uni", "a_whi"}, 0},
      {"unknown race becomes uni", {{"b", "xyz"}}, {"a_uni"}, 0},
      {"unknown race clashes with uni", {{"a", "xyz"}, {"a", "uni"}}, {"a_uni"}, 1},
      {"unsorted input", {{"c", "uni"}, {"a", "bla"}, {"c", "whi"}}, {"a_bla", "b_uni", "b_whi"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ItemPtr> items = {makeItem({.id = "1", .name = "jbib_000_u", .tex = c.tex})};
    exportBuild b = buildExport("t", "", "", {"1"}, items, nullptr);
    ASSERT_EQ(b.err, "");
    std::vector<std::string> got;
    for (const std::string& n : b.plan->rows[0].tex) {
      // The pattern accepts just drawable 000 with one letter and a three-letter race, so a
      // wrongly numbered name stops the test instead of giving a wrong entry.
      std::smatch m;
      ASSERT_TRUE(std::regex_search(n, m, std::regex("_diff_000_([a-z]_[a-z]{3})\\.ytd$"))) << n;
      got.push_back(m[1]);
    }
    EXPECT_EQ(got, c.names);
    ASSERT_EQ(b.plan->warn.size(), c.warnings);
    if (c.warnings) {
      // When an unknown race turned into uni meets a real uni, the real one wins even though the
      // other file came first in the input. The warning names the old file, number 0.
      EXPECT_EQ(b.plan->warn[0], "jbib_000_u: doppelte Textur jbib_diff_0_a_xyz#0.ytd, übersprungen.");
    }
  }
}

TEST(BuildExport, SkinAndMaskAndAlternates) {
  std::vector<ItemPtr> items = {
      makeItem({.id = "r", .name = "jbib_000_r", .skin = "r"}),
      makeItem({.id = "e", .name = "jbib_001", .num = 1, .skin = "",
                .alts = {"jbib_001_r_1.ydd", "jbib_001_u_1.ydd", "jbib_001_u_3.ydd", "JBIB_001_U_3.ydd"}}),
  };
  exportBuild b = buildExport("s", "", "", idsOf(items), items, nullptr);
  ASSERT_EQ(b.err, "");
  const std::string P = "stream/mp_m_freemode_01_mp_m_s/mp_m_freemode_01_mp_m_s^";
  EXPECT_NE(fileAt(b, P + "jbib_000_r.ydd"), nullptr);
  EXPECT_NE(fileAt(b, P + "jbib_001_u.ydd"), nullptr);
  const expFile* alt1 = fileAt(b, P + "jbib_001_u_1.ydd");
  ASSERT_NE(alt1, nullptr);
  EXPECT_EQ(alt1->src, "/lib/e/jbib_001_u_1.ydd");  // not the other skin's counter-1 file before it
  const expFile* alt3 = fileAt(b, P + "jbib_001_u_3.ydd");
  ASSERT_NE(alt3, nullptr);
  EXPECT_EQ(alt3->src, "/lib/e/jbib_001_u_3.ydd");
  EXPECT_EQ(b.plan->warn,
            (std::vector<std::string>{
                "jbib_001: Alternativmodell jbib_001_r_1.ydd gehört zu einer anderen Variante, übersprungen.",
                "jbib_001: doppeltes Modell JBIB_001_U_3.ydd, übersprungen."}));

  // Masks: drawable records of the .ymt (48 bytes each, block 3, mask in the first byte).
  const expFile* ymt = fileAt(b, "stream/mp_m_freemode_01_mp_m_s.ymt");
  ASSERT_NE(ymt, nullptr);
  Resource r;
  std::span<const uint8_t> yb(reinterpret_cast<const uint8_t*>(ymt->data.data()), ymt->data.size());
  ASSERT_EQ(parseResourceBytes(yb, false, r), "");
  std::vector<int> masks;
  EXPECT_EQ(safe([&] {
              // Block 3 is entry 2 of the table, at 5264 + 32 bytes from the base; the size is at
              // byte 4 of the entry and the pointer at byte 8.
              const uint64_t entry = kSysBase + 5264 + 2 * 16;
              const uint64_t at = r.u64(entry + 8);
              for (uint32_t k = 0; k < r.u32(entry + 4) / 48; ++k) masks.push_back(r.u8(at + k * 48));
            }),
            "");
  // The first record belongs to jbib_000_r with skin "r", the second to jbib_001, whose empty skin
  // counts as "u".
  EXPECT_EQ(masks, (std::vector<int>{17, 1}));
}

// The override has to run before the gender check, because this item's own gender "u" would get it
// skipped. File names and rows then use the gender, slot and skin it returns.
TEST(BuildExport, OverrideDecidesGenderSlotAndSkin) {
  std::vector<ItemPtr> items = {makeItem({.id = "1", .name = "accs_000_u", .gender = "u", .slot = "accs"})};
  int calls = 0;
  OverrideFn ovr = [&](const ItemPtr& it) {
    ++calls;
    // Items are shared and published as read-only, so an override changes a copy and returns that.
    auto copy = std::make_shared<Item>(*it);
    copy->gender = "f";
    copy->slot = "task";
    copy->skin = "r";
    return ItemPtr(copy);
  };
  exportBuild b = buildExport("o", "", "", {"1", "1"}, items, ovr);
  ASSERT_EQ(b.err, "");
  // The id is requested twice; repeats are dropped before the override is called.
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(b.plan->rows.size(), 1u);
  EXPECT_EQ(b.plan->rows[0].gender, "f");
  EXPECT_EQ(b.plan->rows[0].ydd, "mp_f_freemode_01_mp_f_o^task_000_r.ydd");
  EXPECT_EQ(items[0]->gender, "u");  // the published item is untouched
}

TEST(BuildExport, FirstItemOfAnIDWins) {
  // Two published items may share an ID (the same folder scanned under two
  // roots); the first in list order is the one exported.
  std::vector<ItemPtr> items = {
      makeItem({.id = "1", .name = "lowr_000_u", .gender = "f", .slot = "lowr"}),
      makeItem({.id = "1", .name = "jbib_000_u", .gender = "m"}),
  };
  exportBuild b = buildExport("x", "", "", {"1"}, items, nullptr);
  ASSERT_EQ(b.err, "");
  ASSERT_EQ(b.plan->rows.size(), 1u);
  // Both items could be exported on their own, so the list order alone decides; the second is
  // neither added nor merged.
  EXPECT_EQ(b.plan->rows[0].from, "lowr_000_u");
}

// ---- generated texts ----

// Stream files above 16 MiB are named with their size, in file order, and
// listed for the dialog; 16 MiB itself is fine. The sizes are the scan's.
TEST(BuildExport, OversizedStreamFilesNamedWithTheirSize) {
  // Casting const away is allowed here because makeItem creates the object non-const. The sizes
  // have to be changed before the item goes to the planner.
  auto big = std::const_pointer_cast<Item>(
      makeItem({.id = "b", .name = "jbib_003_u", .num = 3, .tex = {{"a", "uni"}, {"b", "uni"}}, .alts = {"jbib_003_u_1.ydd"}}));
  // Exactly at the limit, so this file must not show up: the check is for larger than 16 MiB, not
  // for equal.
  big->ydd->size = int64_t(16) << 20;
  // 17 MiB and one byte is 17,825,793 bytes. The warning rounds this to "17,0 MB" with a decimal
  // comma, while the JSON keeps the exact number.
  big->alts[0].size = (int64_t(17) << 20) + 1;
  big->tex[1].size = int64_t(20) << 20;
  // Describes the texture inside the .ytd. In the JSON below this file carries "shrink":true,
  // while the .ydd has no such member.
  big->tex[1].textures = {TexInfo{"tex", 4096, 4096, 13, "DXT5", 0, 0, 0}};
  std::vector<ItemPtr> items = {big, makeItem({.id = "s", .name = "uppr_000_u", .slot = "uppr"})};
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry" : "real");
    exportBuild b = buildExport("gross", "", "", idsOf(items), items, nullptr, dry);
    ASSERT_EQ(b.err, "");
    const std::string F = "mp_m_freemode_01_mp_m_gross";
    EXPECT_EQ(b.plan->warn, (std::vector<std::string>{
                                "jbib_003_u: " + F + "^jbib_000_u_1.ydd ist 17,0 MB groß; FiveM warnt bei Dateien über 16 MB.",
                                "jbib_003_u: " + F + "^jbib_diff_000_b_uni.ytd ist 20,0 MB groß; FiveM warnt bei Dateien über 16 MB.",
                            }));
    const Json j = Json::parse(encodeJSON(planJSON(*b.plan)));
    // Parsing both sides makes the comparison independent of white space. The entries give the
    // item's id and old name next to the new file name, so the dialog can lead back to the source
    // piece.
    EXPECT_EQ(j["oversized"], Json::parse(R"([
      {"id":"b","from":"jbib_003_u","file":")" + F + R"(^jbib_000_u_1.ydd","size":17825793},
      {"id":"b","from":"jbib_003_u","file":")" + F + R"(^jbib_diff_000_b_uni.ytd","size":20971520,"shrink":true}])"));
  }
  // Nothing oversized: no member.
  exportBuild small = buildExport("klein", "", "", {"s"}, items, nullptr);
  EXPECT_FALSE(Json::parse(encodeJSON(planJSON(*small.plan))).contains("oversized"));
}

// Pins the exact bytes, so the mix of tabs and spaces in the expected text is deliberate. Author
// and version are trimmed, and the apostrophe is removed because it would close the Lua string: "
// O'Neil " becomes ONeil. The piece's old number 2 appears nowhere, as it is renumbered to 0.
TEST(BuildExport, GoldenShopMetaAndManifest) {
  std::vector<ItemPtr> items = {makeItem({.id = "1", .name = "uppr_002_u", .gender = "f", .slot = "uppr", .num = 2})};
  exportBuild b = buildExport("Kleid", "  O'Neil ", " 2.1 ", {"1"}, items, nullptr);
  ASSERT_EQ(b.err, "");
  const expFile* shop = fileAt(b, "mp_f_freemode_01_mp_f_kleid_shop.meta");
  ASSERT_NE(shop, nullptr);
  // The meta uses CR LF and ends without a line break, whereas the manifest checked further down
  // uses plain LF and ends with one.
  const std::string wantShop =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<ShopPedApparel>\r\n"
      "\t<pedName>mp_f_freemode_01</pedName>\r\n"
      "\t<dlcName>mp_f_kleid</dlcName>\r\n"
      "\t<fullDlcName>mp_f_freemode_01_mp_f_kleid</fullDlcName>\r\n"
      "\t<eCharacter>SCR_CHAR_MULTIPLAYER_F</eCharacter>\r\n"
      "\t<creatureMetaData>MP_CreatureMetadata_kleid</creatureMetaData>\r\n"
      "\t<pedOutfits>\r\n"
      "\t</pedOutfits>\r\n"
      "\t<pedComponents>\r\n"
      "        <!-- TORSO: uppr_000_u -->\r\n"
      "        <Item>\r\n"
      "            <lockHash />\r\n"
      "            <cost value=\"0\"/>\r\n"
      "            <textLabel />\r\n"
      "            <uniqueNameHash>CLO_KLEID_TORSO_0_0_F</uniqueNameHash>\r\n"
      "            <eShopEnum>CLO_SHOP_NONE</eShopEnum>\r\n"
      "\t\t\t<locate value=\"-99\" />\r\n"
      "\t\t\t<scriptSaveData value=\"0\" />\r\n"
      "\t\t\t<restrictionTags>\r\n"
      "\t\t\t</restrictionTags>\r\n"
      "            <forcedComponents />\r\n"
      "            <variantComponents />\r\n"
      "\t\t\t<drawableIndex value=\"0\" />\r\n"
      "\t\t\t<localDrawableIndex value=\"0\" />\r\n"
      "\t\t\t<eCompType>PV_COMP_UPPR</eCompType>\r\n"
      "\t\t\t<textureIndex value=\"0\" />\r\n"
      "\t\t\t<isInOutfit value=\"false\" />\r\n"
      "\t\t</Item>\r\n"
      "\t</pedComponents>\r\n"
      "\t<pedProps>\r\n"
      "\t</pedProps>\r\n"
      "</ShopPedApparel>";
  EXPECT_EQ(shop->data, wantShop);

  // Only a torso: no alternate variations, one files entry.
  EXPECT_EQ(fileAt(b, "pedalternatevariations.meta"), nullptr);
  const expFile* man = fileAt(b, "fxmanifest.lua");
  ASSERT_NE(man, nullptr);
  EXPECT_EQ(man->data,
            "-- Erzeugt mit VESK Studio\n"
            "\n"
            "fx_version 'cerulean'\n"
            "game { 'gta5' }\n"
            "\n"
            "author 'ONeil'\n"
            "version '2.1'\n"
            "\n"
            "files {\n"
            "  'mp_f_freemode_01_mp_f_kleid_shop.meta'\n"
            "}\n"
            "\n"
            "data_file 'SHOP_PED_APPAREL_META_FILE' 'mp_f_freemode_01_mp_f_kleid_shop.meta'\n");
}

// An empty author falls back to the program's name. From the version the backslash, the apostrophe
// and the line break are removed, leaving "ab". The male collection is listed before the female
// one, and the last entry under files has no comma.
TEST(BuildExport, GoldenManifestWithBothGendersAndTops) {
  std::vector<ItemPtr> items = {makeItem({.id = "1", .name = "jbib_000_u", .gender = "b"})};
  // A line break or backslash would end the Lua text early.
  exportBuild b = buildExport("Team", "", "a\\'\nb", {"1"}, items, nullptr);
  ASSERT_EQ(b.err, "");
  EXPECT_EQ(fileAt(b, "fxmanifest.lua")->data,
            "-- Erzeugt mit VESK Studio\n"
            "\n"
            "fx_version 'cerulean'\n"
            "game { 'gta5' }\n"
            "\n"
            "author 'VESK Studio'\n"
            "version 'ab'\n"
            "\n"
            "files {\n"
            "  'mp_m_freemode_01_mp_m_team_shop.meta',\n"
            "  'mp_f_freemode_01_mp_f_team_shop.meta',\n"
            "  'pedalternatevariations.meta'\n"
            "}\n"
            "\n"
            "data_file 'SHOP_PED_APPAREL_META_FILE' 'mp_m_freemode_01_mp_m_team_shop.meta'\n"
            "data_file 'SHOP_PED_APPAREL_META_FILE' 'mp_f_freemode_01_mp_f_team_shop.meta'\n"
            "data_file 'ALTERNATE_VARIATIONS_FILE' 'pedalternatevariations.meta'\n");
}

// Each gender's tops are listed as source assets in each of that gender's switches. One male and
// two female tops give lists of different lengths, so a mix-up of the genders would show.
TEST(BuildExport, GoldenAlternateVariations) {
  std::vector<ItemPtr> items = {
      makeItem({.id = "m", .name = "jbib_000_u", .gender = "m"}),
      makeItem({.id = "f1", .name = "jbib_001_u", .gender = "f", .num = 1}),
      makeItem({.id = "f2", .name = "jbib_002_u", .gender = "f", .num = 2}),
  };
  exportBuild b = buildExport("alt", "", "", idsOf(items), items, nullptr);
  ASSERT_EQ(b.err, "");
  const expFile* f = fileAt(b, "pedalternatevariations.meta");
  ASSERT_NE(f, nullptr);
  const std::string& t = f->data;
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<CAlternateVariations>\r\n"
      "    <peds>\r\n"
      "        <Item>\r\n"
      "            <name>mp_m_freemode_01</name>\r\n"
      "            <switches>\r\n"
      "                <Item>\r\n"
      "                    <dlcNameHash>mp_m_heist4</dlcNameHash>\r\n"
      "                    <component value=\"5\" />\r\n"
      "                    <index value=\"0\" />\r\n"
      "                    <alt value=\"19\" />\r\n"
      "                    <sourceAssets>\r\n"
      "                        <Item>\r\n"
      "                            <dlcNameHash>mp_m_alt</dlcNameHash>\r\n"
      "                            <component value=\"11\" />\r\n"
      "                            <index value=\"0\" />\r\n"
      "                        </Item>\r\n"
      "                    </sourceAssets>\r\n"
      "                </Item>\r\n";
  EXPECT_EQ(t.substr(0, head.size()), head);
  const std::string femaleLast =
      "                <Item>\r\n"
      "                    <dlcNameHash>Female_heist</dlcNameHash>\r\n"
      "                    <component value=\"5\" />\r\n"
      "                    <index value=\"7\" />\r\n"
      "                    <alt value=\"8\" />\r\n"
      "                    <sourceAssets>\r\n"
      "                        <Item>\r\n"
      "                            <dlcNameHash>mp_f_alt</dlcNameHash>\r\n"
      "                            <component value=\"11\" />\r\n"
      "                            <index value=\"0\" />\r\n"
      "                        </Item>\r\n"
      "                        <Item>\r\n"
      "                            <dlcNameHash>mp_f_alt</dlcNameHash>\r\n"
      "                            <component value=\"11\" />\r\n"
      "                            <index value=\"1\" />\r\n"
      "                        </Item>\r\n"
      "                    </sourceAssets>\r\n"
      "                </Item>\r\n"
      "            </switches>\r\n"
      "        </Item>\r\n"
      "    </peds>\r\n"
      "</CAlternateVariations>";
  // Must stop the test: with a shorter text the unsigned subtraction below would wrap round and
  // substr would throw.
  ASSERT_GE(t.size(), femaleLast.size());
  EXPECT_EQ(t.substr(t.size() - femaleLast.size()), femaleLast);

  // The switches in between: pack, index and alt value of every switch.
  std::regex sw("<dlcNameHash>([A-Za-z0-9_]+)</dlcNameHash>\r\n {20}<component value=\"5\" />\r\n {20}"
                "<index value=\"(\\d+)\" />\r\n {20}<alt value=\"(\\d+)\" />");
  // The pattern wants component 5 and an indentation of 20 spaces, so the source assets, which
  // have component 11 and sit deeper, do not match.
  std::vector<std::string> got, want;
  for (std::sregex_iterator m(t.begin(), t.end(), sw), e; m != e; ++m)
    got.push_back((*m)[1].str() + ":" + (*m)[2].str() + ":" + (*m)[3].str());
  // Each gender has 16 switches, 4 + 4 + 8, with indices from 0 within a pack. The alt value is
  // the same for all packs of a gender: 19 for male, 8 for female.
  const std::vector<std::tuple<const char*, int, int>> packs = {
      {"mp_m_heist4", 4, 19}, {"mp_m_Heist3", 4, 19}, {"male_heist", 8, 19},
      {"mp_f_heist4", 4, 8},  {"mp_f_Heist3", 4, 8},  {"Female_heist", 8, 8}};
  for (const auto& [pack, count, alt] : packs)
    for (int m = 0; m < count; ++m) want.push_back(std::string(pack) + ":" + std::to_string(m) + ":" + std::to_string(alt));
  EXPECT_EQ(got, want);
  // Every line ends in CR LF, the last line has no break, no bare LF anywhere.
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), std::count(t.begin(), t.end(), '\r'));
  EXPECT_EQ(std::regex_search(t, std::regex("[^\r]\n")), false);
  // Line breaks: 3 opening lines, 5 per gender, 8 per switch (16 per gender),
  // 5 per source asset (1 top for m, 2 for f, in each of 16 switches), and
  // the "</peds>" line; the last line has none.
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 3 + 2 * 5 + 16 * 8 * 2 + 16 * 5 * 3 + 1);
}

// Compared as text, so the order of the members counts too: zip and dir, when set, come before
// bytes. An empty list is written as null rather than [], and bytes is written even when it is 0.
TEST(PlanJSON, EmptyListsAreNullAndOptionalMembersLeftOut) {
  exportPlan p;
  p.resource = "x";
  EXPECT_EQ(encodeJSON(planJSON(p)), R"({"resource":"x","rows":null,"files":null,"warn":null,"bytes":0})");
  // The values are gender, slot, index, old name, .ydd name and textures, in the declaration order
  // of PlanRow.
  p.rows.push_back({"m", "jbib", 3, "jbib_000_u", "a.ydd", {"a.ytd"}});
  p.files = {"fxmanifest.lua"};
  p.zip = "x_20250131_142501.zip";
  p.dir = "/t/x";
  p.bytes = 12;
  EXPECT_EQ(encodeJSON(planJSON(p)),
            R"({"resource":"x","rows":[{"gender":"m","slot":"jbib","index":3,"from":"jbib_000_u","ydd":"a.ydd",)"
            R"("tex":["a.ytd"]}],"files":["fxmanifest.lua"],"warn":null,"zip":"x_20250131_142501.zip",)"
            R"("dir":"/t/x","bytes":12})");
}

// Members may be missing or unknown, such as "x" here, but a known member of the wrong type
// refuses the request. A null inside ids is read as an empty id, while a number there is refused.
TEST(ExportReq, DecodesMembersAndRefusesWrongTypes) {
  exportReq r;
  ASSERT_TRUE(exportReqFromJSON(Json::parse(R"({"name":"a","author":"b","version":"c","ids":["1",null],"dir":"d","dry":true,"x":5})"), r));
  EXPECT_EQ(r.name + r.author + r.version + r.dir, "abcd");
  EXPECT_EQ(r.ids, (std::vector<std::string>{"1", ""}));
  EXPECT_TRUE(r.dry);
  // JSON null counts as an empty request. It must also reset r, which still holds the values
  // decoded above; otherwise the old name and dry flag would carry over.
  EXPECT_TRUE(exportReqFromJSON(Json(nullptr), r));
  EXPECT_TRUE(r.name.empty() && !r.dry);
  for (const char* bad : {R"([])", R"("x")", R"({"name":5})", R"({"ids":"1"})", R"({"ids":[1]})", R"({"dry":"yes"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(exportReqFromJSON(Json::parse(bad), r));
  }
}

// std::tm counts years from 1900 and months from 0, so the fields below mean 31 January 2025,
// 14:25:01. Month and second show that single digits are padded to two.
TEST(ZipName, ResourceAndLocalTime) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 31;
  t.tm_hour = 14;
  t.tm_min = 25;
  t.tm_sec = 1;
  EXPECT_EQ(zipName("winter", t), "winter_20250131_142501.zip");
}

}  // namespace
}  // namespace vesk
