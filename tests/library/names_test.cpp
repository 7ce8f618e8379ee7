/*
 * Checks the naming rules for clothing files by running the pure text functions of the library
 * over tables of inputs and expected results. A file name is parsed into prefix, slot, number and
 * variant; the prefix then yields a pack name, and the slot and race words are looked up for
 * numbers and labels. Gender detection and the short hash work on plain text and are checked
 * separately. The tests share no state, so their order does not matter. Only the first table needs
 * helpers, which build the expected record for a drawable or a texture.
 */
#include "library/names.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

// One row of the grammar table. Rejected names carry an empty record, which the loop skips before
// comparing fields.
struct NameCase {
  const char* name;
  bool ok;
  parsedName want;  // only compared when ok
};

// Builds the record expected for a .ydd name. Text must be given in lower case, because the parser
// is expected to fold names such as JBIB_000_U.YDD. The letter and race fields keep their
// defaults.
parsedName drawable(std::string prefix, std::string slot, int num, std::string skin, int alt) {
  parsedName p;
  p.prefix = std::move(prefix);
  // A prop has a slot starting with "p_" and no skin letter. This must run before slot and skin
  // are moved from, since their contents are unspecified afterwards.
  p.prop = slot.starts_with("p_") && skin.empty();
  p.slot = std::move(slot);
  p.num = num;
  p.skin = std::move(skin);
  // Zero stands both for a missing suffix and for an explicit one: jbib_000_u and jbib_012_r_0
  // both expect 0.
  p.alt = alt;
  p.kind = "ydd";
  return p;
}

// Builds the record expected for a .ytd name, leaving skin and alt at their defaults.
parsedName texture(std::string prefix, std::string slot, int num, std::string letter, std::string race) {
  parsedName p;
  p.prefix = std::move(prefix);
  // The race code alone separates the two kinds: p_head_diff_000_b has none and is a prop, while
  // p_head_diff_000_b_uni is a component texture with slot "head" and prefix "p_". Read before
  // race is moved from.
  p.prop = race.empty();
  p.slot = std::move(slot);
  p.num = num;
  p.letter = std::move(letter);
  p.race = std::move(race);
  p.kind = "ytd";
  return p;
}

