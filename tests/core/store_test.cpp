#include "core/store.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstring>
#include <functional>

#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using testing::TempDir;

// The file's identity on its volume (the inode, or Windows' file index): it
// changes when the file is replaced by another.
unsigned long long inodeOf(const fs::path& p) {
#ifdef _WIN32
  HANDLE h = CreateFileW(p.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  return ok ? (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
#else
  struct stat st {};
  return stat(pathText(p).c_str(), &st) == 0 ? st.st_ino : 0;
#endif
}

TEST(Store, TagsRootsInsideTheDataFolder) {
  TempDir d;
  auto s = Store::open(d.str());
  EXPECT_TRUE(fs::is_directory(d.path / "thumbs2"));
  // columns: root as given, form in the file
  const std::pair<std::string, std::string> cases[] = {
      {pathText(d.path / "library" / "packA"), "@data/library/packA"},
      {d.str(), d.str()},  // the data folder itself stays untagged
      {"/somewhere/else", "/somewhere/else"},
      {pathText(d.path / ".." / "sibling"), pathText(d.path / ".." / "sibling")},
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
  EXPECT_EQ(roots[0], pathText(d.path / "library" / "packA"));
  EXPECT_EQ(again->untag("@data/a/b"), pathText(d.path / "a" / "b"));
}

TEST(Store, FileLayoutAndSingleWriteForDuplicates) {
  TempDir d;
  auto s = Store::open(d.str());
  s->AddRoot("/r1");
  auto first = inodeOf(d.path / "library.json");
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
  EXPECT_EQ(s->ThumbPath("abc"), pathText(d.path / "thumbs2" / "abc.png"));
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

TEST(Store, FailedSaveIsReportedAndUndone) {
  TempDir d;
  auto s = Store::open(d.str());
  ASSERT_EQ(s->AddRoot("/kept"), "");
  ASSERT_EQ(s->SetMeta("k", true, {"alt"}, "", ""), "");
  ASSERT_EQ(s->SetHidden({"h"}, true), "");
  const std::string before = testing::readAll(d.path / "library.json");
  // A folder in place of the file makes every rename into place fail; the
  // file itself waits aside meanwhile.
  fs::rename(d.path / "library.json", d.path / "library.json.aside");
  fs::create_directories(d.path / "library.json" / "x");
  // Columns: change, its name. Each must report the system's message and
  // leave memory as the file has it.
  const std::pair<std::function<std::string()>, const char*> changes[] = {
      {[&] { return s->AddRoot("/new"); }, "AddRoot"},
      {[&] { return s->RemoveRoot("/kept"); }, "RemoveRoot"},
      {[&] { return s->SetMeta("k", false, {"neu"}, "n", ""); }, "SetMeta replace"},
      {[&] { return s->SetMeta("k", false, {}, "", ""); }, "SetMeta remove"},
      {[&] { return s->SetMeta("k2", true, {}, "", ""); }, "SetMeta add"},
      {[&] { return s->MoveMeta("k", "k3"); }, "MoveMeta"},
      {[&] { return s->SetHidden({"h2"}, true); }, "SetHidden add"},
      {[&] { return s->SetHidden({"h"}, false); }, "SetHidden remove"},
      {[&] { return s->ClearHidden(); }, "ClearHidden"},
  };
  for (const auto& [change, name] : changes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(change(), std::strerror(EISDIR));
    EXPECT_EQ(s->Roots(), std::vector<std::string>{"/kept"});
    EXPECT_EQ(s->Meta("k").tags, std::vector<std::string>{"alt"});
    EXPECT_TRUE(s->Meta("k2").tags.empty() && !s->Meta("k2").fav);
    EXPECT_TRUE(s->Meta("k3").tags.empty());
    EXPECT_TRUE(s->Hidden("h"));
    EXPECT_EQ(s->HiddenCount(), 1);
    EXPECT_EQ(testing::readAll(d.path / "library.json.aside"), before);
    EXPECT_TRUE(fs::is_directory(d.path / "library.json" / "x"));
  }
  // No temporary file is left behind by the failed saves.
  for (const auto& e : fs::directory_iterator(d.path))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  // With the obstacle gone the next change saves everything there is.
  fs::remove_all(d.path / "library.json");
  fs::rename(d.path / "library.json.aside", d.path / "library.json");
  EXPECT_EQ(s->AddRoot("/new"), "");
  EXPECT_EQ(Store::open(d.str())->Roots(), (std::vector<std::string>{"/kept", "/new"}));
}

// Text from outside made valid UTF-8 before it goes into a JSON record.
TEST(ValidUTF8, BrokenBytesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Columns: text, text made valid.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Wappen \xC3\xA4", "Wappen \xC3\xA4"},                    // valid text stays
      {std::string("\xFF\xFE\0", 3), fffd + fffd + std::string(1, '\0')},  // the byte 0 is valid
      {"Gr\xFC\xDF" "e", "Gr" + fffd + fffd + "e"},                // Latin-1
      {"\xED\xA0\x80", fffd + fffd + fffd},                         // a surrogate
      {"\xC0\xAF", fffd + fffd},                                     // overlong form
      {"\xF0\x9F\x98\x80\xF0\x9F", "\xF0\x9F\x98\x80" + fffd + fffd},  // cut off at the end
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(valid);
    EXPECT_EQ(toValidUTF8(text), valid);
    EXPECT_TRUE(validUTF8(toValidUTF8(text)));
  }
}

TEST(StateText, RoundTripsEveryByteAndKeepsValidTextAsItIs) {
  // Columns: text in memory, text in the file.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"0a1b2c:pack/jbib_000_u.ydd", "0a1b2c:pack/jbib_000_u.ydd"},
      {"0a1b2c:caf\xC3\xA9/x.ydd", "0a1b2c:caf\xC3\xA9/x.ydd"},  // UTF-8 stays
      {"0a1b2c:caf\xE9/x.ydd", "%0a1b2c:caf%E9/x.ydd"},          // Latin-1 byte
      {"0a1b2c:100%\xFF", "%0a1b2c:100%25%FF"},                  // '%' escaped too
      {"%lit", "%%25lit"},                                       // leading '%'
      {"\xED\xA0\x80", "%%ED%A0%80"},                            // a surrogate is not UTF-8
      {"\xC0\xAF", "%%C0%AF"},                                   // overlong form
      {"\xF0\x9F\x98\x80\xF0\x9F", "%\xF0\x9F\x98\x80%F0%9F"},     // cut-off sequence at the end
      {"/home/a/Kleidung\xFC", "%/home/a/Kleidung%FC"},
  };
  for (const auto& [text, stored] : cases) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(encodeStateText(text), stored);
    EXPECT_EQ(decodeStateText(stored), text);
    EXPECT_TRUE(validUTF8(stored));
  }
  // Every single byte value round-trips.
  for (int b = 0; b < 256; ++b) {
    const std::string text = "k:" + std::string(1, char(b));
    EXPECT_EQ(decodeStateText(encodeStateText(text)), text) << b;
  }
  // Texts from older files are taken as they are, U+FFFD included.
  for (const char* old : {"0a1b2c:caf\xEF\xBF\xBD/x.ydd", "%kaputt%G1", "%kurz%4", "%"}) {
    SCOPED_TRACE(old);
    EXPECT_EQ(decodeStateText(old), std::string(old) == "%" ? "" : old);
  }
}

TEST(Store, KeysAndRootsThatAreNotUTF8RoundTrip) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16, so a root or key that is not UTF-8 cannot arise there";
#endif
  TempDir d;
  const std::string root = "/home/a/Kleidung\xFC", key = "0a1b2c:pack\xE9/jbib_000_u.ydd";
  auto s = Store::open(d.str());
  ASSERT_EQ(s->AddRoot(root), "");
  ASSERT_EQ(s->SetMeta(key, true, {"rot"}, "", ""), "");
  ASSERT_EQ(s->SetHidden({key}, true), "");
  // The file stays valid UTF-8 JSON; the parser refuses anything else.
  ASSERT_TRUE(Json::accept(testing::readAll(d.path / "library.json")));
  auto again = Store::open(d.str());
  EXPECT_EQ(again->Roots(), std::vector<std::string>{root});
  EXPECT_EQ(again->Meta(key).tags, std::vector<std::string>{"rot"});
  EXPECT_TRUE(again->Hidden(key));
  // The same key with U+FFFD in place of the byte, as older versions wrote
  // it, is a different key: it loads, but under its own name.
  testing::writeAll(d.path / "library.json",
                    R"({"roots":[],"meta":{"0a1b2c:pack\ufffd/jbib_000_u.ydd":{"fav":true}}})");
  auto old = Store::open(d.str());
  EXPECT_TRUE(old->Meta("0a1b2c:pack\xEF\xBF\xBD/jbib_000_u.ydd").fav);
}

}  // namespace
}  // namespace vesk
