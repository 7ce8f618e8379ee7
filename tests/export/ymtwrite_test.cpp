/*
 * Checks the .ymt writer byte by byte against written-out offsets, sizes and hashes. Most layout
 * tests describe components and drawables, let buildSegment build the container and inflate its
 * body, and then read fields with the little-endian helpers. Every segment has a fixed block up to
 * 0x1490, then a table of five data blocks, then the blocks themselves and the name. Offsets in
 * the variable part follow from the counts, so the tests compute them or take them from the table.
 * Further tests cover the hash, the size classes, the limits and refusals, and reading back with
 * the container reader.
 */
#include "export/ymtwrite.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "formats/rage.h"

namespace vesk {
namespace {

// ---------------------------------------------------------------------------
// Helpers: read the produced container back without the writer's code.
// ---------------------------------------------------------------------------

uint64_t le(std::span<const uint8_t> b, size_t at, size_t width) {
  // Compared in two steps because at + width could overflow. A read outside fails the test and
  // yields 0, so the remaining checks still run.
  if (at > b.size() || width > b.size() - at) {
    ADD_FAILURE() << "read outside the buffer at 0x" << std::hex << at;
    return 0;
  }
  uint64_t v = 0;
  // The lowest byte comes first: 08 C8 5B 40 reads as 0x405BC808.
  for (size_t i = 0; i < width; ++i) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}
uint64_t rd8(std::span<const uint8_t> b, size_t at) { return le(b, at, 1); }
uint64_t rd16(std::span<const uint8_t> b, size_t at) { return le(b, at, 2); }
uint64_t rd32(std::span<const uint8_t> b, size_t at) { return le(b, at, 4); }
uint64_t rd64(std::span<const uint8_t> b, size_t at) { return le(b, at, 8); }

// Inflates the raw DEFLATE body after the 16-byte header completely; the
// stream must end cleanly.
std::vector<uint8_t> inflateBody(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> out;
  // Without this guard the subtraction of 16 below would wrap around to a huge input length.
  if (file.size() < 16) {
    ADD_FAILURE() << "container shorter than its header";
    return out;
  }
  z_stream z{};
  // Negative window bits tell zlib to expect raw DEFLATE with no zlib header or checksum around
  // it.
  if (inflateInit2(&z, -15) != Z_OK) {
    ADD_FAILURE() << "inflateInit2";
    return out;
  }
  z.next_in = const_cast<Bytef*>(file.data() + 16);
  z.avail_in = uInt(file.size() - 16);
  uint8_t chunk[16384];
  int rc = Z_OK;
  // Ends on the stream end and on every error. Input that is cut short makes inflate report a
  // buffer error once it can make no more progress, so the loop cannot hang.
  while (rc == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    // Only the part of the chunk that was filled is appended; avail_out holds what is left unused.
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END) << "deflate stream does not end cleanly";
  return out;
}

// Builds and inflates, failing the test on an error.
std::vector<uint8_t> buildSegment(std::string_view name, const std::vector<ymtComp>& comps,
                                  const std::vector<ymtRef>& refs, std::vector<uint8_t>* file = nullptr) {
  // A failed build leaves out empty. inflateBody then reports the short container and returns an
  // empty segment.
  std::vector<uint8_t> out;
  std::string err = buildYMT(name, comps, refs, out);
  EXPECT_EQ(err, "");
  // Gives tests that check the 16-byte header the packed container as well.
  if (file) *file = out;
  return inflateBody(out);
}

ymtDraw draw(std::vector<uint8_t> tex, uint8_t mask = 1) { return ymtDraw{mask, std::move(tex)}; }

// One ref per drawable in drawable order.
std::vector<ymtRef> refsInOrder(const std::vector<ymtComp>& comps) {
  // The index starts again at 0 for each component. Component 11 with two drawables and component
  // 4 with one give (11,0), (11,1), (4,0).
  std::vector<ymtRef> refs;
  for (const ymtComp& c : comps) {
    for (size_t i = 0; i < c.Draws.size(); ++i) refs.push_back({c.ID, int(i)});
  }
  return refs;
}

// Addresses stored in the segment are this base plus the offset, so tests subtract it to get back
// to a position in the buffer.
constexpr uint64_t kSys = 0x50000000;

// The low 12 bits hold the block number, counted from 1 in table order, and the offset inside the
// block sits above them. Block 2 at offset 32 gives 2 | 0x20000 = 0x20002.
uint32_t blockRef(uint32_t block, uint32_t offset) { return block | (offset << 12); }

// Checks an array field: block reference, count, capacity = count, 4 zero bytes.
void expectArray(std::span<const uint8_t> s, size_t at, uint32_t ref, uint16_t count) {
  SCOPED_TRACE(testing::Message() << "array at 0x" << std::hex << at);
  // Read with 64 bits although the reference has 32, so the upper half is checked to be zero as
  // well.
  EXPECT_EQ(rd64(s, at), ref);
  EXPECT_EQ(rd16(s, at + 8), count);
  EXPECT_EQ(rd16(s, at + 10), count);
  EXPECT_EQ(rd32(s, at + 12), 0u);
}

// The end is exclusive, and the range is cut at the end of the buffer. Callers check the segment
// size first where the full range matters.
bool allZero(std::span<const uint8_t> s, size_t from, size_t to) {
  for (size_t i = from; i < to && i < s.size(); ++i) {
    if (s[i] != 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

TEST(JenkinsHash, PublishedValues) {
  EXPECT_EQ(jenkinsHash(""), 0u);
  EXPECT_EQ(jenkinsHash("a"), 0xCA2E9442u);
  EXPECT_EQ(jenkinsHash("The quick brown fox jumps over the lazy dog"), 0x519E91F5u);
  // The same value is expected at the start of each component info record further down.
  EXPECT_EQ(jenkinsHash("none"), 0x1D632BA1u);
  // Names are lower-cased before hashing by the writer, so the hash itself must keep upper and
  // lower case apart.
  EXPECT_NE(jenkinsHash("Mp_m_x"), jenkinsHash("mp_m_x"));  // no case folding inside the hash
}

// The needed size is rounded up to the next class, and an exact fit stays in its class: 8192 gives
// 8192, while 8193 gives 16384. Even a need of 0 takes the smallest class.
TEST(YmtFlags, SegmentClasses) {
  // Columns: needed bytes, segment size, system flags.
  const struct {
    int64_t needed;
    int64_t size;
    uint32_t flags;
  } cases[] = {
      {0, 8192, 0x08000004},         {0x15E7, 8192, 0x08000004},     {8192, 8192, 0x08000004},
      {8193, 16384, 0x04000004},     {16384, 16384, 0x04000004},     {16385, 32768, 0x02000004},
      {40000, 65536, 0x01000004},    {65537, 131072, 0x00020004},    {131072, 131072, 0x00020004},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.needed);
    uint32_t flags = 0;
    int64_t size = 0;
    ASSERT_EQ(ymtFlags(c.needed, flags, size), "");
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(flags, c.flags);
    // The reader's size rule must give the same size back.
    EXPECT_EQ(sizeFromFlags(flags), c.size);
  }
  uint32_t flags = 0;
  int64_t size = 0;
  // One byte past the largest class is refused, and the message names the bytes needed.
  EXPECT_EQ(ymtFlags(131073, flags, size), "zu viele Teile für eine .ymt (131073 Bytes)");
}

// One component, one drawable, one texture, name mp_m_x: the smallest file.
TEST(BuildYMT, WorkedExampleLayout) {
  const std::vector<ymtComp> comps = {{11, {draw({0})}}};
  std::vector<uint8_t> file;
  const std::vector<uint8_t> seg = buildSegment("mp_m_x", comps, refsInOrder(comps), &file);
  // The name starts at 0x15E0 and takes 7 bytes with its NUL, so the content ends at 0x15E7 and is
  // padded to the smallest class.
  ASSERT_EQ(seg.size(), 8192u);

  // Container header.
  ASSERT_GE(file.size(), 16u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RSC7");
  EXPECT_EQ(rd32(file, 4), 2u);
  EXPECT_EQ(rd32(file, 8), 0x08000004u);
  EXPECT_EQ(rd32(file, 12), 0x20000000u);

  // Data-block table: T = 16, c = 0x1560, d = 0x1590, e = 0x15B0.
  // Columns: structure hash, size, segment offset.
  const struct {
    uint32_t hash, size, at;
  } blocks[] = {
      {0x16760659, 112, 0x14E0}, {0x3DCECA65, 16, 0x1550}, {0x5B7EF462, 48, 0x1560},
      {0xD2E926F4, 24, 0x1590},  {0x6F419FC9, 48, 0x15B0},
  };
  // Each table row has 16 bytes: hash, size, then a 64-bit address. Five rows end at 0x14E0, where
  // the root's 112 bytes lead to 0x1550. One texture entry of 3 bytes is padded to 16, giving
  // 0x1560, and the 48-byte drawable leads to 0x1590. The 24-byte component would end at 0x15A8
  // and is rounded up to 0x15B0, and 48 more bytes reach the name at 0x15E0.
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(rd32(seg, 0x1490 + 16 * i), blocks[i].hash);
    EXPECT_EQ(rd32(seg, 0x1490 + 16 * i + 4), blocks[i].size);
    EXPECT_EQ(rd64(seg, 0x1490 + 16 * i + 8), kSys + blocks[i].at);
  }

  // The name at f = 0x15E0, referenced from the header; nothing after its NUL.
  EXPECT_EQ(rd64(seg, 0x38), kSys + 0x15E0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&seg[0x15E0])), "mp_m_x");
  // Starts on the NUL itself, six bytes after the start of the name.
  EXPECT_TRUE(allZero(seg, 0x15E6, seg.size()));

  // Root record.
  EXPECT_EQ(rd8(seg, 0x14E0), 0u);  // no drawable with several textures
  EXPECT_EQ(rd8(seg, 0x14E1), 1u);
  // Twelve bytes, one for each component number. Each holds the component's position in the list,
  // or 255 when it is absent; component 11 is the only one here and so has position 0.
  for (size_t slot = 0; slot < 12; ++slot) EXPECT_EQ(rd8(seg, 0x14E4 + slot), slot == 11 ? 0u : 255u) << slot;
  expectArray(seg, 0x14E0 + 16, blockRef(4, 0), 1);
  EXPECT_TRUE(allZero(seg, 0x14E0 + 32, 0x14E0 + 48));
  expectArray(seg, 0x14E0 + 48, blockRef(5, 0), 1);
  EXPECT_TRUE(allZero(seg, 0x14E0 + 64, 0x14E0 + 104));
  // The root ends with the hash of the lower-cased name.
  EXPECT_EQ(rd32(seg, 0x14E0 + 104), jenkinsHash("mp_m_x"));

  // Texture entry: race, 255, 0; drawable; component; component info.
  EXPECT_EQ(rd8(seg, 0x1550), 0u);
  EXPECT_EQ(rd8(seg, 0x1551), 255u);
  EXPECT_EQ(rd8(seg, 0x1552), 0u);
  // The drawable's mask, which draw() sets to 1 unless told otherwise.
  EXPECT_EQ(rd8(seg, 0x1560), 1u);
  expectArray(seg, 0x1560 + 8, blockRef(2, 0), 1);
  EXPECT_TRUE(allZero(seg, 0x1560 + 24, 0x1590));
  // The number of textures over all drawables of the component, held in one byte.
  EXPECT_EQ(rd8(seg, 0x1590), 1u);
  expectArray(seg, 0x1590 + 8, blockRef(3, 0), 1);
  EXPECT_EQ(rd32(seg, 0x15B0), 0x1D632BA1u);
  EXPECT_TRUE(allZero(seg, 0x15B4, 0x15B0 + 44));
  // Bytes 44 and 45 of an info record name the component and the drawable's index within it.
  EXPECT_EQ(rd8(seg, 0x15B0 + 44), 11u);
  EXPECT_EQ(rd8(seg, 0x15B0 + 45), 0u);
}

// The fixed block, field by field at the offsets the format documents.
TEST(BuildYMT, FixedBlockFields) {
  const std::vector<ymtComp> comps = {{3, {draw({1, 2})}}};
  const std::vector<uint8_t> seg = buildSegment("mp_f_abc", comps, refsInOrder(comps));
  ASSERT_GE(seg.size(), 0x1490u);

  // Header. Columns: offset, width, value.
  const struct {
    size_t at, width;
    uint64_t value;
  } header[] = {
      {0x00, 4, 0x405BC808}, {0x04, 4, 1},          {0x08, 8, 0x50000070}, {0x10, 4, 0x50524430},
      {0x14, 2, 0x0079},     {0x16, 1, 0},          {0x17, 1, 0},          {0x18, 4, 0},
      {0x1C, 4, 1},          {0x20, 8, 0x50001090}, {0x28, 8, 0x50001400}, {0x30, 8, 0x50001490},
      {0x40, 8, 0},          {0x48, 2, 7},          {0x4A, 2, 1},          {0x4C, 2, 5},
      {0x4E, 2, 0},          {0x78, 4, 1},
  };
  // The widths differ, so each field is read with its own width and a value spilling into its
  // neighbour would show.
  for (const auto& h : header) {
    SCOPED_TRACE(testing::Message() << "header 0x" << std::hex << h.at);
    EXPECT_EQ(le(seg, h.at, h.width), h.value);
  }
  EXPECT_TRUE(allZero(seg, 0x50, 0x78));
  EXPECT_TRUE(allZero(seg, 0x7C, 0x1090));

  // Structure infos at 0x1090, 32 bytes each.
  // Columns: name hash, key, flags word, first member, record size, member count.
  const struct {
    uint32_t hash, key, flags, members, size, count;
  } structs[] = {
      {0x3DCECA65, 0xFEAC7FE2, 0x000, 0x1170, 3, 2},   {0x85559CF3, 0x1E55BE07, 0x000, 0x1190, 24, 1},
      {0x5B7EF462, 0x076536BE, 0x300, 0x11A0, 48, 5},  {0xD2E926F4, 0x78A5141F, 0x300, 0x11F0, 24, 3},
      {0x6F419FC9, 0xDC2BA2D2, 0x200, 0x1220, 48, 11}, {0xAA681042, 0x6AD7318B, 0x300, 0x12D0, 40, 5},
      {0x16760659, 0xF0423679, 0x300, 0x1320, 112, 14},
  };
  // Seven records of 32 bytes end at 0x1170, where the members begin. Each first-member address is
  // the one before it plus 16 bytes per member: 0x1170 with 2 members is followed by 0x1190, and
  // the member counts add up to 41.
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(testing::Message() << "structure " << i + 1);
    const size_t at = 0x1090 + 32 * i;
    EXPECT_EQ(rd32(seg, at), structs[i].hash);
    EXPECT_EQ(rd32(seg, at + 4), structs[i].key);
    EXPECT_EQ(rd32(seg, at + 8), structs[i].flags);
    EXPECT_EQ(rd32(seg, at + 12), 0u);
    EXPECT_EQ(rd64(seg, at + 16), kSys + structs[i].members);
    EXPECT_EQ(rd32(seg, at + 24), structs[i].size);
    EXPECT_EQ(rd16(seg, at + 28), 0u);
    EXPECT_EQ(rd16(seg, at + 30), structs[i].count);
  }

