// Every way a damaged container, drawable dictionary or texture dictionary is
// refused, as one table of files built with the fixture builder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fixtures/fixture.h"
#include "formats/texture.h"
#include "formats/ydd.h"
#include "formats/ytd.h"

namespace vesk {
namespace {

namespace fx = fixture;

// Packs intact fixture layouts, damages copies of them, and checks the exact error text that
// loading and reading them back gives. The test lays out one drawable and one texture dictionary,
// and the table's rows patch fields at addresses recorded in those layouts or override the
// container's size flags. A row then goes through run, which loads the bytes and, if that works,
// takes the row's Step: list drawables, list textures, or decode the first texture. Errors travel
// as strings, with "" for success, so good and bad files share one comparison. Both inflate
// engines must satisfy the same row.
enum class Step { drawables, textures, decode };

// Loads, then lists or parses inside safe; decode also decodes the first texture
// at full size. Returns the first error or "".
std::string run(InflateEngine engine, const std::vector<uint8_t>& file, bool sysOnly, Step step) {
  // Filled by the load and then read by the chosen step, so a pointer into a segment that was not
  // loaded shows up as an error of the step and not of the load.
  Resource r;
  if (auto err = parseResourceBytesWith(engine, file, sysOnly, r); !err.empty()) {
    // EXPECT rather than ASSERT, because the fatal form needs a function returning void; the load
    // error is still returned and compared even if a segment was left behind.
    EXPECT_TRUE(r.Sys.empty() && r.Gfx.empty()) << "a failed load keeps no segment";
    return err;
  }
  switch (step) {
    case Step::drawables: {
      // The scanner's statistics walk must refuse a file exactly as the full parse does.
      const std::string full = safe([&] { (void)parseYDD(r); });
      // Compares the two messages as text, so both walks must fail at the same field with the same
      // address, or both succeed with "". A check added to one parser but not to the other fails
      // here, even when the row's own expectation still holds.
      EXPECT_EQ(safe([&] { (void)statsYDD(r); }), full) << "statistics path";
      return full;
    }
    case Step::textures:
      // Listing reads records and names only, so rows with this step can load the system segment
      // alone. That is why a graphics segment larger than the stream is expected to pass in a
      // system-only load and to fail in a full one.
      return safe([&] { (void)parseYTD(r); });
    case Step::decode:
      return safe([&] {
        auto list = parseYTD(r);
        // Guards list[0] below. No row expects "leer", so a dictionary that unexpectedly parses to
        // nothing fails its row instead of indexing an empty list.
        if (list.empty()) fail("leer");
        (void)decodeTexture(list[0], r, 0);
      });
  }
  // Reached only for a value outside the enumerators, since every case above returns. No row
  // expects "?", so it could not pass for a success.
  return "?";
}

// Lowercase, without leading zeros, to match the parser's messages character for character: 0
// gives "0x0". The longest result is 2 + 16 digits plus the terminator, 19 bytes, well inside the
// buffer.
std::string hex(uint64_t v) {
  char b[32];
  snprintf(b, sizeof b, "0x%llx", (unsigned long long)v);
  return b;
}

// Padded segment sizes as the container stores them.
int64_t padded(size_t n) { return sizeFromFlags(fx::flagsForSize(n)); }

// Rows depend on the builder's default layouts. Changing those defaults changes counts and sizes
// that are written out in the expected messages, such as 8 vertices, stride 28 or a 64x64 texture.
TEST(DamagedFiles, EveryCaseEndsInItsMessage) {
  const fx::Segments Y = fx::layoutYDD(fx::YddSpec{});
  const fx::Segments T = fx::layoutYTD(fx::YtdSpec{});
  const auto& y = Y.at;
  const auto& t = T.at;
  // Applies one damage to a fresh copy of the intact layout and packs it. Y itself stays
  // untouched, so damages do not add up from row to row and the addresses in y hold for every one
  // of them.
  auto ydd = [&](const std::function<void(fx::Segments&)>& damage, fx::PackOptions o = {}) {
    fx::Segments s = Y;
    damage(s);
    return fx::packRSC7(s, o);
  };
  // The same for the texture dictionary, starting from T; addresses from t belong here and those
  // from y to ydd, as the two layouts are separate.
  auto ytd = [&](const std::function<void(fx::Segments&)>& damage, fx::PackOptions o = {}) {
    fx::Segments s = T;
    damage(s);
    return fx::packRSC7(s, o);
  };
  // Overrides what the header claims without changing the data. An empty optional leaves that
  // segment's flags to the packer, while 0u is a real value: "system flags 0" expects size 0 next
  // to the unchanged graphics size.
  auto flags = [](std::optional<uint32_t> sf, std::optional<uint32_t> gf, size_t trailing = 0) {
    fx::PackOptions o;
    o.sysFlags = sf;
    o.gfxFlags = gf;
    o.trailingBytes = trailing;
    return o;
  };
  const auto good = ydd([](auto&) {});
  // Bounds are checked against the padded size, not the bytes laid out. An address just behind the
  // real data may still lie in the padding, so the past-the-end rows and the size messages need
  // these values.
  const int64_t ySys = padded(Y.sys.size()), yGfx = padded(Y.gfx.size());
  const int64_t tSys = padded(T.sys.size());
  // Asks for 536870912 + 512 bytes, just over the limit. Flags hold only certain sizes, so the
  // rows take the size in the message from sizeFromFlags(over512) and not from this sum.
  const uint32_t over512 = fx::flagsForSize((512u << 20) + 512);
  // The container header is 16 bytes, so this file has valid sizes and no compressed data. It gets
  // past the magic check and fails in decompression, whereas the 15-byte row is already refused as
  // no resource.
  const std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 16);
  std::vector<uint8_t> corrupt = good;
  // Starts behind the header so that the sizes stay valid and the decompressor is what refuses the
  // file.
  for (size_t i = 16; i < corrupt.size(); ++i) corrupt[i] = 0xFF;
  // Addresses in the first geometry. Its 8 vertices of 28 bytes make the 224 bytes, and its 18
  // two-byte indices the 36 bytes, named in the out-of-segment messages. Index offset 34 is
  // therefore the last index. The count 3145731 is 3 * 1048577, divisible by three like a valid
  // count, so that row tests the upper limit and the one with 17 the divisibility.
  const uint64_t vb = y.vertexBuffer[0], ib = y.indexBuffer[0], decl = y.declaration[0];
  const uint64_t geom = y.geometry[0], model = y.model[0], tex = t.texture[0];
  // First address behind each padded segment: system addresses start at 0x50000000, graphics
  // addresses at 0x60000000. A 224-byte read at gfxEnd - 100 starts inside and runs 124 bytes
  // over, which gives the range error rather than the invalid pointer one.
  const uint64_t gfxEnd = 0x60000000 + uint64_t(yGfx), sysEndT = 0x50000000 + uint64_t(tSys);
  // One 4-bit type per semantic, at four times its bit number in the mask: bits 0, 3 and 6 make
  // mask 0x49 and shifts 0, 12 and 24. Type 6 takes 12 bytes and type 1 takes 4, so 12 + 12 + 4 =
  // 28, the stride. Mask 0x4B with another type 6 at shift 4 gives the 40 bytes of the extra
  // semantic row.
  const uint64_t defaultTypes = (6ull << 0) | (6ull << 12) | (1ull << 24);  // pos, normal, uv
  // Replaces mask and types together, leaving the stride at 28. A row that should fail on an
  // unknown type keeps the other types valid, so the message names the type under test.
  auto patchTypes = [&](uint32_t mask, uint64_t types) {
    return ydd([=](fx::Segments& s) {
      s.put32(decl, mask);
      s.put64(decl + 8, types);
    });
  };

