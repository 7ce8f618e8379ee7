// The folder listing the scanner walks with: every entry once, the right kind
// for folders, files and links, and size and time exactly as the file system
// reports them through std::filesystem.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/platform.h"
#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk::platform {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

bool clothing(std::string_view name) { return name.ends_with(".ydd"); }

int64_t fsNanos(const fs::path& p) {
  const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(p));
  return std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
}

TEST(ListFolder, KindsSizesAndTimes) {
  VESK_SKIP_WITHOUT_SYMLINKS();
  testing::TempDir dir;
  const fs::path d = dir.path;
  std::ofstream(d / "a.ydd") << "zwölf Bytes";
  std::ofstream(d / "b.txt") << "x";
  std::ofstream(d / "leer.ydd");
  fs::create_directories(d / "ordner");
  fs::create_symlink(d / "a.ydd", d / "link.ydd");
  fs::create_symlink(d / "fehlt.ydd", d / "tot.ydd");
  fs::create_directory_symlink(d / "ordner", d / "ordnerlink");
  // A time with nanoseconds, as NTFS and ext4 store them.
  fs::last_write_time(d / "a.ydd", fs::last_write_time(d / "a.ydd") - std::chrono::nanoseconds(123456789));

  std::vector<FolderEntry> got;
  ASSERT_TRUE(listFolder(pathText(d), clothing, got));
  std::map<std::string, FolderEntry> byName;
  for (auto& e : got) EXPECT_TRUE(byName.emplace(e.name, e).second) << "listed twice: " << e.name;
  ASSERT_EQ(byName.size(), 7u);

  // columns: name, folder, link, info (size and time read)
  const std::tuple<const char*, bool, bool, bool> kinds[] = {
      {"a.ydd", false, false, true},       {"b.txt", false, false, false},  // not asked about
      {"leer.ydd", false, false, true},    {"ordner", true, false, false},
      {"link.ydd", false, true, true},     {"tot.ydd", false, true, false},  // leads nowhere
      {"ordnerlink", true, true, false},
  };
  for (const auto& [name, folder, link, info] : kinds) {
    SCOPED_TRACE(name);
    const FolderEntry& e = byName.at(name);
    EXPECT_EQ(e.folder, folder);
    EXPECT_EQ(e.link, link);
    EXPECT_EQ(e.info, info);
    if (!info) continue;
    // A link reports the file it leads to.
    const fs::path target = link ? fs::read_symlink(d / toPath(name)) : d / toPath(name);
    EXPECT_EQ(e.size, int64_t(fs::file_size(target)));
    EXPECT_EQ(e.mtime, fsNanos(target));
  }
  EXPECT_EQ(byName.at("a.ydd").size, 12);
  EXPECT_NE(byName.at("a.ydd").mtime % 1000000000, 0) << "nanoseconds kept";

  EXPECT_FALSE(listFolder(pathText(d / "gibt-es-nicht"), clothing, got));
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(listFolder(pathText(d / "a.ydd"), clothing, got)) << "a file is no folder";
  ASSERT_TRUE(listFolder(pathText(d / "ordner"), nullptr, got));
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace vesk::platform