  // Members at 0x1170, 16 bytes each.
  // Columns: name hash, offset in record, type code, reference index, reference key.
  const struct {
    uint32_t hash, offset, type, index, key;
  } members[] = {
      {0x6A6B87C3, 0, 0x11, 0, 0},           {0x36896D17, 1, 0x11, 0, 0},
      {0xA893A361, 0, 0x01, 0, 0},           {0xAECFE243, 0, 0x11, 0, 0},
      {0xA7431FBA, 1, 0x11, 0, 0},           {0x00000100, 0, 0x05, 0, 0x3DCECA65},
      {0x4A92222A, 8, 0x52, 2, 0},           {0x92E68DB3, 24, 0x05, 0, 0x85559CF3},
      {0xC8F5438B, 0, 0x11, 0, 0},           {0x00000100, 0, 0x05, 0, 0x5B7EF462},
      {0x68AC8351, 8, 0x52, 1, 0},           {0x2FD08CEF, 0, 0x4A, 0, 0},
      {0xFC507D28, 4, 0x4A, 0, 0},           {0x00000100, 0, 0x21, 0, 0},
      {0x07AE529D, 8, 0x50, 2, 5},           {0x67D26872, 28, 0x15, 0, 0},
      {0x817AF4D5, 32, 0x65, 32, 0},         {0x72039CC8, 36, 0x65, 32, 0},
      {0x6032815C, 40, 0x64, 16, 0x34B4A664}, {0x7E103C8B, 42, 0x13, 0, 0},
      {0xD12F579D, 44, 0x11, 0, 0},          {0xFA1F27BF, 45, 0x11, 0, 0},
      {0x9AE1215F, 0, 0x11, 0, 0},           {0x00000100, 0, 0x05, 0, 0x05A2B494},
      {0xE8A00D49, 8, 0x52, 1, 0},           {0x00000100, 0, 0x05, 0, 0x815D6E03},
      {0x09AD30FA, 24, 0x52, 3, 0},          {0x49A0E46C, 0, 0x01, 0, 0},
      {0xF3928A70, 1, 0x01, 0, 0},           {0x364F037B, 2, 0x01, 0, 0},
      {0x12CAF91F, 3, 0x01, 0, 0},           {0x00000100, 0, 0x11, 0, 0},
      {0xB29BE228, 4, 0x50, 4, 12},          {0x00000100, 0, 0x05, 0, 0xD2E926F4},
      {0xE2489C4F, 16, 0x52, 6, 0},          {0x00000100, 0, 0x05, 0, 0x0F1763DF},
      {0x7F049899, 32, 0x52, 8, 0},          {0x00000100, 0, 0x05, 0, 0x6F419FC9},
      {0x23532A3B, 48, 0x52, 10, 0},         {0x8590ADD8, 64, 0x05, 0, 0xAA681042},
      {0x8B566EA2, 104, 0x4A, 0, 0},
  };
  // Has to equal the sum of the member counts above. 41 members of 16 bytes take 0x290 bytes,
  // which leads from 0x1170 exactly to the enumeration at 0x1400.
  static_assert(std::size(members) == 41);
  for (size_t i = 0; i < std::size(members); ++i) {
    SCOPED_TRACE(testing::Message() << "member " << i + 1);
    const size_t at = 0x1170 + 16 * i;
    EXPECT_EQ(rd32(seg, at), members[i].hash);
    EXPECT_EQ(rd32(seg, at + 4), members[i].offset);
    // The type code is one byte, followed by a zero byte and a 16-bit index, so these three reads
    // cover one 4-byte word.
    EXPECT_EQ(rd8(seg, at + 8), members[i].type);
    EXPECT_EQ(rd8(seg, at + 9), 0u);
    EXPECT_EQ(rd16(seg, at + 10), members[i].index);
    EXPECT_EQ(rd32(seg, at + 12), members[i].key);
  }

