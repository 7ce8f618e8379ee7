// Names with letters outside ASCII on their way between the program's UTF-8
// text and the file system: through std::filesystem, file streams, the
// descriptor functions and the folder listing, each must find the same file
// under the same name. On Windows a path made from narrow text reads it in the
// ANSI code page, which is what this guards against there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fspath.h"
#include "platform/platform.h"
#include "support/testutil.h"

namespace vesk::platform {
namespace {
namespace fs = std::filesystem;

// Each name once as a folder, once as a file inside it.
const char* const kNames[] = {"Jürgen", "Übergröße", "東京", "Ελληνικά", "emoji 🎽", "plain"};

TEST(PathSeam, TextRoundTripsThroughAPath) {
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pathText(toPath(name)), name);
    EXPECT_EQ(pathText(toPath(std::string("a/") + name).filename()), name);
  }
}

TEST(PathSeam, EveryFileFunctionFindsTheSameNames) {
  testing::TempDir tmp;
  const std::string base = pathText(tmp.path);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const std::string dir = pathText(toPath(base) / toPath(name));
    const std::string file = pathText(toPath(dir) / toPath(std::string(name) + ".ydd"));
    ASSERT_TRUE(fs::create_directories(toPath(dir)));

    // Written through the descriptor functions, read back through a stream.
    const int fd = openFile(file, OpenAs::WriteExclusive);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(writeSome(fd, name, std::char_traits<char>::length(name)), std::ptrdiff_t(std::char_traits<char>::length(name)));
    FileInfo info;
    ASSERT_EQ(fileInfo(fd, info), 0);
    EXPECT_TRUE(info.regular);
    ASSERT_EQ(closeFile(fd), 0);
    std::ifstream in(toPath(file), std::ios::binary);
    const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, name);
    in.close();  // Windows renames no file that a stream still holds open

    // The listing gives the names back as they were written.
    std::vector<FolderEntry> top;
    ASSERT_TRUE(listFolder(base, nullptr, top));
    EXPECT_TRUE(std::any_of(top.begin(), top.end(), [&](const FolderEntry& e) { return e.name == name && e.folder; }));
    std::vector<FolderEntry> inner;
    ASSERT_TRUE(listFolder(dir, [](std::string_view) { return true; }, inner));
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0].name, std::string(name) + ".ydd");
    EXPECT_TRUE(inner[0].info);
    EXPECT_EQ(inner[0].size, info.size);

    // std::filesystem's own walk meets the same text.
    std::vector<std::string> walked;
    for (const auto& e : fs::directory_iterator(toPath(dir))) walked.push_back(pathText(e.path()));
    EXPECT_EQ(walked, std::vector<std::string>{file});

    // Renaming keeps the name intact on both sides.
    const std::string moved = pathText(toPath(dir) / toPath(std::string("neu ") + name));
    EXPECT_EQ(renameNoReplace(file, moved), 0);
    EXPECT_TRUE(fs::is_regular_file(toPath(moved)));
  }
}

TEST(PathSeam, FileTimesKeepTheirNanoseconds) {
  testing::TempDir tmp;
  const std::string file = pathText(tmp.path / toPath("Zeit für Übergröße.ytd"));
  std::ofstream(toPath(file)) << "x";
  // {time to set in ns}: NTFS keeps 100 ns steps, ext4 whole nanoseconds, so
  // every value is a multiple of 100 ns.
  const int64_t cases[] = {1700000000123456700, 1234567890000000000, 1700000000000000100};
  for (const int64_t want : cases) {
    SCOPED_TRACE(want);
    ASSERT_TRUE(setFileTime(file, want));
    int64_t got = 0;
    ASSERT_TRUE(fileTime(file, got));
    EXPECT_EQ(got, want);
    const int fd = openFile(file, OpenAs::Read);
    ASSERT_GE(fd, 0);
    FileInfo info;
    ASSERT_EQ(fileInfo(fd, info), 0);
    closeFile(fd);
    EXPECT_EQ(info.mtime, want);
  }
  int64_t none = 0;
  EXPECT_FALSE(fileTime(pathText(tmp.path / toPath("fehlt.ytd")), none));
}

TEST(PathSeam, FreeSpaceOfFoldersWithAnyName) {
  testing::TempDir tmp;
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const fs::path dir = tmp.path / toPath(name);
    ASSERT_TRUE(fs::create_directories(dir));
    const int64_t free = freeSpace(pathText(dir));
    std::error_code ec;
    const auto want = fs::space(dir, ec);
    ASSERT_FALSE(ec) << ec.message();
    // Others write to the same disk meanwhile: the two readings agree only roughly.
    EXPECT_GT(free, 0);
    EXPECT_LT(std::llabs(free - int64_t(want.available)), int64_t(1) << 30);
  }
  EXPECT_EQ(freeSpace(pathText(tmp.path / toPath("fehlt"))), -1);
}

}  // namespace
}  // namespace vesk::platform
