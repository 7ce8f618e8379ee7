// Real runs on disk: the zip in the exports folder (entries, order, method,
// contents), the resource folder, the .ymt self-check and the failure paths
// that must leave no zip behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "export/export.h"
#include "export/ymtwrite.h"
#include "export/zipwrite.h"
#include "support/testutil.h"
#include "export/zipread.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using testing::TempDir;
using testing::readZip;
using testing::zipEntry;

std::vector<std::string> listDir(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(pathText(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// A small library on disk: two tops (one with an alternate) and a torso of
// one gender, with distinct contents per file.
struct libFixture {
  TempDir tmp;
  std::vector<ItemPtr> items;

  std::string put(const std::string& name, size_t size) {
    std::string body;
    for (size_t i = 0; i < size; ++i) body += char('A' + (i * 7 + name.size()) % 26);
    body = name + ":" + body;
    testing::writeAll(tmp.path / "lib" / toPath(name), body);
    return pathText(tmp.path / "lib" / toPath(name));
  }
  ItemPtr item(const std::string& id, const std::string& slot, int num, std::vector<std::string> letters,
               std::vector<std::string> alts = {}) {
    auto it = std::make_shared<Item>();
    char base[32];
    std::snprintf(base, sizeof base, "%s_%03d", slot.c_str(), num);
    it->id = id;
    it->name = std::string(base) + "_u";
    it->gender = "m";
    it->slot = slot;
    it->skin = "u";
    it->num = num;
    it->ydd = FileRef{put(it->name + ".ydd", 3000 + num), it->name + ".ydd", 0, ""};
    for (const std::string& a : alts) it->alts.push_back(FileRef{put(a, 500), a, 0, ""});
    for (const std::string& l : letters) {
      TexFile t;
      t.name = slot + "_diff_" + std::string(base).substr(slot.size() + 1) + "_" + l + "_uni.ytd";
      t.path = put(t.name, 70000);
      t.letter = l;
      t.race = "uni";
      it->tex.push_back(t);
    }
    items.push_back(it);
    return it;
  }
  libFixture() {
    item("1", "jbib", 4, {"a", "c"}, {"jbib_004_u_1.ydd"});
    item("2", "uppr", 0, {"a"});
    item("3", "jbib", 1, {"b"});
  }
  std::vector<std::string> ids() const { return {"1", "2", "3"}; }
};

TEST(WriteExport, ZipHoldsEveryFileInOrderDeflated) {
  libFixture lib;
  exportBuild b = buildExport("Winter Pack", "", "", lib.ids(), lib.items, nullptr);
  ASSERT_EQ(b.err, "");
  exportPlan plan = *b.plan;
  const fs::path exports = lib.tmp.path / "data" / "exports";
  ASSERT_EQ(writeExport(b.files, pathText(exports), "", plan), "");

  EXPECT_TRUE(std::regex_match(plan.zip, std::regex(R"(winter_pack_\d{8}_\d{6}\.zip)"))) << plan.zip;
  EXPECT_EQ(listDir(exports), std::vector<std::string>{plan.zip});  // no .tmp left
  EXPECT_EQ(plan.dir, "");

  std::vector<zipEntry> entries = readZip(exports / toPath(plan.zip));
  ASSERT_EQ(entries.size(), b.files.size());
  int64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(b.files[i].path);
    EXPECT_EQ(entries[i].name, "winter_pack/" + plan.files[i]);
    EXPECT_EQ(entries[i].method, 8);  // deflate
    const std::string want = b.files[i].src.empty() ? b.files[i].data : testing::readAll(toPath(b.files[i].src));
    EXPECT_EQ(entries[i].data, want);
    total += int64_t(want.size());
  }
  EXPECT_EQ(plan.bytes, total);
  EXPECT_EQ(entries.front().name, "winter_pack/fxmanifest.lua");
  EXPECT_EQ(entries[2].name,
            "winter_pack/stream/mp_m_freemode_01_mp_m_winter_pack/mp_m_freemode_01_mp_m_winter_pack^uppr_diff_000_a_uni.ytd");
  EXPECT_EQ(entries.back().name, "winter_pack/pedalternatevariations.meta");
}

TEST(WriteExport, ResourceFolderWrittenBesideTheZip) {
  libFixture lib;
  exportBuild b = buildExport("ordner", "", "", lib.ids(), lib.items, nullptr);
  ASSERT_EQ(b.err, "");
  exportPlan plan = *b.plan;
  const fs::path target = lib.tmp.path / "server" / "resources";
  // Files already in the target: a foreign one stays, one of ours is replaced.
  testing::writeAll(target / "ordner" / "eigene.txt", "bleibt");
  testing::writeAll(target / "ordner" / "fxmanifest.lua", "alt");
  ASSERT_EQ(writeExport(b.files, pathText(lib.tmp.path / "exports"), "  " + pathText(target) + "/ ", plan), "");
  EXPECT_EQ(plan.dir, pathText(target / "ordner"));
  for (const expFile& f : b.files) {
    SCOPED_TRACE(f.path);
    const std::string want = f.src.empty() ? f.data : testing::readAll(toPath(f.src));
    EXPECT_EQ(testing::readAll(target / "ordner" / toPath(f.path)), want);
  }
  EXPECT_EQ(testing::readAll(target / "ordner" / "eigene.txt"), "bleibt");
  EXPECT_FALSE(plan.zip.empty());
}

TEST(WriteExport, FailuresLeaveNoZip) {
  struct Case {
    const char* what;
    std::function<void(libFixture&, std::vector<expFile>&)> damage;
    std::string errStart;
  };
  const Case cases[] = {
      {"missing source",
       [](libFixture& lib, std::vector<expFile>&) { fs::remove(toPath(lib.items[2]->tex[0].path)); },
       "Datei nicht lesbar: "},
      {"source is a folder",
       [](libFixture& lib, std::vector<expFile>&) {
         fs::remove(toPath(lib.items[0]->alts[0].path));
         fs::create_directories(toPath(lib.items[0]->alts[0].path));
       },
       "Datei nicht lesbar: "},
      {"broken .ymt",
       [](libFixture&, std::vector<expFile>& files) {
         for (expFile& f : files)
           if (!f.ymtName.empty()) f.data[4] = 3;  // container version
       },
       "Die erzeugte Datei stream/mp_m_freemode_01_mp_m_kaputt.ymt ist fehlerhaft (Version 3 statt 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    libFixture lib;
    exportBuild b = buildExport("kaputt", "", "", lib.ids(), lib.items, nullptr);
    ASSERT_EQ(b.err, "");
    c.damage(lib, b.files);
    exportPlan plan = *b.plan;
    const fs::path exports = lib.tmp.path / "exports";
    const fs::path target = lib.tmp.path / "ziel";
    std::string err = writeExport(b.files, pathText(exports), pathText(target), plan);
    EXPECT_EQ(err.substr(0, c.errStart.size()), c.errStart) << err;
    EXPECT_TRUE(fs::exists(exports));
    EXPECT_EQ(listDir(exports), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(plan.zip, "");
  }
}

TEST(WriteExport, ProgressCountsEveryFileAndByteOfBothPasses) {
  libFixture lib;
  exportBuild b = buildExport("zaehlen", "", "", lib.ids(), lib.items, nullptr);
  ASSERT_EQ(b.err, "");
  exportPlan plan = *b.plan;
  ExportRuns runs;
  ASSERT_TRUE(runs.begin());
  EXPECT_FALSE(runs.begin());  // one run at a time
  ASSERT_EQ(writeExport(b.files, pathText(lib.tmp.path / "exports"), pathText(lib.tmp.path / "ziel"), plan, &runs),
            "");
  const ExportProgress p = runs.progress();
  EXPECT_TRUE(p.running);
  EXPECT_EQ(p.filesTotal, int64_t(2 * b.files.size()));
  EXPECT_EQ(p.files, p.filesTotal);
  EXPECT_EQ(p.bytesTotal, 2 * plan.bytes);
  EXPECT_EQ(p.bytes, p.bytesTotal);
  EXPECT_EQ(p.current, b.files.back().path);
  runs.end();
  EXPECT_FALSE(runs.progress().running);
  EXPECT_EQ(runs.progress().files, 0);
  EXPECT_FALSE(runs.cancel());  // nothing to cancel
  EXPECT_TRUE(runs.begin());
  EXPECT_FALSE(runs.cancelRequested());
}

// A cancelled run leaves no zip, no temporary zip and no folder it created;
// a folder that was there, holding an earlier export of the same resource and
// a file of the user's, keeps every file as it was.
TEST(WriteExport, CancelLeavesNothingBehind) {
  // {what, cancel in the folder pass (else before the first piece), target folder exists}
  struct Case {
    const char* what;
    bool inFolderPass;
    bool targetExists;
  };
  const Case cases[] = {
      {"before the first piece", false, false},
      {"in the folder pass, new folder", true, false},
      {"in the folder pass, earlier export there", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    libFixture lib;
    // A large first drawable so the folder pass copies in many pieces.
    testing::writeAll(toPath(lib.items[1]->ydd->path), std::string(size_t(64) << 20, 'x'));
    const fs::path exports = lib.tmp.path / "exports";
    const fs::path target = lib.tmp.path / "ziel" / "server";
    // Another author than the earlier export's: every manifest differs.
    exportBuild b = buildExport("abbruch", "Zweiter", "", lib.ids(), lib.items, nullptr);
    ASSERT_EQ(b.err, "");
    ASSERT_EQ(b.files[1].src, lib.items[1]->ydd->path);
    exportPlan plan;
    std::map<std::string, std::string> before;
    // The canceller thread waits for the zip pass and the manifest of the
    // folder pass to end, so the cancel comes while the large drawable is
    // copied; on a busy machine it may get its turn only after the folder pass
    // is done. Such a run was never cancelled: the case is set up and tried again.
    std::string err;
    for (int attempt = 0; attempt < 5; ++attempt) {
      fs::remove_all(exports);
      fs::remove_all(lib.tmp.path / "ziel");
      if (c.targetExists) {
        exportBuild first = buildExport("abbruch", "Erster", "", lib.ids(), lib.items, nullptr);
        ASSERT_EQ(first.err, "");
        exportPlan firstPlan = *first.plan;
        ASSERT_EQ(writeExport(first.files, pathText(lib.tmp.path / "frueher"), pathText(target), firstPlan), "");
        testing::writeAll(target / "abbruch" / "eigene.txt", "bleibt");
      }
      before = testing::folderDigest(lib.tmp.path / "ziel");
      plan = *b.plan;
      ExportRuns runs;
      ASSERT_TRUE(runs.begin());
      std::thread canceller;
      if (c.inFolderPass) {
        const int64_t manifestWritten = int64_t(b.files.size()) + 1;
        canceller = std::thread([&runs, manifestWritten] {
          while (runs.progress().files < manifestWritten) std::this_thread::yield();
          runs.cancel();
        });
      } else {
        runs.cancel();
      }
      err = writeExport(b.files, pathText(exports), pathText(target), plan, &runs);
      if (canceller.joinable()) canceller.join();
      if (!err.empty() || !c.inFolderPass) break;
    }
    EXPECT_EQ(err, kExportCancelled);
    EXPECT_EQ(listDir(exports), std::vector<std::string>{});
    EXPECT_EQ(plan.zip, "");
    EXPECT_EQ(plan.dir, "");
    EXPECT_EQ(testing::folderDigest(lib.tmp.path / "ziel"), before);
    if (!c.targetExists) {
      EXPECT_FALSE(fs::exists(lib.tmp.path / "ziel"));
    }
  }
}

// A run that fails while it moves its files into place (here: a folder where
// its last file belongs) puts back every file it replaced and removes every
// file and folder it added; the finished zip stays.
TEST(WriteExport, FailedFolderWriteLeavesTheEarlierExport) {
  libFixture lib;
  const fs::path target = lib.tmp.path / "ziel";
  exportBuild first = buildExport("wieder", "Erster", "", lib.ids(), lib.items, nullptr);
  ASSERT_EQ(first.err, "");
  exportPlan firstPlan = *first.plan;
  ASSERT_EQ(writeExport(first.files, pathText(lib.tmp.path / "frueher"), pathText(target), firstPlan), "");
  // The earlier export lacks the torso; the new one adds it.
  lib.item("4", "uppr", 1, {"a"});
  exportBuild b = buildExport("wieder", "Zweiter", "", {"1", "2", "3", "4"}, lib.items, nullptr);
  ASSERT_EQ(b.err, "");
  ASSERT_EQ(b.files.back().path, "pedalternatevariations.meta");
  fs::remove(target / "wieder" / "pedalternatevariations.meta");
  testing::writeAll(target / "wieder" / "pedalternatevariations.meta" / "im-weg.txt", "Ordner");
  const std::map<std::string, std::string> before = testing::folderDigest(target);

  exportPlan plan = *b.plan;
  const fs::path exports = lib.tmp.path / "exports";
  const std::string err = writeExport(b.files, pathText(exports), pathText(target), plan);
  EXPECT_NE(err.find("pedalternatevariations.meta"), std::string::npos) << err;
  EXPECT_EQ(testing::folderDigest(target), before);
  EXPECT_EQ(plan.dir, "");
  EXPECT_EQ(listDir(exports), std::vector<std::string>{plan.zip});
  // Nothing of the run's own is left beside the resource folder either.
  EXPECT_EQ(listDir(target), std::vector<std::string>{"wieder"});
}

TEST(VerifyYMT, AcceptsTheWriterAndRefusesDamage) {
  std::vector<uint8_t> good;
  // The name is given with a capital T but accepted below as mp_m_test, because the writer stores
  // it in lower case.
  ASSERT_EQ(buildYMT("mp_m_Test", {{11, {{1, {0, 1}}, {17, {0}}}}}, {{11, 0}, {11, 1}}, good), "");
  EXPECT_EQ(verifyYMT(good, "mp_m_test"), "");

  // {what, damage of the file, DLC name checked against, expected message ("" = any)}
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string name;
    std::string want;
  };
  // The changed header bytes are the low bytes of three fields: 4 is the version, 8 the system
  // flags and 12 the graphics flags.
  const Case cases[] = {
      {"version", [](auto& f) { f[4] = 165; }, "mp_m_test", "Version 165 statt 2"},
      {"graphics segment declared", [](auto& f) { f[12] = 0x10; }, "mp_m_test", ""},  // 256 pages
      {"larger system segment declared", [](auto& f) { f[8] = uint8_t(f[8] + 1); }, "mp_m_test", ""},
      {"cut short", [](auto& f) { f.resize(f.size() / 2); }, "mp_m_test", ""},
      {"other name", [](auto&) {}, "mp_m_other", "falscher Name \"mp_m_test\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> f = good;
    c.damage(f);
    std::string err = verifyYMT(f, c.name);
    // An empty want leaves the wording open and only requires that the file is refused.
    if (c.want.empty()) EXPECT_NE(err, "");
    else EXPECT_EQ(err, c.want);
  }
}

TEST(ZipWriter, NeverReplacesAnExistingFileAndAbandonRemovesItsOwn) {
  TempDir tmp;
  const fs::path p = tmp.path / "a.zip.tmp";
  testing::writeAll(p, "fremd");
  {
    ZipWriter z;
    EXPECT_NE(z.open(pathText(p)), "");
    EXPECT_TRUE(z.existed());
  }
  EXPECT_EQ(testing::readAll(p), "fremd");

  const fs::path q = tmp.path / "b.zip";
  {
    ZipWriter z;
    ASSERT_EQ(z.open(pathText(q)), "");
    EXPECT_FALSE(z.existed());
    ASSERT_EQ(z.addData("x/a.txt", "hallo", 0), "");
    EXPECT_TRUE(fs::exists(q));
  }  // destroyed unfinished
  EXPECT_FALSE(fs::exists(q));
}

}  // namespace
}  // namespace vesk