  // Enumeration at 0x1400 and its values -1 … 12 at 0x1420.
  EXPECT_EQ(rd32(seg, 0x1400), 0x34B4A664u);
  EXPECT_EQ(rd32(seg, 0x1404), 0xCEF3CD96u);
  EXPECT_EQ(rd64(seg, 0x1408), 0x50001420u);
  // 14 values of 8 bytes fill 0x1420 up to 0x1490, where the data-block table starts.
  EXPECT_EQ(rd32(seg, 0x1410), 14u);
  EXPECT_TRUE(allZero(seg, 0x1414, 0x1420));
  const uint32_t values[] = {0x1C6C1DF7, 0x451AF524, 0x2986AB03, 0xADF45CF6, 0xDCFD492A,
                             0xC20348D4, 0xA67E51A2, 0x891EF1D1, 0x5AA4D585, 0xE01D3A0E,
                             0x3EAF3C2A, 0xD870DE38, 0x8DA34B66, 0x36E4E25A};
  for (size_t i = 0; i < 14; ++i) {
    SCOPED_TRACE(testing::Message() << "enum value " << int(i) - 1);
    EXPECT_EQ(rd32(seg, 0x1420 + 8 * i), values[i]);
    // Read as signed, because the first value is stored as 0xFFFFFFFF and stands for -1.
    EXPECT_EQ(int32_t(rd32(seg, 0x1424 + 8 * i)), int(i) - 1);
  }
}

// The fixed block is the same in every file except the name reference.
TEST(BuildYMT, FixedBlockIndependentOfInput) {
  const std::vector<ymtComp> small = {{0, {draw({0})}}};
  // Differs from the small input in component numbers, drawable counts, masks and name length, so
  // a dependence on one of these would show in the comparison.
  const std::vector<ymtComp> big = {{1, {draw({0, 1, 2}), draw({4}, 17)}}, {7, {draw({9, 9})}}};
  std::vector<uint8_t> a = buildSegment("mp_m_a", small, refsInOrder(small));
  std::vector<uint8_t> b = buildSegment("mp_f_a_much_longer_name", big, refsInOrder(big));
  ASSERT_GE(a.size(), 0x1490u);
  ASSERT_GE(b.size(), 0x1490u);
  EXPECT_NE(rd64(a, 0x38), rd64(b, 0x38));
  // The name lies behind the variable data and its address differs between the two files. Clearing
  // these 8 bytes in both leaves only what must be equal.
  for (size_t i = 0; i < 8; ++i) a[0x38 + i] = b[0x38 + i] = 0;
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 0x1490, b.begin()));
}