// The number needs exactly three digits and the alternative at most one, so 12, 0012 and r_12 are
// all rejected. Case folding covers ASCII letters only: the bytes c3 9c ff in one prefix must come
// back unchanged, even though they are not valid UTF-8.
TEST(ParseClothingName, Grammar) {
  // Columns: file name, parses?, expected record (prefix, slot, num, skin|letter, alt|race).
  const NameCase cases[] = {
      // Component drawables.
      {"jbib_000_u.ydd", true, drawable("", "jbib", 0, "u", 0)},
      {"JBIB_000_U.YDD", true, drawable("", "jbib", 0, "u", 0)},
      {"Jbib_007_R.Ydd", true, drawable("", "jbib", 7, "r", 0)},
      {"jbib_012_r_1.ydd", true, drawable("", "jbib", 12, "r", 1)},
      {"jbib_999_u_9.ydd", true, drawable("", "jbib", 999, "u", 9)},
      {"jbib_012_r_12.ydd", false, {}},
      {"jbib_012_r_0.ydd", true, drawable("", "jbib", 12, "r", 0)},
      {"jbib_012_r_a.ydd", false, {}},
      {"jbib_012_r-1.ydd", false, {}},
      {"jbib_012_x.ydd", false, {}},
      {"jbib_012.ydd", false, {}},
      {"jbib_12_u.ydd", false, {}},
      {"jbib_0012_u.ydd", false, {}},
      {"jbib_1234_u.ydd", false, {}},
      {"jbib-000-u.ydd", false, {}},
      {"jbib__000_u.ydd", false, {}},
      {"jbib_000_u_.ydd", false, {}},
      {"jbib_000_u .ydd", false, {}},
      {"_000_u.ydd", false, {}},
      {"shirt_000_u.ydd", false, {}},
      {"mp_m_freemode_01_mp_m_heist4^uppr_003_u.ydd", true,
       drawable("mp_m_freemode_01_mp_m_heist4^", "uppr", 3, "u", 0)},
      {"MP_F_Freemode_01^Lowr_010_R_2.YDD", true, drawable("mp_f_freemode_01^", "lowr", 10, "r", 2)},
      // The shortest prefix wins: the first slot word after which the rest fits.
      {"hair_head_001_u.ydd", true, drawable("hair_", "head", 1, "u", 0)},
      {"jbib_000_u_jbib_001_r.ydd", true, drawable("jbib_000_u_", "jbib", 1, "r", 0)},
      {"my pack (v2) feet_004_u.ydd", true, drawable("my pack (v2) ", "feet", 4, "u", 0)},
      {"\xc3\x9c\xff_accs_001_u.ydd", true, drawable("\xc3\x9c\xff_", "accs", 1, "u", 0)},
      // Props.
      {"p_eyes_003.ydd", true, drawable("", "p_eyes", 3, "", 0)},
      {"P_LWRIST_120_4.YDD", true, drawable("", "p_lwrist", 120, "", 4)},
      {"pack^p_rfoot_000.ydd", true, drawable("pack^", "p_rfoot", 0, "", 0)},
      {"p_eyes_003_u.ydd", false, {}},
      {"p_eyes_003_10.ydd", false, {}},
      {"p_nose_003.ydd", false, {}},
      // The component pattern is tried first: "p_" becomes the prefix.
      {"p_head_000_u.ydd", true, drawable("p_", "head", 0, "u", 0)},
      // Component textures.
      {"jbib_diff_000_a_uni.ytd", true, texture("", "jbib", 0, "a", "uni")},
      {"JBIB_DIFF_045_Z_WHI.YTD", true, texture("", "jbib", 45, "z", "whi")},
      {"jbib_diff_000_a_xyz.ytd", true, texture("", "jbib", 0, "a", "xyz")},
      {"x^teef_diff_100_c_bla.ytd", true, texture("x^", "teef", 100, "c", "bla")},
      {"jbib_diff_000_a.ytd", false, {}},
      {"jbib_diff_000_ab_uni.ytd", false, {}},
      {"jbib_diff_000_1_uni.ytd", false, {}},
      {"jbib_diff_000_a_un.ytd", false, {}},
      {"jbib_diff_000_a_unii.ytd", false, {}},
      {"jbib_diff_0000_a_uni.ytd", false, {}},
      {"jbib_normal_000_a_uni.ytd", false, {}},
      // Prop textures.
      {"p_head_diff_000_b.ytd", true, texture("", "p_head", 0, "b", "")},
      {"P_EARS_DIFF_002_C.YTD", true, texture("", "p_ears", 2, "c", "")},
      {"p_head_diff_000_b_uni.ytd", true, texture("p_", "head", 0, "b", "uni")},
      // The kind must fit the extension.
      {"jbib_000_u.ytd", false, {}},
      {"jbib_diff_000_a_uni.ydd", false, {}},
      {"jbib_000_u.yft", false, {}},
      {"jbib_000_u", false, {}},
      {"jbib_000_u.ydd.bak", false, {}},
      {"", false, {}},
      {".ydd", false, {}},
      // A '.' followed by a path separator is no extension.
      {"a.ydd/jbib_000_u", false, {}},
      {"a.ydd\\jbib_000_u", false, {}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<parsedName> got = parseClothingName(c.name);
    // Must stay an ASSERT: the lines below dereference the optional. A failure ends the whole
    // test, so later rows are not run.
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(got->prefix, c.want.prefix);
    EXPECT_EQ(got->slot, c.want.slot);
    EXPECT_EQ(got->num, c.want.num);
    EXPECT_EQ(got->skin, c.want.skin);
    // Compared for drawables too, where it must still hold its default; the same goes for skin and
    // alt on textures.
    EXPECT_EQ(got->letter, c.want.letter);
    EXPECT_EQ(got->race, c.want.race);
    EXPECT_EQ(got->alt, c.want.alt);
    EXPECT_EQ(got->prop, c.want.prop);
    EXPECT_EQ(got->kind, c.want.kind);
  }
}

// Walks the slot tables themselves, so a word added there is covered without a new row here.
TEST(ParseClothingName, EveryComponentAndPropSlotParses) {
  for (std::string_view slot : kComponentSlots) {
    SCOPED_TRACE(std::string(slot));
    auto d = parseClothingName(std::string(slot) + "_001_u.ydd");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->slot, slot);
    EXPECT_FALSE(d->prop);
    auto t = parseClothingName(std::string(slot) + "_diff_001_a_uni.ytd");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->slot, slot);
  }
  for (std::string_view slot : kPropSlots) {
    SCOPED_TRACE(std::string(slot));
    // The prop table holds bare words, while the parsed slot keeps the "p_": the word "head" is
    // expected back as "p_head".
    auto d = parseClothingName("p_" + std::string(slot) + "_001.ydd");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->slot, "p_" + std::string(slot));
    EXPECT_TRUE(d->prop);
    // No race code here, because with one the component pattern would match first for words that
    // are also component slots.
    auto t = parseClothingName("p_" + std::string(slot) + "_diff_001_a.ytd");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->slot, "p_" + std::string(slot));
    EXPECT_TRUE(t->prop);
  }
}

