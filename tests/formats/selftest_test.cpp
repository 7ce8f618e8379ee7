// Self-test report: exact lines over a fixture folder, labels, quoting, PNGs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures/fixture.h"
#include "formats/png.h"
#include "formats/selftest.h"
#include "formats/texdecode.h"
#include "formats/ytd.h"
#include "platform/fspath.h"
#include "support/testutil.h"

namespace vesk {
namespace {

namespace fx = fixture;
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

// Runs the self-test over a temporary folder of generated files, compares the whole report with
// text built by hand, then decodes the PNG it left behind. The main test writes packs and
// dictionaries that bring out different kinds of lines and joins the expected ones in report
// order. The later tests cover folders with nothing to report and the helpers that shorten, quote
// and pad names. fmt cuts its result at 511 bytes, so longer expectations must be joined from
// pieces.
std::string fmt(const char* f, auto... args) {
  char buf[512];
  snprintf(buf, sizeof buf, f, args...);
  return buf;
}

// The corners span x -0.5..0.25, y 0..1.75 and z -3.125..0, values that print exactly with three
// decimals.
fx::GeomSpec triangle() {
  fx::GeomSpec g;
  g.positions = {-0.5f, 0.0f, 0.0f, 0.25f, 1.75f, -3.125f, 0.0f, 0.5f, -1.0f};
  g.indices = {0, 1, 2};
  return g;
}

TEST(SelfTest, ReportsEveryFileExactly) {
  const testing::TempDir tmp;
  const std::string in = tmp.str() + "/in";
  fs::create_directories(toPath(in));
  const std::string out = tmp.str() + "/out/a/b";

  fx::YddSpec pack;
  pack.drawables.resize(2);
  // The stored box differs from the triangle's extent, so mixing up the two box lines would show.
  pack.drawables[0].bmin = {-1, -2, 0};
  pack.drawables[0].bmax = {1, 2, 3.5f};
  pack.drawables[0].lods[0]->at(0).geoms = {triangle()};
  // A drawable without any LOD still gets a block, with zero counts and an empty LOD name.
  pack.drawables[1].lods = {std::nullopt, std::nullopt, std::nullopt};
  ASSERT_EQ(fx::writeFile(in + "/sets_clothingpack_jbib_000_u.ydd", fx::buildYDD(pack)), "");

  fx::YddSpec upper;
  fx::GeomSpec g = triangle();
  // Moving the first x from -0.5 to 2 makes the computed range 0..2. The geometry is used twice
  // below, giving 6 vertices and 2 triangles.
  g.positions[0] = 2.0f;
  upper.drawables[0].lods = {std::nullopt, std::vector<fx::ModelSpec>{fx::ModelSpec{{g, g}}}, std::nullopt};
  ASSERT_EQ(fx::writeFile(in + "/JBIB_001_U.YDD", fx::buildYDD(upper)), "");
  // The literal is split because the b would otherwise be read as another digit of the hex escape.
  ASSERT_EQ(fx::writeFile(in + "/\xC3\xA4_clothingpack_\xC3\xBC" "berall.ydd", fx::buildYDD(upper)), "");

  const std::string junk = "kein Container";
  ASSERT_EQ(fx::writeFile(in + "/broken.ydd", std::vector<uint8_t>(junk.begin(), junk.end())), "");
  ASSERT_EQ(fx::writeFile(in + "/notes.txt", std::vector<uint8_t>(junk.begin(), junk.end())), "");

  fx::YtdSpec dict;
  // The first texture comes out with 11 levels (1024 down to 1) and is reported at level 1,
  // 512x512. The second cannot be decoded; the third shows that the dictionary is still worked
  // through after it.
  dict.textures = {{"Stoff", 1024, 1024, kFmtDXT5, -1, 1},
                   {"bad\"name\n", 64, 64, 0, 1, 2},
                   {"Gr\xC3\xB6\xC3\x9F" "e", 16, 8, kFmtA8R8G8B8, 1, 3}};
  fx::PackOptions fast;
  fast.level = 1;
  ASSERT_EQ(fx::writeFile(in + "/jbib_diff_000_a_uni.ytd", fx::buildYTD(dict, fast)), "");
  fx::YtdSpec onlyBad;
  onlyBad.textures = {{"x", 8, 8, 0x12345678, 1, 0}};
  ASSERT_EQ(fx::writeFile(in + "/nur_kaputt.ytd", fx::buildYTD(onlyBad)), "");
  fx::YtdSpec empty;
  empty.textures.clear();
  ASSERT_EQ(fx::writeFile(in + "/zz_leer.Ytd", fx::buildYTD(empty)), "");

  std::ostringstream os;
  // Unreadable files and textures do not change the return value.
  EXPECT_EQ(runSelfTest(in, out, os), 0);

  const char* kBlock = "%-34s LOD %-7s geoms=%d verts=%d tris=%d\n"
                       "   box gespeichert %.3f..%.3f | %.3f..%.3f | %.3f..%.3f\n"
                       "   box berechnet   %.3f..%.3f | %.3f..%.3f | %.3f..%.3f\n";
  const std::string upperBlockTail = fmt(" LOD %-7s geoms=%d verts=%d tris=%d\n"
                                         "   box gespeichert %.3f..%.3f | %.3f..%.3f | %.3f..%.3f\n"
                                         "   box berechnet   %.3f..%.3f | %.3f..%.3f | %.3f..%.3f\n",
                                         "mittel", 2, 6, 2, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5,
                                         0.0, 2.0, 0.0, 1.75, -3.125, 0.0);
  // Order follows the bytes of the full file name, not the label: capitals first, sets_ after
  // nur_, and the name starting with 0xC3 last. The .txt file and the empty dictionary yield no
  // line.
  std::string want;
  want += fmt("%-34s", "JBIB_001_U.YDD") + upperBlockTail;
  want += fmt("%-34s FEHLER %s\n", "broken.ydd", "keine GTA-V-Ressource (RSC7 fehlt)");
  want += fmt("%-34s tex %s %dx%d %s mips=%d -> Stufe %d (%dx%d)\n", "jbib_diff_000_a_uni.ytd", "\"Stoff\"",
              1024, 1024, "DXT5", 11, 1, 512, 512);
  want += fmt("%-34s tex %s %dx%d %s FEHLER %s\n", "jbib_diff_000_a_uni.ytd", "\"bad\\\"name\\n\"", 64, 64,
              "unbekannt", "Texturformat unbekannt wird nicht unterstützt");
  want += fmt("%-34s tex %s %dx%d %s mips=%d -> Stufe %d (%dx%d)\n", "jbib_diff_000_a_uni.ytd",
              "\"Gr\xC3\xB6\xC3\x9F" "e\"", 16, 8, "A8R8G8B8", 1, 0, 16, 8);
  want += fmt("%-34s tex %s %dx%d %s FEHLER %s\n", "nur_kaputt.ytd", "\"x\"", 8, 8, "unbekannt",
              "Texturformat unbekannt wird nicht unterstützt");
  want += fmt(kBlock, "_jbib_000_u.ydd", "hoch", 1, 3, 1, -1.0, 1.0, -2.0, 2.0, 0.0, 3.5,
              -0.5, 0.25, 0.0, 1.75, -3.125, 0.0);
  // With no vertices the computed box shows minimum 1e9 and maximum -1e9.
  want += fmt(kBlock, "_jbib_000_u.ydd", "", 0, 0, 0, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5,
              1e9, -1e9, 1e9, -1e9, 1e9, -1e9);
  // The label "_überall.ydd" has 12 characters in 13 bytes: padded by characters.
  want += std::string("_\xC3\xBC" "berall.ydd") + std::string(22, ' ') + upperBlockTail;
  EXPECT_EQ(os.str(), want);

  // One PNG per dictionary holding its last decoded texture; none for a
  // dictionary without a decodable texture.
  std::vector<std::string> pngs;
  for (auto& e : fs::directory_iterator(toPath(out))) pngs.push_back(pathText(e.path().filename()));
  EXPECT_EQ(pngs, std::vector<std::string>{"jbib_diff_000_a_uni.ytd.png"});
  std::ifstream f(toPath(out + "/jbib_diff_000_a_uni.ytd.png"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Image png;
  ASSERT_EQ(decodePNG(bytes.data(), bytes.size(), png), "");
  // The 16x8 texture is the last that decodes, so the PNG must hold it and not the 512x512 level
  // before it.
  Image want16(16, 8);
  const auto pixels = fx::texturePixels(dict.textures[2]);
  decodeInto(want16, pixels.data(), pixels.size(), kFmtA8R8G8B8, 16, 8);
  EXPECT_EQ(png.w, 16);
  EXPECT_EQ(png.h, 8);
  EXPECT_EQ(png.pix, want16.pix);
}

TEST(SelfTest, EmptyAndMissingFoldersPrintNothing) {
  const testing::TempDir tmp;
  const std::string in = tmp.str();
  std::ostringstream os;
  EXPECT_EQ(runSelfTest(in, in + "/out", os), 0);
  EXPECT_EQ(os.str(), "");
  EXPECT_TRUE(fs::is_directory(toPath(in + "/out")));
  // A missing input folder counts as an empty one: same return value, still no output.
  EXPECT_EQ(runSelfTest(in + "/fehlt", in + "/out2", os), 0);
  EXPECT_EQ(os.str(), "");
}

TEST(SelfTest, LabelsAndQuoting) {
  // columns: base name, label
  const std::pair<const char*, const char*> labels[] = {
      {"sets_clothingpack_jbib_000_u.ydd", "_jbib_000_u.ydd"},
      {"jbib_000_u.YDD", "jbib_000_u.YDD"},
      {"clothingpack_a_clothingpack_b.ytd", "_b.ytd"},
      {"clothingpack", ""},
      {"ClothingPack_x.ydd", "ClothingPack_x.ydd"},
  };
  for (auto [name, label] : labels) {
    SCOPED_TRACE(name);
    EXPECT_EQ(selfTestLabel(name), label);
  }
  // columns: text, quoted form
  const std::pair<std::string, std::string> quotes[] = {
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n\a\b\f\v", "\"\\t\\r\\n\\a\\b\\f\\v\""},
      {std::string("x\0y", 3), "\"x\\x00y\""},
      {"\x1f\x7f", "\"\\x1f\\x7f\""},
      {"\xC3\xA4\xE2\x82\xAC", "\"\xC3\xA4\xE2\x82\xAC\""},  // ä and € stay
      {"\xFF\xC3", "\"\\xff\\xc3\""},                         // invalid UTF-8 bytes
      {"\xC2\x85", "\"\\u0085\""},                            // a C1 control
  };
  for (const auto& [text, quoted] : quotes) {
    SCOPED_TRACE(quoted);
    EXPECT_EQ(quoteText(text), quoted);
  }
  // Width counts characters: two in three bytes here, so two spaces are added. Longer text is not
  // cut.
  EXPECT_EQ(padRight("\xC3\xA4" "b", 4), "\xC3\xA4" "b  ");
  EXPECT_EQ(padRight("abcdef", 4), "abcdef");
}

}  // namespace
}  // namespace vesk