TEST(BuildYMT, TextureRunsComponentsAndRootMap) {
  // Component 11 first with drawables of 6 and 1 textures, then component 4
  // with one drawable of 2 textures (mask 17).
  const std::vector<ymtComp> comps = {
      {11, {draw({0, 1, 2, 3, 4, 5}), draw({7})}},
      {4, {draw({10, 2}, 17)}},
  };
  // Given in mixed case so that the checks at the end can show the stored name and its hash in
  // lower case.
  const std::vector<uint8_t> seg = buildSegment("MP_M_Mixed", comps, refsInOrder(comps));
  ASSERT_EQ(seg.size(), 8192u);

  // Six textures take 18 bytes, so the next run starts 32 bytes later; then 16 more.
  const size_t tex = 0x1550;
  // Each run of 3-byte entries is padded to 16: 18 bytes become 32, 3 become 16 and 6 become 16,
  // which gives 64.
  const uint32_t T = 32 + 16 + 16;
  EXPECT_EQ(rd32(seg, 0x1490 + 16 + 4), T);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(rd8(seg, tex + 3 * i), i);
    EXPECT_EQ(rd8(seg, tex + 3 * i + 1), 255u);
    EXPECT_EQ(rd8(seg, tex + 3 * i + 2), 0u);
  }
  // The 14 bytes between the first run and the second are padding and must be zero.
  EXPECT_TRUE(allZero(seg, tex + 18, tex + 32));
  EXPECT_EQ(rd8(seg, tex + 32), 7u);
  EXPECT_EQ(rd8(seg, tex + 48), 10u);
  // The second texture of the last run is 3 bytes after that run's start at 48. Texture numbers
  // keep the given order, 10 before 2, and are not sorted.
  EXPECT_EQ(rd8(seg, tex + 51), 2u);

  // With T = 64 this is 0x1590.
  const size_t c = 0x1550 + T;  // already a multiple of 16
  // Three drawables of 48 bytes lead to 0x1620.
  const size_t d = c + 3 * 48;
  // Adding 15 and clearing the low four bits rounds up to a multiple of 16. Here 0x1620 + 48 =
  // 0x1650 already is one, whereas a single component of 24 bytes would need padding.
  const size_t e = (d + 2 * 24 + 15) & ~size_t(15);
  EXPECT_EQ(rd64(seg, 0x1490 + 32 + 8), kSys + c);
  EXPECT_EQ(rd64(seg, 0x1490 + 48 + 8), kSys + d);
  EXPECT_EQ(rd64(seg, 0x1490 + 64 + 8), kSys + e);

  // Drawable records: mask and texture array into block 2.
  // Columns: mask, texture offset in block 2, texture count.
  const struct {
    uint8_t mask;
    uint32_t texAt;
    uint16_t count;
  } draws[] = {{1, 0, 6}, {1, 32, 1}, {17, 48, 2}};
  // The texture arrays refer to the padded start of each run, hence 0, 32 and 48 and not 0, 18 and
  // 21.
  for (size_t m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(rd8(seg, c + 48 * m), draws[m].mask);
    expectArray(seg, c + 48 * m + 8, blockRef(2, draws[m].texAt), draws[m].count);
  }

  // Component records: texture total and drawable array into block 3.
  EXPECT_EQ(rd8(seg, d), 7u);
  // Drawables of all components lie in one block in list order. Component 11 owns the first two,
  // so the array of component 4 starts at 2 * 48 = 96.
  expectArray(seg, d + 8, blockRef(3, 0), 2);
  EXPECT_EQ(rd8(seg, d + 24), 2u);
  expectArray(seg, d + 24 + 8, blockRef(3, 2 * 48), 1);

  // Root: several textures present, map of list positions, name hash lower-cased.
  EXPECT_EQ(rd8(seg, 0x14E0), 1u);
  for (size_t slot = 0; slot < 12; ++slot) {
    // The map stores the place in the given list and not a sorted rank, so component 11 has 0 and
    // component 4 has 1.
    const uint64_t want = slot == 11 ? 0 : slot == 4 ? 1 : 255;
    EXPECT_EQ(rd8(seg, 0x14E4 + slot), want) << slot;
  }
  // The root's first array counts components, two here, and the second counts info records, one
  // for each of the three drawables.
  expectArray(seg, 0x14E0 + 16, blockRef(4, 0), 2);
  expectArray(seg, 0x14E0 + 48, blockRef(5, 0), 3);
  EXPECT_EQ(rd32(seg, 0x14E0 + 104), jenkinsHash("mp_m_mixed"));
  // The name follows the last info record directly, at 0x1650 + 144 = 0x16E0.
  const size_t f = e + 3 * 48;
  EXPECT_EQ(rd64(seg, 0x38), kSys + f);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&seg[f])), "mp_m_mixed");
}

