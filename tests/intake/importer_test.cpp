// The import analysis on small folder trees, the naming helpers it shares with
// the online client, and the piece copy with its stop between pieces. The
// analysis reads names and sizes only, so the files hold plain bytes.
#include "intake/importer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "intake/paths.h"
#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using testing::TempDir;

// Creates missing parent folders first, so a case can name a nested path directly. An existing
// file is replaced, which the disk comparison test relies on to swap the contents of a copied
// file.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  testing::writeAll(p, bytes);
}

TEST(ImportNames, SanitizeDestNameAndPedContext) {
  // {input, sanitizeDlc}
  const std::vector<std::pair<std::string, std::string>> dlc = {
      {"Winter Pack!", "winter_pack"},
      {"__mp_m_Heist4--", "mp_m_heist4"},
      {"ä ö ü", ""},
      {"a..b  c", "a_b_c"},
      {std::string(60, 'x'), std::string(40, 'x')},
  };
  // Letters are lowered, every run of other characters becomes one underscore, and underscores at
  // either end are dropped, so "a..b  c" gives "a_b_c". Umlauts count as other characters, which
  // leaves nothing of "ä ö ü". The last row pins the cut at 40 characters.
  for (const auto& [in, want] : dlc) {
    SCOPED_TRACE(in);
    EXPECT_EQ(sanitizeDlc(in), want);
  }
  // A known gender puts the ped model name in front of the DLC. With "u" that part is left out, so
  // the name begins with the DLC itself.
  EXPECT_EQ(clothDestName("m", "winter", "jbib_000_u.ydd"), "mp_m_freemode_01_winter^jbib_000_u.ydd");
  EXPECT_EQ(clothDestName("u", "winter", "jbib_000_u.ydd"), "winter^jbib_000_u.ydd");

  // {folder names outermost first, gender, dlc, found}
  struct Case {
    std::vector<std::string> names;
    std::string gender, dlc;
    // True only where a folder name contains the freemode ped model. The "dlcpacks", "sommer",
    // "female" row still yields a gender and a DLC but stays false.
    bool found;
  };
  const std::vector<Case> cases = {
      {{"export", "mp_m_freemode_01_mp_m_winter"}, "m", "mp_m_winter", true},
      {{"^ MP_F_Freemode_01 ^"}, "f", "", true},
      {{"dlcpacks", "sommer", "female"}, "f", "sommer", false},
      {{"DLCPacks", "heist", "mp_m_freemode_01"}, "m", "heist", true},
      {{"stuff", "dlcpacks"}, "", "", false},
  };
  // The folder after "dlcpacks" supplies the DLC, so a path ending in "dlcpacks" has none. Text
  // behind the ped model name is kept whole here: "mp_m_winter" is not yet shortened to the
  // "winter" that the analysis groups by.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.back());
    const PedContext p = pedContext(c.names);
    EXPECT_EQ(p.gender, c.gender);
    EXPECT_EQ(p.dlc, c.dlc);
    EXPECT_EQ(p.found, c.found);
  }
}

TEST(ImportPaths, SafeRelPathAndInside) {
  // {request text, stored relative path ("" = refused)}
  const std::vector<std::pair<std::string, std::string>> rel = {
      {"../../x.ydd", "x.ydd"},
      {"a:b?.ytd", "a_b_.ytd"},
      {"/abs/pack\\jbib_000_u.ydd", "abs/pack/jbib_000_u.ydd"},
      {" . / .. / ", ""},
      {"", ""},
      {std::string("a\x01") + "b.ydd", "a_b.ydd"},
      {std::string(130, 'n') + "/f.ydd", std::string(120, 'n') + "/f.ydd"},
  };
  // Dot segments are dropped rather than resolved, and each remaining segment is cut at 120 bytes.
  // The control character row joins two literals because "\x01b" in one literal would be read as
  // the single escape 0x1b.
  for (const auto& [in, want] : rel) {
    SCOPED_TRACE(in);
    const auto got = safeRelPath(in);
    if (want.empty()) {
      EXPECT_FALSE(got.has_value());
    } else {
      // Must be an ASSERT: the next line dereferences the optional, which is undefined when it is
      // empty.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(toPath(*got).generic_string(), want);
    }
  }
  // {path, folder, inside}
  const std::vector<std::tuple<std::string, std::string, bool>> inside = {
      {"/home/u/VESK Studio/library", "/home/u/VESK Studio", true},
      {"/home/u/VESK Studio", "/home/u/VESK Studio/", true},
      {"/home/u/VESK Studio2", "/home/u/VESK Studio", false},
      {"/home/u/VESK Studio/../VESK Studio2/x", "/home/u/VESK Studio", false},
      {"/home/u/VESK Studio/a/../b", "/home/u/VESK Studio", true},
      {"/home/u", "/home/u/VESK Studio", false},
  };
  // The comparison goes by whole path components, so "VESK Studio2" is not inside "VESK Studio"
  // although the text matches as a prefix. Dot-dot parts count as resolved, and a folder is inside
  // itself, with or without a trailing slash.
  for (const auto& [p, d, want] : inside) {
    SCOPED_TRACE(p + " in " + d);
    EXPECT_EQ(pathInside(p, d), want);
  }
}