// Matching ignores case, and the female marker has to win over the male one, since "female"
// contains "male". Text without a marker gives "u".
TEST(DetectGender, Markers) {
  // Columns: text, expected gender.
  const std::pair<const char*, const char*> cases[] = {
      {"Female/jbib", "f"},
      {"mp_m_x", "m"},
      {"packs/summer", "u"},
      {"mp_f_freemode_01^/", "f"},
      {"MP_M_FREEMODE_01_mp_m_heist4^/x", "m"},
      {"/Male", "m"},
      {"x/FEMALE/male", "f"},
      {"freemode_f", "f"},
      {"freemode_m", "m"},
      {"mp_x_freemode", "u"},
      {"", "u"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(detectGender(text), want);
  }
}

// Blanks, '_' and '^' are trimmed from the ends, leading freemode and gender markers are dropped,
// and the rest is lower-cased. So "mp_m_freemode_01_mp_m_heist4^" loses both markers and gives
// "heist4". If nothing is left, a removed freemode marker gives "basis"; otherwise the fallback is
// used.
TEST(CleanPack, Prefixes) {
  // Columns: prefix, fallback, expected pack name.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"mp_m_freemode_01_mp_m_heist4^", "ordner", "heist4"},
      {"mp_f_freemode_01^", "ordner", "basis"},
      {"mp_m_freemode_01", "ordner", "basis"},
      {"", "ordner", "ordner"},
      {"^_ _^", "ordner", "ordner"},
      {"MP_F_FREEMODE_01_Summer^", "ordner", "summer"},
      {"mp_m_winter^", "ordner", "winter"},
      {"mp_m_", "ordner", "mp_m"},  // trimmed to "mp_m" before the marker test
      {"  mypack_^", "ordner", "mypack"},
      {"mp_m_freemode_01mp_f_xmas", "ordner", "xmas"},
      {"mp_m_freemode_02_x^", "ordner", "freemode_02_x"},
      {"p_", "ordner", "p"},
      {"heist^ ^", "ordner", "heist"},
  };
  for (const auto& [prefix, fallback, want] : cases) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(cleanPack(prefix, fallback), want);
  }
}

// Joins both steps: the parser keeps the trailing '^' in the prefix, and cleanPack must cope with
// it. The fallback "x" must not appear.
TEST(CleanPack, PackOfParsedStreamName) {
  auto p = parseClothingName("mp_m_freemode_01_mp_m_heist4^uppr_003_u.ydd");
  ASSERT_TRUE(p);
  EXPECT_EQ(cleanPack(p->prefix, "x"), "heist4");
}

// The second argument is the number of hex digits kept from the front of the digest.
TEST(ShortHash, KnownDigests) {
  // SHA-1("") = da39a3ee5e6b4b0d3255bfef95601890afd80709,
  // SHA-1("abc") = a9993e364706816aba3e25717850c26c9cd0d89d.
  EXPECT_EQ(shortHash("", 6), "da39a3");
  EXPECT_EQ(shortHash("", 40), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(shortHash("abc", 14), "a9993e36470681");
  EXPECT_EQ(shortHash("abc", 0), "");
  // A length beyond the 40 digits of a SHA-1 digest is cut to 40, not padded and not an error.
  EXPECT_EQ(shortHash("abc", 99).size(), 40u);
  EXPECT_NE(shortHash("abd", 14), shortHash("abc", 14));
}

// Unlike the parser, these lookups are case-sensitive: "JBIB" and "UNI" give -1, so callers need
// the lower-case words of a parsed record. Prop slots such as "p_head" have no component number
// and an empty label.
TEST(SlotTables, NumbersLabelsRaces) {
  // Columns: slot word, component number, label.
  const std::tuple<const char*, int, const char*> slots[] = {
      {"head", 0, "HEAD"},  {"berd", 1, "MASK"},  {"hair", 2, "HAIR"},         {"uppr", 3, "TORSO"},
      {"lowr", 4, "LEGS"},  {"hand", 5, "HANDS"}, {"feet", 6, "SHOES"},        {"teef", 7, "TEETH"},
      {"accs", 8, "ACCESSORIES"}, {"task", 9, "ARMOR"}, {"decl", 10, "DECAL"}, {"jbib", 11, "TOP"},
      {"p_head", -1, ""},   {"JBIB", -1, ""},     {"", -1, ""},
  };
  for (const auto& [slot, num, label] : slots) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(componentNumber(slot), num);
    EXPECT_EQ(slotLabel(slot), label);
  }
  // Columns: race code, index.
  const std::pair<const char*, int> races[] = {
      {"uni", 0}, {"whi", 1}, {"bla", 2}, {"chi", 3}, {"lat", 4}, {"ara", 5},
      {"bal", 6}, {"jam", 7}, {"kor", 8}, {"ita", 9}, {"pak", 10}, {"xyz", -1}, {"UNI", -1},
  };
  for (const auto& [race, idx] : races) {
    SCOPED_TRACE(race);
    // An unknown code gives -1 although the parser accepts it, as with "xyz" in the grammar table,
    // so a parsed race is not necessarily a valid index.
    EXPECT_EQ(raceIndex(race), idx);
  }
}

}  // namespace
}  // namespace vesk