TEST(BuildYMT, ComponentInfosFollowRefsOrder) {
  const std::vector<ymtComp> comps = {{3, {draw({0}), draw({0})}}, {8, {draw({0})}}};
  // Columns of each ref: component, local index; deliberately not drawable order.
  const std::vector<ymtRef> refs = {{8, 0}, {3, 1}, {3, 0}};
  const std::vector<uint8_t> seg = buildSegment("mp_m_r", comps, refs);
  // The fifth table row holds the address of the info records. Taking it from the file keeps this
  // test independent of how the blocks before it are sized.
  const size_t e = rd64(seg, 0x1490 + 64 + 8) - kSys;
  for (size_t k = 0; k < refs.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rd32(seg, e + 48 * k), 0x1D632BA1u);
    EXPECT_TRUE(allZero(seg, e + 48 * k + 4, e + 48 * k + 44));
    // Record k belongs to refs[k], so the first one here names component 8 although that component
    // is listed last.
    EXPECT_EQ(rd8(seg, e + 48 * k + 44), uint64_t(refs[k].Comp));
    EXPECT_EQ(rd8(seg, e + 48 * k + 45), uint64_t(refs[k].Idx));
    EXPECT_EQ(rd16(seg, e + 48 * k + 46), 0u);
  }
}

TEST(BuildYMT, LimitsAccepted) {
  // 255 drawables in one component, and a component with 255 textures in total.
  std::vector<ymtComp> comps = {{5, std::vector<ymtDraw>(255, draw({0}))}};
  std::vector<uint8_t> seg = buildSegment("mp_m_x", comps, refsInOrder(comps));
  // The fourth table row gives the position of the component records.
  const size_t d = rd64(seg, 0x1490 + 48 + 8) - kSys;
  expectArray(seg, d + 8, blockRef(3, 0), 255);
  EXPECT_EQ(rd8(seg, d), 255u);

  // 200 and 55 textures add up to 255, the largest total that one byte can hold.
  comps = {{5, {draw(std::vector<uint8_t>(200, 1)), draw(std::vector<uint8_t>(55, 2))}}};
  seg = buildSegment("mp_m_x", comps, refsInOrder(comps));
  EXPECT_EQ(rd8(seg, rd64(seg, 0x1490 + 48 + 8) - kSys), 255u);
}