// The plan's main counters and groups in one comparable line each.
std::string summary(const ImpPlan& p) {
  return "files=" + std::to_string(p.Files) + " ignored=" + std::to_string(p.Ignored) +
         " open=" + std::to_string(p.Open) + " twice=" + std::to_string(p.Twice) + " new=" + std::to_string(p.New) +
         " upd=" + std::to_string(p.Upd) + " dup=" + std::to_string(p.Dup) + " orphan=" + std::to_string(p.Orphan) +
         " unknown=" + std::to_string(p.Unknown) + " copy=" + std::to_string(p.Copy);
}
std::string groups(const ImpPlan& p) {
  std::string s;
  // Each group ends in a space, the last one too, so the expected strings need that trailing
  // space. A plan without groups gives an empty string.
  for (const auto& g : p.Groups)
    s += g.Dlc + "/" + g.Gender + ":" + std::to_string(g.Items) + "," + std::to_string(g.Ydd) + "," +
         std::to_string(g.Ytd) + " ";
  return s;
}
// Flattens the files of all items in order and keeps only the last folder of each destination,
// because the root above it lies in a temporary folder that differs per run.
std::vector<std::string> targets(const std::vector<impItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items)
    for (const auto& f : it.files) out.push_back(pathText(toPath(f.destDir).filename()) + "/" + f.destName);
  return out;
}