  // columns: name, file, system segment only, step, expected message ("" = no
  // error; a text ending in ": " is a prefix followed by the decompressor's text)
  struct Case {
    // Shown by SCOPED_TRACE when a row fails, so it should tell the rows apart.
    const char* name;
    // Built while the table is initialised, before any row runs, so the packed files are all in
    // memory together.
    std::vector<uint8_t> file;
    bool sysOnly;
    Step step;
    // For a bad pointer the address is that of the first field read through it, not always the
    // stored value: a drawable pointer 0x70000000 is reported as 0x70000030 because the bounding
    // box at 0x30 is read first.
    std::string expect;
  } cases[] = {
      // ---- container ----
      {"valid drawables", good, false, Step::drawables, ""},
      {"valid textures", ytd([](auto&) {}), true, Step::textures, ""},
      {"valid decode", ytd([](auto&) {}), false, Step::decode, ""},
      {"trailing bytes", ydd([](auto&) {}, flags({}, {}, 100)), false, Step::drawables, ""},
      {"empty file", {}, false, Step::drawables, "keine GTA-V-Ressource (RSC7 fehlt)"},
      {"15 bytes", {good.begin(), good.begin() + 15}, false, Step::drawables, "keine GTA-V-Ressource (RSC7 fehlt)"},
      {"wrong magic", [&] { auto b = good; b[3] = '8'; return b; }(), false, Step::drawables,
       "keine GTA-V-Ressource (RSC7 fehlt)"},
      {"system flags 0", ydd([](auto&) {}, flags(0u, {})), false, Step::drawables,
       "ungültige Segmentgrößen (0 / " + std::to_string(yGfx) + ")"},
      {"system above 512 MiB", ydd([](auto&) {}, flags(over512, {})), false, Step::drawables,
       "ungültige Segmentgrößen (" + std::to_string(sizeFromFlags(over512)) + " / " + std::to_string(yGfx) + ")"},
      {"graphics above 512 MiB, system only", ydd([](auto&) {}, flags({}, over512)), true, Step::drawables,
       "ungültige Segmentgrößen (" + std::to_string(ySys) + " / " + std::to_string(sizeFromFlags(over512)) + ")"},
      {"system exactly 512 MiB, no data",
       [&] { auto b = headerOnly; uint32_t f = fx::flagsForSize(512u << 20); std::memcpy(b.data() + 8, &f, 4); return b; }(),
       false, Step::drawables, "Entpacken fehlgeschlagen (verschlüsselt oder beschädigt): Daten enden vorzeitig"},
      {"header only", headerOnly, false, Step::drawables,
       "Entpacken fehlgeschlagen (verschlüsselt oder beschädigt): Daten enden vorzeitig"},
      {"header only, system only", headerOnly, true, Step::textures,
       "Entpacken fehlgeschlagen (verschlüsselt oder beschädigt): Daten enden vorzeitig"},
      {"corrupt stream", corrupt, false, Step::drawables, "Entpacken fehlgeschlagen (verschlüsselt oder beschädigt): "},
      {"system larger than stream", ydd([](auto&) {}, flags(fx::flagsForSize(1 << 20), 0u)), false, Step::drawables,
       "Entpacken fehlgeschlagen (verschlüsselt oder beschädigt): Daten enden vorzeitig"},
      {"graphics larger than stream", ytd([](auto&) {}, flags({}, fx::flagsForSize(1 << 20))), false, Step::textures,
       "Grafiksegment unvollständig: Daten enden vorzeitig"},
      {"graphics larger than stream, system only", ytd([](auto&) {}, flags({}, fx::flagsForSize(1 << 20))), true,
       Step::textures, ""},
      {"graphics flags 0, vertex data there", ydd([](auto&) {}, flags({}, 0u)), false, Step::drawables,
       "ungültiger Zeiger " + hex(y.vertexData[0])},

      // ---- drawable dictionary ----
      {"0 drawables", ydd([&](auto& s) { s.put16(y.dict + 0x38, 0); }), false, Step::drawables,
       "unerwartete Anzahl Drawables (0)"},
      {"65 drawables", ydd([&](auto& s) { s.put16(y.dict + 0x38, 65); }), false, Step::drawables,
       "unerwartete Anzahl Drawables (65)"},
      {"drawable array pointer 0", ydd([&](auto& s) { s.put64(y.dict + 0x30, 0); }), false, Step::drawables,
       "ungültiger Zeiger 0x0"},
      {"drawable array past the segment", ydd([&](auto& s) { s.put64(y.dict + 0x30, 0x50000000 + ySys); }), false,
       Step::drawables, "ungültiger Zeiger " + hex(0x50000000 + ySys)},
      {"drawable pointer with upper bits", ydd([&](auto& s) { s.put64(y.dictArray, y.drawable[0] | (1ull << 32)); }),
       false, Step::drawables, "ungültiger Zeiger " + hex((y.drawable[0] | (1ull << 32)) + 0x30)},
      {"drawable pointer tag 7", ydd([&](auto& s) { s.put64(y.dictArray, 0x70000000); }), false, Step::drawables,
       "ungültiger Zeiger 0x70000030"},  // the first field read, the bounding box
      {"model list pointer tag 3", ydd([&](auto& s) { s.put64(y.drawable[0] + 0x50, 0x30000010); }), false,
       Step::drawables, "ungültiger Zeiger 0x30000010"},
      {"model pointer 0", ydd([&](auto& s) { s.put64(s.get64(y.modelList[0]), 0); }), false, Step::drawables,
       "ungültiger Zeiger 0x8"},  // the model's first field
      {"257 geometries", ydd([&](auto& s) { s.put16(model + 16, 257); }), false, Step::drawables,
       "zu viele Geometrien (257)"},
      {"geometry array pointer 0", ydd([&](auto& s) { s.put64(model + 8, 0); }), false, Step::drawables,
       "ungültiger Zeiger 0x0"},
      {"shader mapping pointer tag 4", ydd([&](auto& s) { s.put64(model + 32, 0x40000000); }), false,
       Step::drawables, "ungültiger Zeiger 0x40000000"},
      {"no vertex buffer", ydd([&](auto& s) { s.put64(geom + 24, 0); }), false, Step::drawables,
       "Geometrie ohne Puffer"},
      {"no index buffer", ydd([&](auto& s) { s.put64(geom + 56, 0); }), false, Step::drawables,
       "Geometrie ohne Puffer"},
      {"0 vertices", ydd([&](auto& s) { s.put32(vb + 24, 0); }), false, Step::drawables,
       "ungültiger Vertexpuffer (0 Vertices, Stride 28)"},
      {"1048577 vertices", ydd([&](auto& s) { s.put32(vb + 24, 0x100001); }), false, Step::drawables,
       "ungültiger Vertexpuffer (1048577 Vertices, Stride 28)"},
      {"stride 0", ydd([&](auto& s) { s.put16(vb + 8, 0); }), false, Step::drawables,
       "ungültiger Vertexpuffer (8 Vertices, Stride 0)"},
      {"stride 257", ydd([&](auto& s) { s.put16(vb + 8, 257); }), false, Step::drawables,
       "ungültiger Vertexpuffer (8 Vertices, Stride 257)"},
      {"declaration pointer 0", ydd([&](auto& s) { s.put64(vb + 48, 0); }), false, Step::drawables,
       "ungültiger Zeiger 0x0"},
      {"position type 0", patchTypes(0x49, defaultTypes & ~0xFull), false, Step::drawables,
       "unbekanntes Vertexformat 0"},
      {"normal type 11", patchTypes(0x49, (defaultTypes & ~(0xFull << 12)) | (11ull << 12)), false,
       Step::drawables, "unbekanntes Vertexformat 11"},
      {"undecoded semantic type 15", patchTypes(0x249, defaultTypes | (15ull << 36)), false, Step::drawables,
       "unbekanntes Vertexformat 15"},
      {"stride above the declaration", ydd([&](auto& s) { s.put16(vb + 8, 32); }), false, Step::drawables,
       "Vertexdeklaration (28 Bytes) passt nicht zum Stride (32)"},
      {"stride below the declaration", ydd([&](auto& s) { s.put16(vb + 8, 24); }), false, Step::drawables,
       "Vertexdeklaration (28 Bytes) passt nicht zum Stride (24)"},
      {"extra semantic in the mask", patchTypes(0x4B, defaultTypes | (6ull << 4)), false, Step::drawables,
       "Vertexdeklaration (40 Bytes) passt nicht zum Stride (28)"},
      {"vertex data past the segment", ydd([&](auto& s) { s.put64(vb + 16, gfxEnd - 100); }), false,
       Step::drawables, "Zugriff außerhalb des Segments (" + hex(gfxEnd - 100) + ", 224 Bytes)"},
      {"vertex data pointer 0", ydd([&](auto& s) { s.put64(vb + 16, 0); }), false, Step::drawables,
       "ungültiger Zeiger 0x0"},
      {"0 indices", ydd([&](auto& s) { s.put32(ib + 8, 0); }), false, Step::drawables,
       "ungültiger Indexpuffer (0 Indizes)"},
      {"17 indices", ydd([&](auto& s) { s.put32(ib + 8, 17); }), false, Step::drawables,
       "ungültiger Indexpuffer (17 Indizes)"},
      {"3145731 indices", ydd([&](auto& s) { s.put32(ib + 8, 0x300003); }), false, Step::drawables,
       "ungültiger Indexpuffer (3145731 Indizes)"},
      {"index equal to the vertex count", ydd([&](auto& s) { s.put16(y.indexData[0] + 8, 8); }), false,
       Step::drawables, "Index außerhalb der Vertices"},
      {"index 65535", ydd([&](auto& s) { s.put16(y.indexData[0] + 34, 65535); }), false, Step::drawables,
       "Index außerhalb der Vertices"},
      {"index data past the segment", ydd([&](auto& s) { s.put64(ib + 16, gfxEnd - 4); }), false, Step::drawables,
       "Zugriff außerhalb des Segments (" + hex(gfxEnd - 4) + ", 36 Bytes)"},

      // ---- texture dictionary ----
      {"1025 textures", ytd([&](auto& s) { s.put16(t.dict + 0x38, 1025); }), true, Step::textures,
       "unerwartete Anzahl Texturen (1025)"},
      {"texture array pointer 0", ytd([&](auto& s) { s.put64(t.dict + 0x30, 0); }), true, Step::textures,
       "ungültiger Zeiger 0x0"},
      {"record pointer tag 1", ytd([&](auto& s) { s.put64(t.dictArray, 0x10000000); }), true, Step::textures,
       "ungültiger Zeiger 0x10000028"},  // the name field
      {"record at the segment end", ytd([&](auto& s) { s.put64(t.dictArray, sysEndT - 8); }), true, Step::textures,
       "ungültiger Zeiger " + hex(sysEndT - 8 + 0x28)},
      {"name pointer 0", ytd([&](auto& s) { s.put64(tex + 0x28, 0); }), true, Step::textures,
       "ungültiger Zeiger 0x0"},
      {"name of 513 bytes", ytd([&](auto& s) {
         // Takes the end of the segment before anything is appended, which is also the address the
         // expected message computes from T.sys.size().
         const uint64_t at = 0x50000000 + s.sys.size();
         s.putBytes(at, std::vector<uint8_t>(513, 'n'));
         // The terminator is there, so the refusal comes from the length of 513 and not from a
         // missing end.
         s.put8(at + 513, 0);
         s.put64(tex + 0x28, at);
       }),
       true, Step::textures, "ungültiger Text bei " + hex(0x50000000 + T.sys.size())},
      {"name running to the segment end", ytd([&](auto& s) {
         // Fills the segment up to its padded size, so no zero padding is left that would end the
         // name.
         s.sys.resize(size_t(tSys), 'n');
         // resize writes only the bytes it adds. If the padding was shorter than 20 bytes, the
         // start of the name would still be old data, possibly with a zero in it.
         std::fill(s.sys.end() - 20, s.sys.end(), 'n');
         s.put64(tex + 0x28, sysEndT - 20);
       }),
       true, Step::textures, "ungültiger Text bei " + hex(sysEndT - 20)},

      // ---- decoding ----
      {"width 16385", ytd([&](auto& s) { s.put16(tex + 0x50, 16385); }), false, Step::decode,
       "ungültige Texturgröße 16385x64"},
      {"width 0", ytd([&](auto& s) { s.put16(tex + 0x50, 0); }), false, Step::decode, "ungültige Texturgröße 0x64"},
      {"height 0", ytd([&](auto& s) { s.put16(tex + 0x52, 0); }), false, Step::decode, "ungültige Texturgröße 64x0"},
      {"unknown format", ytd([&](auto& s) { s.put32(tex + 0x58, 0); }), false, Step::decode,
       "Texturformat unbekannt wird nicht unterstützt"},
      {"chain past the segment", ytd([&](auto& s) {
         // The pixel data stays that of a 64x64 texture while the record claims 256x256. At one
         // byte per pixel the first level alone needs 256 * 256 = 65536 bytes, the length in the
         // message.
         s.put16(tex + 0x50, 256);
         s.put16(tex + 0x52, 256);
       }),
       false, Step::decode, "Zugriff außerhalb des Segments (0x60000000, 65536 Bytes)"},
      {"pixel pointer 0", ytd([&](auto& s) { s.put64(tex + 0x70, 0); }), false, Step::decode,
       "ungültiger Zeiger 0x0"},
      {"pixels asked of a system-only load", ytd([](auto&) {}), true, Step::decode,
       "ungültiger Zeiger 0x60000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text is the same for both engines, so a message that differs between them has
    // to be given as a prefix.
    for (auto engine : {InflateEngine::zlib, InflateEngine::libdeflate}) {
      SCOPED_TRACE(engine == InflateEngine::zlib ? "zlib" : "libdeflate");
      const auto err = run(engine, c.file, c.sysOnly, c.step);
      if (c.expect.ends_with(": ")) {
        // The size check demands some text after the prefix, so an engine failing without a reason
        // of its own does not pass.
        EXPECT_TRUE(err.starts_with(c.expect) && err.size() > c.expect.size()) << err;
      } else {
        // Also covers the valid rows: "" does not end in ": ", so they land here and any error
        // text fails them.
        EXPECT_EQ(err, c.expect);
      }
    }
  }
}

}  // namespace
}  // namespace vesk
