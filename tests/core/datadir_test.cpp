/*
 * Runs against real temporary folders and checks how the data folder is chosen and filled, and how
 * files are copied, compared by place and replaced. Each test builds a small tree, makes the call,
 * then looks at the disk as well as at the result, because a refused operation must also leave
 * existing files untouched. An empty string from copyFile means success, while from realPath it
 * means that the path does not exist. The choice of folder depends on an environment variable
 * shared by the whole process, so tests that ask for it hold a ConfigHome for their full length.
 */
#include "core/datadir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "support/process.h"
#include "platform/fspath.h"
#include "platform/platform.h"
#include "support/testutil.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using testing::TempDir;

// Points the platform's configuration folder (%APPDATA% on Windows,
// $XDG_CONFIG_HOME on Linux) at a temporary folder.
struct ConfigHome {
#ifdef _WIN32
  static constexpr const char* kVar = "APPDATA";
#else
  static constexpr const char* kVar = "XDG_CONFIG_HOME";
#endif
  TempDir dir;
  // Filled before the constructor body overwrites the variable, so it holds the value from outside
  // the test.
  std::string old = testing::getEnv(kVar);
  ConfigHome() { testing::setEnv(kVar, dir.str()); }
  // The destructor body runs before dir is destroyed, so the variable stops naming the temporary
  // folder while that object still exists.
  ~ConfigHome() { testing::setEnv(kVar, old); }
};

TEST(DataDir, PortableFolderBesideTheExecutable) {
  ConfigHome cfg;
  TempDir exe;
  std::string d = dataDir(exe.str());
  EXPECT_EQ(d, pathText(exe.path / "VESK-Studio-Daten"));
  EXPECT_TRUE(fs::is_directory(toPath(d)));
  // The file that tests whether the folder is writable must not stay behind.
  EXPECT_FALSE(fs::exists(toPath(d) / ".probe"));
}

TEST(DataDir, FallsBackSilentlyWhenThePortableFolderIsUnusable) {
  ConfigHome cfg;
  const std::string fallback = pathText(cfg.dir.path / "VESK Studio");
  EXPECT_EQ(appDataDir(), fallback);
  {
    // A file where the folder should be: the folder cannot be created.
    TempDir exe;
    testing::writeAll(exe.path / "VESK-Studio-Daten", "x");
    EXPECT_EQ(dataDir(exe.str()), fallback);
  }
  {
    // The folder exists but the probe cannot be written.
    TempDir exe;
    // A folder takes the probe's name, so it cannot be opened as a file. Unlike removed write
    // permission, this also stops a test run as root.
    fs::create_directories(exe.path / "VESK-Studio-Daten" / ".probe");
    EXPECT_EQ(dataDir(exe.str()), fallback);
  }
}

TEST(DataDir, MigrationCopiesOnceAndNeverOverwrites) {
  TempDir oldDir, newDir;
  testing::writeAll(oldDir.path / "library.json", "{\"roots\":[]}");
  testing::writeAll(oldDir.path / "thumbs2" / "a.png", "A");
  testing::writeAll(oldDir.path / "assets" / "deep" / "x.txt", "X");
  testing::writeAll(oldDir.path / "auth.json", "old-auth");
  for (const char* skipped : {"trash/t.ydd", "exports/e.zip", "work/w.ydd"})
    testing::writeAll(oldDir.path / toPath(skipped), "skip");
  testing::writeAll(oldDir.path / "port", "1234");
  testing::writeAll(oldDir.path / "vesk.log", "log");
  testing::writeAll(newDir.path / "auth.json", "new-auth");  // must survive

  // The new folder comes first, the old one second. An auth.json in the new folder does not stop
  // the migration; only that one file keeps its content.
  migrateOldData(newDir.str(), oldDir.str());

  EXPECT_EQ(testing::readAll(newDir.path / "library.json"), "{\"roots\":[]}");
  EXPECT_EQ(testing::readAll(newDir.path / "thumbs2" / "a.png"), "A");
  EXPECT_EQ(testing::readAll(newDir.path / "assets" / "deep" / "x.txt"), "X");
  EXPECT_EQ(testing::readAll(newDir.path / "auth.json"), "new-auth");
  for (const char* skipped : {"trash", "exports", "work", "port", "vesk.log"})
    EXPECT_FALSE(fs::exists(newDir.path / toPath(skipped))) << skipped;
  // Migration copies and does not move, so even skipped entries stay in the old folder.
  EXPECT_TRUE(fs::exists(oldDir.path / "trash" / "t.ydd"));

  // Once the new folder has a library.json nothing more is copied.
  testing::writeAll(oldDir.path / "later.txt", "L");
  // The first call brought library.json across. Since later.txt is not one of the skipped names,
  // its absence shows that the whole second run was refused.
  migrateOldData(newDir.str(), oldDir.str());
  EXPECT_FALSE(fs::exists(newDir.path / "later.txt"));
}