TEST(ImportAnalysis, FolderTrees) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // relative path -> contents
    // Stands in for folder names the walk cannot see. It supplies gender and DLC when the ped
    // folder itself was picked, and otherwise a fallback DLC, as "Mein Export" becomes
    // "mein_export".
    std::string hint;
    // The counters can overlap: the orphan case has seven files, yet files=3, ignored=3 and open=2
    // add up to eight. Its orphan texture is listed among the targets but not counted in copy,
    // which stays at 1.
    std::string summary;
    std::string groups;
    std::vector<std::string> targets;  // in walk order
  };
  const std::vector<Case> cases = {
      {"OpenIV export in a ped folder",
       {{"mp_m_freemode_01_mp_m_winter/jbib_000_u.ydd", "AAAA"},
        {"mp_m_freemode_01_mp_m_winter/jbib_diff_000_a_uni.ytd", "BB"}},
       "",
       "files=2 ignored=0 open=0 twice=0 new=1 upd=0 dup=0 orphan=0 unknown=0 copy=2",
       "winter/m:1,1,1 ",
       {"winter/mp_m_freemode_01_mp_m_winter^jbib_000_u.ydd",
        "winter/mp_m_freemode_01_mp_m_winter^jbib_diff_000_a_uni.ytd"}},
      {"the ped folder itself picked (name hint)",
       {{"jbib_000_u.ydd", "AAAA"}, {"JBIB_DIFF_000_A_UNI.ytd", "BB"}},
       "mp_m_freemode_01_mp_m_winter",
       "files=2 ignored=0 open=0 twice=0 new=1 upd=0 dup=0 orphan=0 unknown=0 copy=2",
       "winter/m:1,1,1 ",
       // Byte order of the walk: upper-case names come first.
       {"winter/mp_m_freemode_01_mp_m_winter^jbib_diff_000_a_uni.ytd",
        "winter/mp_m_freemode_01_mp_m_winter^jbib_000_u.ydd"}},
      {"a ped folder holding plain and prefixed names is one DLC",
       {{"mp_f_freemode_01_mp_f_army/jbib_000_u.ydd", "A"},
        {"mp_f_freemode_01_mp_f_army/mp_f_freemode_01_mp_f_army^jbib_001_u.ydd", "B"},
        {"mp_f_freemode_01_mp_f_army/mp_f_freemode_01_mp_f_army^jbib_000_u.ydd", "A"}},
       "",
       "files=3 ignored=0 open=0 twice=1 new=2 upd=0 dup=0 orphan=0 unknown=0 copy=2",
       "army/f:2,2,0 ",
       {"army/mp_f_freemode_01_mp_f_army^jbib_000_u.ydd", "army/mp_f_freemode_01_mp_f_army^jbib_001_u.ydd"}},
      {"game layout: dlcpacks and ped folders, base ped folder, stream prefix",
       {{"dlcpacks/Sommer Pack/mp_f_freemode_01/uppr_001_r.ydd", "A"},
        {"base/mp_f_freemode_01/feet_002_u.ydd", "A"},
        {"x/mp_m_freemode_01_mp_m_winter^JBIB_003_U.ydd", "A"}},
       "",
       "files=3 ignored=0 open=0 twice=0 new=3 upd=0 dup=0 orphan=0 unknown=0 copy=3",
       "basis/f:1,1,0 sommer_pack/f:1,1,0 winter/m:1,1,0 ",
       {"basis/mp_f_freemode_01_basis^feet_002_u.ydd", "sommer_pack/mp_f_freemode_01_sommer_pack^uppr_001_r.ydd",
        "winter/mp_m_freemode_01_mp_m_winter^jbib_003_u.ydd"}},
      {"orphan texture, unknown gender, open formats, other files",
       {{"pack/hair_diff_004_a_uni.ytd", "T"},
        {"pack/lowr_001_u.ydd", "D"},
        {"pack/lowr_001_u.odd", "o"},
        {"pack/lowr_diff_001_a_uni.otd", "o"},
        {"pack/readme.txt", "r"},
        {"pack/Makefile", "r"},
        {"pack/notclothing.ydd", "x"}},
       "Mein Export",
       "files=3 ignored=3 open=2 twice=0 new=1 upd=0 dup=0 orphan=1 unknown=2 copy=1",
       "mein_export/u:2,1,1 ",
       {"mein_export/mein_export^hair_diff_004_a_uni.ytd", "mein_export/mein_export^lowr_001_u.ydd"}},
      {"the same target twice from two folders",
       {{"a/mp_m_freemode_01_mp_m_x^jbib_000_u.ydd", "one"}, {"b/mp_m_freemode_01_mp_m_x^JBIB_000_U.ydd", "two"}},
       "",
       "files=2 ignored=0 open=0 twice=1 new=1 upd=0 dup=0 orphan=0 unknown=0 copy=1",
       "x/m:1,1,0 ",
       {"x/mp_m_freemode_01_mp_m_x^jbib_000_u.ydd"}},
      {"only open formats",
       {{"a.odd", "1"}, {"b.otd", "2"}, {"c.oft", "3"}},
       "",
       "files=0 ignored=0 open=3 twice=0 new=0 upd=0 dup=0 orphan=0 unknown=0 copy=0",
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps the destination root empty, which is why each expected summary
    // has upd=0 and dup=0.
    TempDir tmp;
    for (const auto& [rel, bytes] : c.files) put(tmp.path / "src" / toPath(rel), bytes);
    ImpPlan plan;
    std::vector<impItem> items;
    analyzeImport(pathText(tmp.path / "src"), c.hint, pathText(tmp.path / "root"), nullptr, plan, items);
    EXPECT_EQ(summary(plan), c.summary);
    EXPECT_EQ(groups(plan), c.groups);
    EXPECT_EQ(targets(items), c.targets);
  }
}

