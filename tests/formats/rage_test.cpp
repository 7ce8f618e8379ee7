// Container reader: size flags, segment reads, text reads, the safe boundary,
// both inflate engines and the truncation loop.
#include <gtest/gtest.h>

#include <filesystem>

#include <functional>
#include <stdexcept>

#include "fixtures/fixture.h"
#include "formats/rage.h"
#include "formats/texture.h"
#include "formats/ydd.h"
#include "formats/ytd.h"
#include "platform/fspath.h"
#include "support/testutil.h"

namespace vesk {
using vesk::platform::pathText;
using vesk::platform::toPath;
namespace {

namespace fx = fixture;

// Checks the resource reader from the inside out: size arithmetic first, then typed reads on
// hand-built segments, then whole containers packed by the fixtures and parsed back. A pointer's
// leading hex digit 5 selects Sys and 6 selects Gfx; the rest is the offset. Failed reads throw,
// and safe turns that into a message, so the checks compare exact error texts, with an empty
// string meaning success. The last tests go through real files in a temporary folder.
std::string abortOf(const std::function<void()>& fn) { return safe(fn); }

// The low four bits shift the 512-byte page, and the higher fields count units of 1 to 256 pages.
// For 0x90 the shift is 0, bit 4 gives 256 and bit 7 gives 64: 320 pages of 512 bytes.
TEST(SizeFromFlags, WorkedExamplesAndFields) {
  // columns: flags, expected size in bytes
  struct Case {
    uint32_t flags;
    int64_t size;
  } cases[] = {
      {0x00000090, 163840},                // (256 + 64) * 512
      {(1u << 27) | 1, 1024},              // one unit, page 1024
      {0, 0},
      {0xF0000090, 163840},                // bits 28-31 ignored
      {1u << 26, 2 * 512},
      {1u << 25, 4 * 512},
      {1u << 24, 8 * 512},
      {127u << 17, 127 * 16 * 512},
      {63u << 11, 63 * 32 * 512},
      {15u << 7, 15 * 64 * 512},
      {3u << 5, 3 * 128 * 512},
      {(1u << 4) | 0xF, int64_t(256) * (512ll << 15)},  // 2 GiB: needs 64-bit arithmetic
      {0x0FFFFFFF, int64_t(1 + 2 + 4 + 8 + 127 * 16 + 63 * 32 + 15 * 64 + 3 * 128 + 256) * (512ll << 15)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(sizeFromFlags(c.flags), c.size);
  }
}

TEST(SizeFromFlags, FixtureEncoderRoundTrip) {
  // The fixture's flags encoder must cover every size with at most one page of slack.
  for (uint64_t size = 1; size < (64u << 20); size = size * 3 / 2 + 7) {
    SCOPED_TRACE(size);
    const int64_t got = sizeFromFlags(fx::flagsForSize(size));
    ASSERT_GE(got, int64_t(size));
    // For size 1 the bound is 514, so one 512-byte page passes and 1024 bytes would not.
    ASSERT_LT(got, int64_t(size) * 2 + 512);
  }
}

// Byte i holds i + 1, so a value read back reveals its offset: offset 63 holds 64. Gfx stays
// empty, which the graphics pointer case relies on.
Resource resourceWithSys(size_t n) {
  Resource r;
  r.Sys.resize(n);
  for (size_t i = 0; i < n; ++i) r.Sys[i] = uint8_t(i + 1);
  return r;
}

// Two messages are kept apart: a pointer that names no existing byte is invalid, while a valid
// start with a negative or too large length is an access outside the segment. With 64 bytes, a u16
// at 0x5000003F starts on the last byte and fails on length. 0x150000000 would look valid if cut
// to 32 bits.
TEST(ResourceReads, PointerEdges) {
  const Resource r = resourceWithSys(64);
  // columns: what, read, expected message ("" = accepted)
  struct Case {
    const char* what;
    std::function<void()> read;
    std::string expect;
  } cases[] = {
      {"last byte u8", [&] { EXPECT_EQ(r.u8(0x5000003F), 64); }, ""},
      {"last byte u16", [&] { r.u16(0x5000003F); }, "Zugriff außerhalb des Segments (0x5000003f, 2 Bytes)"},
      {"one past end", [&] { r.u8(0x50000040); }, "ungültiger Zeiger 0x50000040"},
      {"null pointer", [&] { r.u8(0); }, "ungültiger Zeiger 0x0"},
      {"upper bits set", [&] { r.u8(0x150000000ull); }, "ungültiger Zeiger 0x150000000"},
      {"tag 7", [&] { r.u8(0x70000000); }, "ungültiger Zeiger 0x70000000"},
      {"empty graphics", [&] { r.u8(0x60000000); }, "ungültiger Zeiger 0x60000000"},
      {"negative count", [&] { r.bytesAt(0x50000000, -1); }, "Zugriff außerhalb des Segments (0x50000000, -1 Bytes)"},
      {"whole segment", [&] { EXPECT_EQ(r.bytesAt(0x50000000, 64).size(), 64u); }, ""},
      {"one more", [&] { r.bytesAt(0x50000000, 65); }, "Zugriff außerhalb des Segments (0x50000000, 65 Bytes)"},
      {"u64 little-endian", [&] { EXPECT_EQ(r.u64(0x50000000), 0x0807060504030201ull); }, ""},
      {"u32 little-endian", [&] { EXPECT_EQ(r.u32(0x50000004), 0x08070605u); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(abortOf(c.read), c.expect);
  }
}

TEST(ResourceReads, GraphicsSegmentAndWritableView) {
  Resource r = resourceWithSys(16);
  r.Gfx.assign(4097, 0);
  r.Gfx[4096] = 0xAB;
  EXPECT_EQ(r.u8(0x60000000 + 4096), 0xAB);
  // seg must return a view into the segment, not a copy, or this write would not reach Gfx.
  r.seg(0x60000000 + 4096)[0] = 0xCD;
  EXPECT_EQ(r.Gfx[4096], 0xCD);
  EXPECT_EQ(r.seg(0x50000004).size(), 12u);
}

// The limit is 512 bytes without the terminator: 513 is refused even though a NUL follows. The
// 40-byte text has no NUL before the segment ends and must abort there.
TEST(ResourceReads, CString) {
  // columns: text length, terminated, expected message ("" = accepted)
  struct Case {
    size_t len;
    bool nul;
    bool ok;
  } cases[] = {{0, true, true}, {5, true, true}, {512, true, true}, {513, true, false}, {40, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    Resource r;
    // Eight zero bytes put the text at offset 8, so a read that ignored the offset would return an
    // empty text.
    r.Sys.assign(8, 0);
    r.Sys.insert(r.Sys.end(), c.len, 'x');
    if (c.nul) r.Sys.push_back(0);
    std::string got;
    const auto err = safe([&] { got = r.cstring(0x50000008); });
    if (c.ok) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(got, std::string(c.len, 'x'));
    } else {
      EXPECT_EQ(err, "ungültiger Text bei 0x50000008");
    }
  }
  Resource r;
  r.Sys = {'a', 0xC3, 0xA4, 0x01, 0};  // bytes kept as stored
  EXPECT_EQ(r.cstring(0x50000000), std::string("a\xC3\xA4\x01"));
}

// Text raised through fail comes back unchanged, a standard exception gets a prefix before what(),
// and other thrown types get a fixed text. Nothing is rolled back: partial keeps its 7.
TEST(Safe, ConvertsAbortsAndOtherFailuresKeepingPartialResults) {
  int partial = 0;
  EXPECT_EQ(safe([&] {
              partial = 7;
              fail("Wert %d und %s", 3, "Text");
            }),
            "Wert 3 und Text");
  EXPECT_EQ(partial, 7);
  EXPECT_EQ(safe([] { throw std::out_of_range("vector::at"); }), "Parserfehler: vector::at");
  EXPECT_EQ(safe([] { throw 42; }), "Parserfehler: unbekannter Fehler");
  EXPECT_EQ(safe([] {}), "");
}

// ---- containers ----

fx::Segments smallSegments() {
  fx::Segments s;
  s.version = 165;
  // Neither 3000 nor 9000 is a multiple of 512, so the unpacked segments are larger than the data
  // put in.
  s.sys.resize(3000);
  s.gfx.resize(9000);
  for (size_t i = 0; i < s.sys.size(); ++i) s.sys[i] = uint8_t(i * 7);
  for (size_t i = 0; i < s.gfx.size(); ++i) s.gfx[i] = uint8_t(i * 13 + 1);
  return s;
}

const InflateEngine kEngines[] = {InflateEngine::zlib, InflateEngine::libdeflate};

TEST(ParseResourceBytes, ReadsBothSegmentsAtExactSize) {
  const auto s = smallSegments();
  const auto file = fx::packRSC7(s);
  for (auto engine : kEngines) {
    SCOPED_TRACE(int(engine));
    Resource r;
    ASSERT_EQ(parseResourceBytesWith(engine, file, false, r), "");
    EXPECT_EQ(r.Version, 165u);
    ASSERT_EQ(int64_t(r.Sys.size()), sizeFromFlags(fx::flagsForSize(3000)));
    ASSERT_EQ(int64_t(r.Gfx.size()), sizeFromFlags(fx::flagsForSize(9000)));
    // Compares just the 3000 bytes put in; what follows them up to the flag size is not checked
    // here.
    EXPECT_TRUE(std::equal(s.sys.begin(), s.sys.end(), r.Sys.begin()));
    EXPECT_TRUE(std::equal(s.gfx.begin(), s.gfx.end(), r.Gfx.begin()));
    Resource sysOnly;
    ASSERT_EQ(parseResourceBytesWith(engine, file, true, sysOnly), "");
    EXPECT_EQ(sysOnly.Sys, r.Sys);
    EXPECT_TRUE(sysOnly.Gfx.empty());
  }
}

// The damaged-container cases live in the one table of damaged_test.cpp.

TEST(ParseResourceBytes, GraphicsFlagsZeroGiveEmptyGraphicsSegment) {
  fx::Segments s = smallSegments();
  s.gfx.clear();
  Resource r;
  ASSERT_EQ(parseResourceBytes(fx::packRSC7(s), false, r), "");
  EXPECT_TRUE(r.Gfx.empty());
  EXPECT_EQ(safe([&] { r.u8(0x60000000); }), "ungültiger Zeiger 0x60000000");
}

TEST(ParseResourceBytes, EveryPrefixOfAValidFileFailsCleanly) {
  // A prefix can only load when nothing but the stream's end marker is missing
  // (both segments already complete); then it must equal the whole file's result.
  fx::YtdSpec textures;
  textures.textures = {{"a", 16, 16, kFmtDXT5, -1, 1, true}, {"b", 8, 4, kFmtA8R8G8B8, -1, 2, true}};
  // columns: name, file, parse step run after loading
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::function<void(const Resource&)> parse;
  } cases[] = {
      {"drawables", fx::buildYDD(fx::YddSpec{}), [](const Resource& r) { (void)parseYDD(r); }},
      {"textures", fx::buildYTD(textures), [](const Resource& r) {
         for (const auto& t : parseYTD(r)) (void)decodeTexture(t, r, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Resource whole;
    ASSERT_EQ(parseResourceBytes(c.file, false, whole), "");
    // The full file has to load and parse first, otherwise failing prefixes would prove nothing.
    ASSERT_EQ(safe([&] { c.parse(whole); }), "");
    size_t loaded = 0;
    for (size_t n = 0; n < c.file.size(); ++n) {
      SCOPED_TRACE(n);
      std::vector<uint8_t> prefix(c.file.begin(), c.file.begin() + n);
      Resource r;
      auto err = parseResourceBytes(prefix, false, r);
      // A cut file may also fail here, while parsing; that counts as long as it surfaces as a
      // message.
      if (err.empty()) err = safe([&] { c.parse(r); });
      if (err.empty()) {
        ++loaded;
        // Four lengths meet this bound, size - 4 to size - 1, which gives the limit of 4 below.
        EXPECT_GE(n, c.file.size() - 4);
        EXPECT_EQ(r.Sys, whole.Sys);
        EXPECT_EQ(r.Gfx, whole.Gfx);
      }
    }
    EXPECT_LE(loaded, 4u);
  }
}

TEST(LoadResource, ReadsFilesAndReportsMissingOnes) {
  const testing::TempDir tmp;
  const std::string dir = tmp.str();
  const auto file = fx::buildYDD(fx::YddSpec{});
  ASSERT_EQ(fx::writeFile(dir + "/a.ydd", file), "");
  Resource r;
  EXPECT_EQ(loadResource(dir + "/a.ydd", false, r), "");
  EXPECT_FALSE(r.Sys.empty());
  const auto err = loadResource(dir + "/fehlt.ydd", false, r);
  EXPECT_NE(err.find("fehlt.ydd"), std::string::npos) << err;
}

// Which error wins pins the order of checks: 6 GiB without the magic reports the missing header,
// not the size. That size also needs more than 32 bits to print correctly.
TEST(LoadResource, HeaderIsCheckedBeforeTheFileIsRead) {
  const testing::TempDir tmp;
  const std::string dir = tmp.str();
  const auto good = fx::buildYDD(fx::YddSpec{});
  int64_t sys = 0, gfx = 0;
  {
    // The limit depends on the unpacked segment sizes, so the good file is parsed once in memory
    // to learn them.
    Resource r;
    ASSERT_EQ(parseResourceBytes(good, false, r), "");
    sys = int64_t(r.Sys.size()), gfx = int64_t(r.Gfx.size());
  }
  const int64_t limit = maxContainerFileSize(sys, gfx);
  // size must not be below the length of good, or resize would cut the container instead of
  // padding it.
  auto withTail = [&](int64_t size) {
    auto b = good;
    b.resize(size_t(size), 0xA5);
    return b;
  };
  std::vector<uint8_t> notRsc7(good);
  notRsc7[0] = 'X';
  // columns: name, file size (the file is extended with a hole to it), bytes,
  // expected error ("" = loads, both with and without the system segment only)
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uintmax_t holeTo;
    std::string err;
  } cases[] = {
      {"exact", good, 0, ""},
      {"trailing bytes up to the limit", withTail(limit), 0, ""},
      {"one byte past the limit", withTail(limit + 1), 0,
       "Datei größer, als ihre Segmente erlauben (" + std::to_string(limit + 1) + " Bytes)"},
      {"6 GiB hole", good, uintmax_t(6) << 30, "Datei größer, als ihre Segmente erlauben (6442450944 Bytes)"},
      {"6 GiB without a header", notRsc7, uintmax_t(6) << 30, "keine GTA-V-Ressource (RSC7 fehlt)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".ydd";
    ASSERT_EQ(fx::writeFile(path, c.bytes), "");
    // Extends the file without writing the data here; the added range reads as zeros.
    if (c.holeTo) std::filesystem::resize_file(toPath(path), c.holeTo);
    // Both modes must give the same verdict, so the limit counts the graphics segment even when it
    // is not wanted.
    for (bool sysOnly : {false, true}) {
      Resource r;
      EXPECT_EQ(loadResource(path, sysOnly, r), c.err);
      // A refused file must leave Sys empty rather than partly filled.
      EXPECT_EQ(r.Sys.empty(), !c.err.empty());
    }
    std::filesystem::remove(toPath(path));
  }
}

}  // namespace
}  // namespace vesk