TEST(DataDir, NoMigrationWithoutAnOldLibrary) {
  TempDir oldDir, newDir;
  // The test above shows that thumbs2 is normally copied, so here only the missing library.json
  // can hold it back.
  testing::writeAll(oldDir.path / "thumbs2" / "a.png", "A");
  migrateOldData(newDir.str(), oldDir.str());
  EXPECT_FALSE(fs::exists(newDir.path / "thumbs2"));
}

TEST(CopyFile, CopiesExclusively) {
  TempDir d;
  // 3 << 20 is 3,145,728 bytes; a copy that ended after a partial read or write would fail the
  // comparison below.
  testing::writeAll(d.path / "src", std::string(3 << 20, 'q'));
  EXPECT_EQ(copyFile(pathText(d.path / "src"), pathText(d.path / "dst")), "");
  EXPECT_EQ(testing::readAll(d.path / "dst"), std::string(3 << 20, 'q'));
  EXPECT_FILE_MODE(d.path / "dst", 0644u & ~0u & 0777 & ~umask(umask(0)));

  testing::writeAll(d.path / "other", "keep");
  // An existing target is an error and keeps its content.
  EXPECT_NE(copyFile(pathText(d.path / "src"), pathText(d.path / "other")), "");
  EXPECT_EQ(testing::readAll(d.path / "other"), "keep");
  // A missing source must fail without leaving an empty target behind.
  EXPECT_NE(copyFile(pathText(d.path / "missing"), pathText(d.path / "x")), "");
  EXPECT_FALSE(fs::exists(d.path / "x"));
}

// Containment by real paths: whole elements, links resolved, missing paths
// never inside.
TEST(RealInside, ComparesResolvedPathsByWholeElements) {
  TempDir d;
  fs::create_directories(d.path / "VESK Studio" / "library");
  // This name starts with the whole of base, so a plain text prefix test would wrongly count it as
  // inside.
  fs::create_directories(d.path / "VESK Studio2");
  const std::string base = pathText(d.path / "VESK Studio");
  // The expected value is base as built, not resolved, so this holds only while the temporary
  // folder's own path contains no links.
  EXPECT_EQ(platform::realPath(pathText(d.path / "VESK Studio" / "library" / ".." / ".")), base);
  EXPECT_EQ(platform::realPath(pathText(d.path / "fehlt")), "");
  // Columns: path, inside base.
  std::vector<std::pair<fs::path, bool>> cases = {
      {d.path / "VESK Studio", true},
      {d.path / "VESK Studio" / "library", true},
      {d.path / "VESK Studio2", false},
      {d.path, false},
      {d.path / "VESK Studio" / "fehlt", false},
  };
#ifndef _WIN32
  fs::create_symlink(d.path / "VESK Studio", d.path / "verknuepft");
  // The two links mislead in opposite directions: verknuepft lies outside base but leads in, raus
  // lies inside but leads out.
  fs::create_symlink(d.path / "VESK Studio2", d.path / "VESK Studio" / "raus");
  cases.push_back({d.path / "verknuepft" / "library", true});
  cases.push_back({d.path / "VESK Studio" / "raus", false});
#endif
  for (const auto& [path, inside] : cases) {
    SCOPED_TRACE(pathText(path));
    EXPECT_EQ(realInside(pathText(path), base), inside);
  }
}

// Replacing a file never writes through whatever lies at its names: a link
// at the target is replaced by the new file, entries at former temporary
// names are left alone, and a failed fill leaves the old file and nothing else.
TEST(ReplaceFile, NeverFollowsALinkAndLeavesNoTemporary) {
  VESK_SKIP_WITHOUT_SYMLINKS();
#ifndef _WIN32
  TempDir d;
  const fs::path outside = d.path / "draussen", target = d.path / "index.json";
  testing::writeAll(outside, "fremd");
  fs::create_symlink(outside, target);
  fs::create_symlink(outside, d.path / "index.json.tmp");
  std::string err;
  ASSERT_TRUE(writeFileReplace(target.string(), "neu", 0600, &err)) << err;
  // readAll follows links, so the content check alone could not tell a new file from a link to
  // one.
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(testing::readAll(target), "neu");
  EXPECT_EQ(testing::readAll(outside), "fremd");
  EXPECT_FILE_MODE(target, 0600);

  // A non-empty string from the callback marks failure and is handed back unchanged. Four bytes
  // are already written by then, so the target must still read "neu".
  const std::string failed = replaceFileWith(target.string(), 0644, [](int fd) {
    (void)writeAllTo(fd, "halb", 4);
    return std::string("abgebrochen");
  });
  EXPECT_EQ(failed, "abgebrochen");
  EXPECT_EQ(testing::readAll(target), "neu");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d.path)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"draussen", "index.json", "index.json.tmp"}));

  // Fresh names each time, of the announced form.
  const std::string a = tempNameBeside(target.string(), ".vesk-tmp"), b = tempNameBeside(target.string(), ".vesk-tmp");
  EXPECT_NE(a, b);
  // The name is the target, a dot, eight characters and the nine of ".vesk-tmp".
  EXPECT_EQ(a.size(), target.string().size() + 1 + 8 + 9);
  EXPECT_EQ(a.rfind(target.string() + ".", 0), 0u);
#endif
}

}  // namespace
}  // namespace vesk