TEST(ImportAnalysis, ComparesWithFilesOnDiskAndCopiesWholePieces) {
  TempDir tmp;
  const fs::path src = tmp.path / "mp_m_freemode_01_mp_m_winter";
  // The drawables share these 300000 bytes and differ only in the final digit appended below, so
  // telling them apart takes a comparison that reaches the last byte.
  const std::string big(300000, 'z');
  for (int i = 0; i < 4; ++i) {
    put(src / toPath("jbib_00" + std::to_string(i) + "_u.ydd"), big + char('0' + i));
    put(src / toPath("jbib_diff_00" + std::to_string(i) + "_a_uni.ytd"), "tex" + std::to_string(i));
  }
  const std::string root = pathText(tmp.path / "root");
  ImpPlan plan;
  std::vector<impItem> items;
  analyzeImport(pathText(src), pathText(src.filename()), root, nullptr, plan, items);
  ASSERT_EQ(plan.New, 4);
  // Four drawables of 300001 bytes and four textures of 4 bytes make 1200020.
  EXPECT_EQ(plan.CopySize, 4 * int64_t(big.size() + 1) + 4 * 4);

  // Stopped after the third file: the second piece is finished, the third never begun.
  int files = 0;
  // The count is 2 after the first piece, so the second starts. It passes 3 in the middle of that
  // piece, which still completes, and the stop takes effect before the third, leaving 4 files
  // copied.
  ImpCopyResult r = copyPieces(items, [&] { return files >= 3; }, [&](int64_t) { ++files; });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.copied, 4);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(r.mainTargets.size(), 2u);
  for (const auto& e : fs::recursive_directory_iterator(toPath(root)))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();

  // The same plan and items are passed again, so the analysis has to reset both. If counts piled
  // up, New would read 6 instead of 2.
  analyzeImport(pathText(src), pathText(src.filename()), root, nullptr, plan, items);
  EXPECT_EQ(summary(plan), "files=8 ignored=0 open=0 twice=0 new=2 upd=0 dup=2 orphan=0 unknown=0 copy=4");

  // Same size, other contents: an update; a missing texture beside a present
  // drawable: an update too.
  const fs::path dst = toPath(root) / "winter";
  put(dst / "mp_m_freemode_01_mp_m_winter^jbib_000_u.ydd", big + 'X');
  // Pieces 0 and 1 are now updates and 2 and 3 still new. An update copies its whole piece,
  // including the file that already matches, hence copy=8.
  fs::remove(dst / "mp_m_freemode_01_mp_m_winter^jbib_diff_001_a_uni.ytd");
  analyzeImport(pathText(src), pathText(src.filename()), root, nullptr, plan, items);
  EXPECT_EQ(summary(plan), "files=8 ignored=0 open=0 twice=0 new=2 upd=2 dup=0 orphan=0 unknown=0 copy=8");

  // Both callbacks may be null: the copy then runs to the end without reporting.
  r = copyPieces(items, nullptr, nullptr);
  EXPECT_EQ(r.copied, 8);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 300001 bytes.
  EXPECT_TRUE(testing::readAll(dst / "mp_m_freemode_01_mp_m_winter^jbib_000_u.ydd") == big + '0');
  analyzeImport(pathText(src), pathText(src.filename()), root, nullptr, plan, items);
  EXPECT_EQ(plan.Dup, 4);
  EXPECT_EQ(plan.Copy, 0);

  EXPECT_TRUE(identicalFile(pathText(src / "jbib_000_u.ydd"), int64_t(big.size() + 1),
                            pathText(dst / "mp_m_freemode_01_mp_m_winter^jbib_000_u.ydd")));
  // Even a file compared with itself fails when the size passed in is not its real one.
  EXPECT_FALSE(identicalFile(pathText(src / "jbib_000_u.ydd"), 5, pathText(src / "jbib_000_u.ydd")));
  EXPECT_FALSE(identicalFile(pathText(src / "jbib_000_u.ydd"), 4, pathText(tmp.path / "missing")));
  // An unreadable file is reported as an empty hash, so callers must not treat two empty results
  // as equal contents.
  EXPECT_EQ(fileHash(pathText(tmp.path / "missing")), "");
  put(tmp.path / "abc.txt", "abc");
  // The well-known SHA-1 digest of "abc", which fixes both the algorithm and the lower-case hex
  // form.
  EXPECT_EQ(fileHash(pathText(tmp.path / "abc.txt")), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace vesk
