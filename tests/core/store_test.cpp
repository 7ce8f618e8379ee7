#include "core/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/testutil.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

ino_t inodeOf(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Store, TagsRootsInsideTheDataFolder) {
  TempDir d;
  auto s = Store::open(d.str());
  EXPECT_TRUE(fs::is_directory(d.path / "thumbs2"));
  // columns: root as given, form in the file
  const std::pair<std::string, std::string> cases[] = {
      {(d.path / "library" / "packA").string(), "@data/library/packA"},
      {d.str(), d.str()},  // the data folder itself stays untagged
      {"/somewhere/else", "/somewhere/else"},
      {(d.path / ".." / "sibling").string(), (d.path / ".." / "sibling").string()},
  };
  for (const auto& [root, stored] : cases) {
    SCOPED_TRACE(root);
    EXPECT_EQ(s->tag(root), stored);
    s->AddRoot(root);
  }
  Json file = Json::parse(testing::readAll(d.path / "library.json"));
  ASSERT_EQ(file["roots"].size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(file["roots"][i], cases[i].second);

  // Read back, the tag turns into the folder inside the current data folder.
  auto again = Store::open(d.str());
  auto roots = again->Roots();
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(roots[0], (d.path / "library" / "packA").string());
  EXPECT_EQ(again->untag("@data/a/b"), (d.path / "a" / "b").string());
}

TEST(Store, FileLayoutAndSingleWriteForDuplicates) {
  TempDir d;
  auto s = Store::open(d.str());
  s->AddRoot("/r1");
  ino_t first = inodeOf(d.path / "library.json");
  s->AddRoot("/r1");  // already there: no save, the file is not replaced
  EXPECT_EQ(inodeOf(d.path / "library.json"), first);
  EXPECT_EQ(s->Roots(), std::vector<std::string>{"/r1"});

  s->SetMeta("k1", true, {"a<b"}, "n", "");
  s->SetHidden({"h1"}, true);
  EXPECT_EQ(testing::readAll(d.path / "library.json"),
            "{\n"
            "  \"roots\": [\n"
            "    \"/r1\"\n"
            "  ],\n"
            "  \"meta\": {\n"
            "    \"k1\": {\n"
            "      \"fav\": true,\n"
            "      \"tags\": [\n"
            "        \"a\\u003cb\"\n"
            "      ],\n"
            "      \"note\": \"n\",\n"
            "      \"title\": \"\"\n"
            "    }\n"
            "  },\n"
            "  \"hidden\": {\n"
            "    \"h1\": true\n"
            "  }\n"
            "}");
  EXPECT_FALSE(fs::exists(d.path / "library.json.tmp"));
}

TEST(Store, MetadataAndHiddenSet) {
  TempDir d;
  auto s = Store::open(d.str());
  EXPECT_EQ(s->Meta("none").tags.size(), 0u);
  s->SetMeta("k", false, {"x"}, "", "");
  EXPECT_EQ(s->Meta("k").tags, std::vector<std::string>{"x"});
  s->MoveMeta("k", "k2");
  EXPECT_TRUE(s->Meta("k").tags.empty());
  EXPECT_EQ(s->Meta("k2").tags, std::vector<std::string>{"x"});
  s->SetMeta("k2", false, {}, "", "");  // all empty: the entry goes
  EXPECT_TRUE(Json::parse(testing::readAll(d.path / "library.json"))["meta"].empty());

  s->SetHidden({"a", "b"}, true);
  EXPECT_TRUE(s->Hidden("a"));
  EXPECT_EQ(s->HiddenCount(), 2);
  s->SetHidden({"a"}, false);
  EXPECT_EQ(s->HiddenCount(), 1);
  s->ClearHidden();
  EXPECT_EQ(s->HiddenCount(), 0);
  Json file = Json::parse(testing::readAll(d.path / "library.json"));
  EXPECT_FALSE(file.contains("hidden"));
  EXPECT_EQ(s->ThumbPath("abc"), (d.path / "thumbs2" / "abc.png").string());
}

TEST(Store, TolerantLoad) {
  // columns: file content, expected roots after loading
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"not json", {}},
      {"[1,2]", {}},
      {"{\"roots\": 5, \"meta\": {\"k\": {\"fav\": true}}}", {}},
      {"{\"roots\": [\"/a\", 7, \"/b\"], \"meta\": \"x\", \"hidden\": []}", {"/a", "/b"}},
  };
  for (const auto& [content, roots] : cases) {
    SCOPED_TRACE(content);
    TempDir d;
    testing::writeAll(d.path / "library.json", content);
    auto s = Store::open(d.str());
    EXPECT_EQ(s->Roots(), roots);
  }
  // An invalid file is replaced at the next change.
  TempDir d;
  testing::writeAll(d.path / "library.json", "{{{");
  auto s = Store::open(d.str());
  s->AddRoot("/x");
  EXPECT_EQ(Json::parse(testing::readAll(d.path / "library.json"))["roots"][0], "/x");
}

TEST(Store, FailedSaveKeepsTheOldFileAndMemory) {
  TempDir d;
  auto s = Store::open(d.str());
  s->AddRoot("/kept");
  std::string before = testing::readAll(d.path / "library.json");
  // A folder in place of the temporary file makes every save fail.
  fs::create_directories(d.path / "library.json.tmp");
  s->AddRoot("/new");
  EXPECT_EQ(testing::readAll(d.path / "library.json"), before);
  EXPECT_EQ(s->Roots(), (std::vector<std::string>{"/kept", "/new"}));
}

}  // namespace
}  // namespace vesk