TEST(BuildYMT, Failures) {
  const std::vector<ymtDraw> one = {draw({0})};
  const std::vector<ymtComp> ok = {{3, one}};
  // Twelve components of 60 drawables with 26 textures each: f = 132464.
  std::vector<ymtComp> huge;
  // The name starts at 5456 + 720 * 80 + 720 * 48 + 12 * 24 + 720 * 48 = 132464, and 7 bytes of
  // name make the 132471 in the message. Each component also has 60 * 26 = 1560 textures, so the
  // expected error shows that the size is checked before the texture total.
  for (int id = 0; id < 12; ++id) huge.push_back({id, std::vector<ymtDraw>(60, draw(std::vector<uint8_t>(26, 0)))});
  // Columns: case, components, refs (empty = one per drawable), expected message.
  const struct {
    const char* what;
    std::vector<ymtComp> comps;
    std::vector<ymtRef> refs;
    // Needed because an empty refs list is itself an input in some cases. Only when this is set
    // are the refs made from the components.
    bool autoRefs;
    std::string want;
  } cases[] = {
      {"no components", {}, {}, false, "keine Komponenten"},
      {"no drawables", {{3, {}}}, {}, false, "Komponente 3: 0 Teile (erlaubt 1 bis 255)"},
      {"256 drawables", {{11, std::vector<ymtDraw>(256, draw({0}))}}, {}, true,
       "Komponente 11: 256 Teile (erlaubt 1 bis 255)"},
      {"drawable without texture", {{3, {draw({0}), draw({})}}}, {}, true, "Teil ohne Textur"},
      {"first failing component decides", {{1, {draw({})}}, {2, {}}}, {}, false, "Teil ohne Textur"},
      {"too few refs", {{3, {draw({0}), draw({0})}}}, {{3, 0}}, false,
       "Komponenteninfos passen nicht zu den Teilen"},
      {"too many refs", ok, {{3, 0}, {3, 0}}, false, "Komponenteninfos passen nicht zu den Teilen"},
      {"ref to a missing component", ok, {{4, 0}}, false, "Komponenteninfos passen nicht zu den Teilen"},
      {"ref to a missing drawable", ok, {{3, 1}}, false, "Komponenteninfos passen nicht zu den Teilen"},
      {"ref with negative index", ok, {{3, -1}}, false, "Komponenteninfos passen nicht zu den Teilen"},
      {"oversize", huge, {}, true, "zu viele Teile für eine .ymt (132471 Bytes)"},
      {"over 255 textures", {{2, one}, {5, std::vector<ymtDraw>(10, draw(std::vector<uint8_t>(26, 0)))}}, {}, true,
       "Komponente 5 hat mehr als 255 Texturen"},
      {"component number 12", {{12, one}}, {}, true, "Komponente 12: ungültige Nummer (erlaubt 0 bis 11)"},
      {"component number -1", {{-1, one}}, {}, false, "Komponente -1: ungültige Nummer (erlaubt 0 bis 11)"},
      {"component listed twice", {{3, one}, {3, one}}, {}, false, "Komponente 3 kommt mehrfach vor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled beforehand to prove that a failed build clears the output and leaves no old bytes in
    // it.
    std::vector<uint8_t> out = {1, 2, 3};
    const std::vector<ymtRef> refs = c.autoRefs ? refsInOrder(c.comps) : c.refs;
    // Several cases break more than one rule, and the expected text then fixes which check comes
    // first. Component number -1 and the repeated component come with no refs at all, yet the
    // component error must win over the mismatch of the refs.
    EXPECT_EQ(buildYMT("mp_m_x", c.comps, refs, out), c.want);
    EXPECT_TRUE(out.empty());
  }
}

// The container reader gets back exactly what was built: version 2, the
// system segment at the size its flags encode, no graphics segment.
TEST(BuildYMT, ReadBackWithContainerReader) {
  // Columns: components, drawables per component (one texture each), expected segment size.
  const struct {
    int comps, draws;
    size_t size;
  } cases[] = {{1, 1, 8192}, {1, 20, 8192}, {1, 60, 16384}, {1, 200, 32768}, {2, 200, 65536}, {3, 200, 131072}};
  // With one texture a drawable takes 16 + 48 + 48 = 112 bytes. Twenty of them end at 7742 bytes
  // and stay in the 8192 class, while sixty end at 12222 and need 16384.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.comps << " x " << c.draws);
    std::vector<ymtComp> comps;
    for (int id = 0; id < c.comps; ++id) comps.push_back({id, std::vector<ymtDraw>(size_t(c.draws), draw({3}))});
    std::vector<uint8_t> file;
    const std::vector<uint8_t> seg = buildSegment("mp_f_readback", comps, refsInOrder(comps), &file);
    EXPECT_EQ(seg.size(), c.size);
    EXPECT_EQ(uint64_t(sizeFromFlags(uint32_t(rd32(file, 8)))), c.size);
    // The graphics flags are not zero in the file, but must decode to a size of 0.
    EXPECT_EQ(sizeFromFlags(uint32_t(rd32(file, 12))), 0);

    Resource res;
    ASSERT_EQ(parseResourceBytes(file, false, res), "");
    EXPECT_EQ(res.Version, 2u);
    // Compares the reader's segment with the one inflated by the test's own helper, so both ways
    // of unpacking must agree on every byte.
    EXPECT_EQ(std::vector<uint8_t>(res.Sys.begin(), res.Sys.end()), seg);
    EXPECT_TRUE(res.Gfx.empty());
    // The name reference resolves through the reader's pointer rules.
    std::string name;
    // The stored address is passed on with its base still included, since the reader does the step
    // from address to offset itself.
    ASSERT_EQ(safe([&] { name = res.cstring(res.u64(kSys + 0x38)); }), "");
    EXPECT_EQ(name, "mp_f_readback");
  }
}

}  // namespace
}  // namespace vesk
