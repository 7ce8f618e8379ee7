#include "export/ymtwrite.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <span>
#include <stdexcept>

namespace vesk {
namespace {

// ---------------------------------------------------------------------------
// Layout of the system segment.
//
//   0x0000  fixed block (5264 bytes): metadata header, the type descriptions
//           of seven record types with their 41 members, and the component
//           enumeration. Identical in every file except the name reference.
//   0x1490  data-block table: five entries (structure hash, size, pointer)
//   0x14E0  block 1: the root record
//   0x1550  block 2: texture entries, 3 bytes each, every drawable's run
//           padded to 16 bytes
//   c       block 3: drawable records (48 bytes), c = align16(end of block 2)
//   d       block 4: component records (24 bytes), d = c + 48 × drawables
//   e       block 5: component-info records (48 bytes), e = align16(end of block 4)
//   f       the lower-cased DLC name and its NUL
//
// Pointers inside the segment are segment pointers (0x50000000 + offset) in
// 8-byte fields. Data inside blocks is addressed by block references: block
// number in the low 12 bits, byte offset inside the block above them.
// ---------------------------------------------------------------------------

constexpr uint64_t kSysPtrBase = 0x50000000;

constexpr size_t kFixedBlockSize = 5264;

// Metadata header.
constexpr size_t kHdrMagicAt = 0x00;
constexpr uint32_t kMetaMagic = 0x405BC808;
constexpr size_t kHdrOneAt = 0x04;
constexpr size_t kHdrPageTableAt = 0x08;
constexpr size_t kHdrMarkerAt = 0x10;
constexpr uint32_t kMetaMarker = 0x50524430;
constexpr size_t kHdrMarkerVersionAt = 0x14;
constexpr uint16_t kMetaMarkerVersion = 0x0079;
constexpr size_t kHdrRootBlockAt = 0x1C;
constexpr size_t kHdrStructTableAt = 0x20;
constexpr size_t kHdrEnumTableAt = 0x28;
constexpr size_t kHdrBlockTableAt = 0x30;
constexpr size_t kHdrNameAt = 0x38;
// The fixed block carries this placeholder; every file gets its own name
// position written over it.
constexpr uint64_t kHdrNamePlaceholder = 0x500017E0;
constexpr size_t kHdrStructCountAt = 0x48;
constexpr size_t kHdrEnumCountAt = 0x4A;
constexpr size_t kHdrBlockCountAt = 0x4C;
constexpr size_t kPageTableAt = 0x70;
constexpr size_t kPageCountAt = 0x78;

// Type descriptions.
constexpr size_t kStructTableAt = 0x1090;
constexpr size_t kStructInfoSize = 32;
constexpr size_t kStructCount = 7;
constexpr size_t kMemberTableAt = 0x1170;
constexpr size_t kMemberSize = 16;
constexpr size_t kMemberCount = 41;
constexpr size_t kEnumTableAt = 0x1400;
constexpr size_t kEnumInfoSize = 32;
constexpr size_t kEnumCount = 1;
constexpr size_t kEnumValuesAt = 0x1420;
constexpr size_t kEnumValueSize = 8;
constexpr size_t kEnumValueCount = 14;

static_assert(kStructTableAt + kStructCount * kStructInfoSize == kMemberTableAt);
static_assert(kMemberTableAt + kMemberCount * kMemberSize == kEnumTableAt);
static_assert(kEnumTableAt + kEnumCount * kEnumInfoSize == kEnumValuesAt);
static_assert(kEnumValuesAt + kEnumValueCount * kEnumValueSize == kFixedBlockSize);

// Data blocks, numbered 1-5 as block references name them.
constexpr uint32_t kRootBlock = 1;
constexpr uint32_t kTexBlock = 2;
constexpr uint32_t kDrawBlock = 3;
constexpr uint32_t kCompBlock = 4;
constexpr uint32_t kInfoBlock = 5;
constexpr size_t kBlockCount = 5;
constexpr size_t kBlockTableAt = kFixedBlockSize;
constexpr size_t kBlockEntrySize = 16;
constexpr size_t kRootAt = 0x14E0;
constexpr size_t kTexAt = 0x1550;

// Record sizes; the type descriptions announce the same sizes.
constexpr size_t kTexEntrySize = 3;
constexpr size_t kClothSize = 24;
constexpr size_t kDrawSize = 48;
constexpr size_t kCompSize = 24;
constexpr size_t kInfoSize = 48;
constexpr size_t kPropInfoSize = 40;
constexpr size_t kRootSize = 112;

static_assert(kBlockTableAt + kBlockCount * kBlockEntrySize == kRootAt);
static_assert(kRootAt + kRootSize == kTexAt);
static_assert(kTexAt % 16 == 0);

// Root record fields.
constexpr size_t kRootMultiTexAt = 0;
constexpr size_t kRootOneAt = 1;
constexpr size_t kRootCompMapAt = 4;
constexpr size_t kRootCompsAt = 16;
constexpr size_t kRootInfosAt = 48;
constexpr size_t kRootNameHashAt = 104;
constexpr int kComponentSlotCount = 12;
constexpr uint8_t kNoComponent = 255;
static_assert(kRootCompMapAt + kComponentSlotCount <= kRootCompsAt);

// Texture entry: race index, 255, 0.
constexpr uint8_t kTexEntryFill = 255;
// Drawable record: mask at 0, texture array at 8, zero cloth record at 24.
constexpr size_t kDrawTexArrayAt = 8;
static_assert(kDrawTexArrayAt + 16 + kClothSize == kDrawSize);
// Component record: texture total at 0, drawable array at 8.
constexpr size_t kCompDrawArrayAt = 8;
static_assert(kCompDrawArrayAt + 16 == kCompSize);
// Component-info record: hash of "none" at 0, component at 44, index at 45.
constexpr size_t kInfoCompAt = 44;
constexpr size_t kInfoIdxAt = 45;
constexpr int kMaxDrawables = 255;
constexpr int kMaxTextures = kYmtMaxTextures;

// Graphics flags of a file without graphics segment (size bits all zero).
constexpr uint32_t kGfxFlags = 0x20000000;
constexpr uint32_t kResourceVersion = 2;
constexpr std::array<uint8_t, 4> kRsc7Magic = {'R', 'S', 'C', '7'};
constexpr size_t kRsc7HeaderSize = 16;
constexpr size_t kRsc7VersionAt = 4;
constexpr size_t kRsc7SysFlagsAt = 8;
constexpr size_t kRsc7GfxFlagsAt = 12;
// libdeflate's strongest level.
constexpr int kDeflateLevel = 12;

// ---------------------------------------------------------------------------
// Little-endian writes into a bounded buffer. An out-of-range write is a
// layout bug; in constant evaluation it stops the compile.
// ---------------------------------------------------------------------------

constexpr void put(std::span<uint8_t> b, size_t at, uint64_t v, size_t width) {
  if (at > b.size() || width > b.size() - at) throw std::logic_error("ymt: Schreibzugriff außerhalb des Segments");
  for (size_t i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
constexpr void put8(std::span<uint8_t> b, size_t at, uint64_t v) { put(b, at, v, 1); }
constexpr void put16(std::span<uint8_t> b, size_t at, uint64_t v) { put(b, at, v, 2); }
constexpr void put32(std::span<uint8_t> b, size_t at, uint64_t v) { put(b, at, v, 4); }
constexpr void put64(std::span<uint8_t> b, size_t at, uint64_t v) { put(b, at, v, 8); }

constexpr uint64_t segPtr(size_t offset) { return kSysPtrBase + offset; }

constexpr uint32_t blockRef(uint32_t block, size_t offset) { return block | uint32_t(offset << 12); }

// An array field: block reference (8 bytes), count, capacity = count, 4 zero bytes.
constexpr void putArray(std::span<uint8_t> b, size_t at, uint32_t ref, size_t count) {
  put64(b, at, ref);
  put16(b, at + 8, count);
  put16(b, at + 10, count);
  put32(b, at + 12, 0);
}

constexpr uint32_t joaat(std::string_view text) {
  uint32_t h = 0;
  for (char ch : text) {
    h += uint8_t(ch);
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

// Every component-info record names no extra shop data.
constexpr uint32_t kNoneHash = joaat("none");
static_assert(kNoneHash == 0x1D632BA1);

// ---------------------------------------------------------------------------
// The type descriptions.
// ---------------------------------------------------------------------------

struct StructInfo {
  uint32_t nameHash;
  uint32_t key;
  uint32_t flags;
  uint32_t recordSize;
  uint16_t memberCount;
};

// In this order; each type's members follow the previous type's in the member table.
enum RecordType { kTexEntryType, kClothType, kDrawType, kCompType, kInfoType, kPropInfoType, kRootType };

constexpr std::array<StructInfo, kStructCount> kStructs = {{
    {0x3DCECA65, 0xFEAC7FE2, 0x000, kTexEntrySize, 2},   // texture entry
    {0x85559CF3, 0x1E55BE07, 0x000, kClothSize, 1},      // cloth record
    {0x5B7EF462, 0x076536BE, 0x300, kDrawSize, 5},       // drawable record
    {0xD2E926F4, 0x78A5141F, 0x300, kCompSize, 3},       // component record
    {0x6F419FC9, 0xDC2BA2D2, 0x200, kInfoSize, 11},      // component-info record
    {0xAA681042, 0x6AD7318B, 0x300, kPropInfoSize, 5},   // prop-info record
    {0x16760659, 0xF0423679, 0x300, kRootSize, 14},      // root record
}};

struct Member {
  uint32_t nameHash;  // 0x100 marks the element description of the array member that follows
  uint32_t offset;
  uint8_t type;
  uint16_t refIndex;
  uint32_t refKey;  // for fixed-size arrays (type 0x50): the element count
};

constexpr uint32_t kArrayElement = 0x00000100;

constexpr std::array<Member, kMemberCount> kMembers = {{
    // texture entry
    {0x6A6B87C3, 0, 0x11, 0, 0},
    {0x36896D17, 1, 0x11, 0, 0},
    // cloth record
    {0xA893A361, 0, 0x01, 0, 0},
    // drawable record
    {0xAECFE243, 0, 0x11, 0, 0},
    {0xA7431FBA, 1, 0x11, 0, 0},
    {kArrayElement, 0, 0x05, 0, 0x3DCECA65},
    {0x4A92222A, 8, 0x52, 2, 0},
    {0x92E68DB3, 24, 0x05, 0, 0x85559CF3},
    // component record
    {0xC8F5438B, 0, 0x11, 0, 0},
    {kArrayElement, 0, 0x05, 0, 0x5B7EF462},
    {0x68AC8351, 8, 0x52, 1, 0},
    // component-info record
    {0x2FD08CEF, 0, 0x4A, 0, 0},
    {0xFC507D28, 4, 0x4A, 0, 0},
    {kArrayElement, 0, 0x21, 0, 0},
    {0x07AE529D, 8, 0x50, 2, 5},
    {0x67D26872, 28, 0x15, 0, 0},
    {0x817AF4D5, 32, 0x65, 32, 0},
    {0x72039CC8, 36, 0x65, 32, 0},
    {0x6032815C, 40, 0x64, 16, 0x34B4A664},
    {0x7E103C8B, 42, 0x13, 0, 0},
    {0xD12F579D, 44, 0x11, 0, 0},
    {0xFA1F27BF, 45, 0x11, 0, 0},
    // prop-info record
    {0x9AE1215F, 0, 0x11, 0, 0},
    {kArrayElement, 0, 0x05, 0, 0x05A2B494},
    {0xE8A00D49, 8, 0x52, 1, 0},
    {kArrayElement, 0, 0x05, 0, 0x815D6E03},
    {0x09AD30FA, 24, 0x52, 3, 0},
    // root record
    {0x49A0E46C, 0, 0x01, 0, 0},
    {0xF3928A70, 1, 0x01, 0, 0},
    {0x364F037B, 2, 0x01, 0, 0},
    {0x12CAF91F, 3, 0x01, 0, 0},
    {kArrayElement, 0, 0x11, 0, 0},
    {0xB29BE228, 4, 0x50, 4, 12},
    {kArrayElement, 0, 0x05, 0, 0xD2E926F4},
    {0xE2489C4F, 16, 0x52, 6, 0},
    {kArrayElement, 0, 0x05, 0, 0x0F1763DF},
    {0x7F049899, 32, 0x52, 8, 0},
    {kArrayElement, 0, 0x05, 0, 0x6F419FC9},
    {0x23532A3B, 48, 0x52, 10, 0},
    {0x8590ADD8, 64, 0x05, 0, 0xAA681042},
    {0x8B566EA2, 104, 0x4A, 0, 0},
}};

constexpr size_t memberTotal() {
  size_t n = 0;
  for (const StructInfo& s : kStructs) n += s.memberCount;
  return n;
}
static_assert(memberTotal() == kMemberCount);

// The component enumeration: values -1 … 12 with their name hashes.
constexpr uint32_t kCompEnumHash = 0x34B4A664;
constexpr uint32_t kCompEnumKey = 0xCEF3CD96;
constexpr int32_t kCompEnumFirst = -1;
constexpr std::array<uint32_t, kEnumValueCount> kCompEnumValueHashes = {
    0x1C6C1DF7, 0x451AF524, 0x2986AB03, 0xADF45CF6, 0xDCFD492A, 0xC20348D4, 0xA67E51A2,
    0x891EF1D1, 0x5AA4D585, 0xE01D3A0E, 0x3EAF3C2A, 0xD870DE38, 0x8DA34B66, 0x36E4E25A};

using FixedBlock = std::array<uint8_t, kFixedBlockSize>;

constexpr FixedBlock makeFixedBlock() {
  FixedBlock raw{};
  std::span<uint8_t> b(raw);
  put32(b, kHdrMagicAt, kMetaMagic);
  put32(b, kHdrOneAt, 1);
  put64(b, kHdrPageTableAt, segPtr(kPageTableAt));
  put32(b, kHdrMarkerAt, kMetaMarker);
  put16(b, kHdrMarkerVersionAt, kMetaMarkerVersion);
  put32(b, kHdrRootBlockAt, kRootBlock);
  put64(b, kHdrStructTableAt, segPtr(kStructTableAt));
  put64(b, kHdrEnumTableAt, segPtr(kEnumTableAt));
  put64(b, kHdrBlockTableAt, segPtr(kBlockTableAt));
  put64(b, kHdrNameAt, kHdrNamePlaceholder);
  put16(b, kHdrStructCountAt, kStructCount);
  put16(b, kHdrEnumCountAt, kEnumCount);
  put16(b, kHdrBlockCountAt, kBlockCount);
  put32(b, kPageCountAt, 1);

  size_t member = 0;
  for (size_t i = 0; i < kStructs.size(); ++i) {
    const StructInfo& s = kStructs[i];
    const size_t at = kStructTableAt + i * kStructInfoSize;
    put32(b, at + 0, s.nameHash);
    put32(b, at + 4, s.key);
    put32(b, at + 8, s.flags);
    put64(b, at + 16, segPtr(kMemberTableAt + member * kMemberSize));
    put32(b, at + 24, s.recordSize);
    put16(b, at + 30, s.memberCount);
    member += s.memberCount;
  }
  for (size_t i = 0; i < kMembers.size(); ++i) {
    const Member& m = kMembers[i];
    const size_t at = kMemberTableAt + i * kMemberSize;
    put32(b, at + 0, m.nameHash);
    put32(b, at + 4, m.offset);
    put8(b, at + 8, m.type);
    put16(b, at + 10, m.refIndex);
    put32(b, at + 12, m.refKey);
  }
  put32(b, kEnumTableAt + 0, kCompEnumHash);
  put32(b, kEnumTableAt + 4, kCompEnumKey);
  put64(b, kEnumTableAt + 8, segPtr(kEnumValuesAt));
  put32(b, kEnumTableAt + 16, kEnumValueCount);
  for (size_t i = 0; i < kCompEnumValueHashes.size(); ++i) {
    const size_t at = kEnumValuesAt + i * kEnumValueSize;
    put32(b, at + 0, kCompEnumValueHashes[i]);
    put32(b, at + 4, uint32_t(kCompEnumFirst + int32_t(i)));
  }
  return raw;
}

// Built at compile time; a write outside the block would not compile.
constexpr FixedBlock kFixedBlock = makeFixedBlock();
static_assert(kFixedBlock[kHdrMagicAt] == (kMetaMagic & 0xFF));
static_assert(kFixedBlock[kEnumValuesAt + 4] == 0xFF);  // first value is -1

// ---------------------------------------------------------------------------

std::string formatMsg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string formatMsg(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

constexpr int64_t align16(int64_t x) { return (x + 15) & ~int64_t(15); }

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Segment sizes 8192 × 2^k and their system flags: base 8192 (bits 0-3 = 4)
// times one size bit (bit 27, 26, 25, 24 or 17).
struct SegmentClass {
  int64_t size;
  uint32_t flags;
};
constexpr std::array<SegmentClass, 5> kSegmentClasses = {{
    {8192, 0x08000004},
    {16384, 0x04000004},
    {32768, 0x02000004},
    {65536, 0x01000004},
    {131072, 0x00020004},
}};
static_assert(kSegmentClasses.back().size == kYmtMaxSegment);

// Where everything variable goes, from the component list and the name.
struct Layout {
  std::vector<int64_t> texAt;  // t(m): offset of drawable m's texture entries in block 2
  int64_t texBytes = 0;        // T
  int64_t drawAt = 0;          // c
  int64_t compAt = 0;          // d
  int64_t infoAt = 0;          // e
  int64_t nameAt = 0;          // f
  int64_t needed = 0;          // f + L + 1
};

// Offsets of blocks 3-5 and of the name once the texture block's size is
// known: the one place of the layout's arithmetic, for the writer and for
// ymtNeeded.
void placeBlocks(Layout& l, int64_t components, int64_t drawables, size_t nameLen) {
  l.drawAt = align16(int64_t(kTexAt) + l.texBytes);
  l.compAt = l.drawAt + int64_t(kDrawSize) * drawables;
  l.infoAt = align16(l.compAt + int64_t(kCompSize) * components);
  l.nameAt = l.infoAt + int64_t(kInfoSize) * drawables;
  l.needed = l.nameAt + int64_t(nameLen) + 1;
}

Layout planLayout(const std::vector<ymtComp>& components, size_t drawables, size_t nameLen) {
  Layout l;
  l.texAt.reserve(drawables);
  for (const ymtComp& c : components) {
    for (const ymtDraw& d : c.Draws) {
      l.texAt.push_back(l.texBytes);
      l.texBytes += ymtTexBytes(d.Tex.size());
    }
  }
  placeBlocks(l, int64_t(components.size()), int64_t(drawables), nameLen);
  return l;
}

// Checks the input in the order the messages are promised. Fills the
// drawable count and whether any drawable has several textures.
std::string validate(const std::vector<ymtComp>& components, const std::vector<ymtRef>& refs, size_t& drawables,
                     bool& multiTex) {
  if (components.empty()) return "keine Komponenten";
  std::array<int, kComponentSlotCount> drawsOf{};  // 0 = component not listed
  drawables = 0;
  multiTex = false;
  for (const ymtComp& c : components) {
    // The component number indexes the root's 12-byte map and the enumeration.
    if (c.ID < 0 || c.ID >= kComponentSlotCount) {
      return formatMsg("Komponente %d: ungültige Nummer (erlaubt 0 bis 11)", c.ID);
    }
    if (drawsOf[size_t(c.ID)] != 0) return formatMsg("Komponente %d kommt mehrfach vor", c.ID);
    if (c.Draws.empty() || c.Draws.size() > size_t(kMaxDrawables)) {
      return formatMsg("Komponente %d: %d Teile (erlaubt 1 bis 255)", c.ID, int(std::min<size_t>(c.Draws.size(), size_t(INT32_MAX))));
    }
    for (const ymtDraw& d : c.Draws) {
      if (d.Tex.empty()) return "Teil ohne Textur";
      if (d.Tex.size() > 1) multiTex = true;
    }
    drawsOf[size_t(c.ID)] = int(c.Draws.size());
    drawables += c.Draws.size();
  }
  if (refs.size() != drawables) return "Komponenteninfos passen nicht zu den Teilen";
  // Each record is stored as two bytes; one naming a missing drawable would
  // send the game to a drawable that does not exist.
  for (const ymtRef& r : refs) {
    if (r.Comp < 0 || r.Comp >= kComponentSlotCount || r.Idx < 0 || r.Idx >= drawsOf[size_t(r.Comp)]) {
      return "Komponenteninfos passen nicht zu den Teilen";
    }
  }
  return {};
}

std::string deflateRaw(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t headroom) {
  libdeflate_compressor* z = libdeflate_alloc_compressor(kDeflateLevel);
  if (!z) return "Packen der .ymt fehlgeschlagen (kein Speicher)";
  const size_t bound = libdeflate_deflate_compress_bound(z, in.size());
  out.resize(headroom + bound);
  const size_t n = libdeflate_deflate_compress(z, in.data(), in.size(), out.data() + headroom, bound);
  libdeflate_free_compressor(z);
  if (n == 0) {
    out.clear();
    return "Packen der .ymt fehlgeschlagen";
  }
  out.resize(headroom + n);
  return {};
}

}  // namespace

uint32_t jenkinsHash(std::string_view text) { return joaat(text); }

int64_t ymtTexBytes(size_t textures) { return align16(int64_t(kTexEntrySize) * int64_t(textures)); }

int64_t ymtNeeded(size_t nameLen, int64_t components, int64_t drawables, int64_t texBytes) {
  Layout l;
  l.texBytes = texBytes;
  placeBlocks(l, components, drawables, nameLen);
  return l.needed;
}

std::string ymtFlags(int64_t needed, uint32_t& sysFlags, int64_t& segmentSize) {
  for (const SegmentClass& s : kSegmentClasses) {
    if (s.size >= needed) {
      sysFlags = s.flags;
      segmentSize = s.size;
      return {};
    }
  }
  return formatMsg("zu viele Teile für eine .ymt (%lld Bytes)", static_cast<long long>(needed));
}

namespace {

// Everything that can refuse a .ymt, in the order the checks run: the
// component and ref lists, the segment size, then the texture count of each
// component. Fills the layout and flags for the writer.
std::string checkLayout(size_t nameLen, const std::vector<ymtComp>& components, const std::vector<ymtRef>& refs,
                        size_t& drawables, bool& multiTex, Layout& l, uint32_t& sysFlags, int64_t& segSize) {
  if (std::string err = validate(components, refs, drawables, multiTex); !err.empty()) return err;
  l = planLayout(components, drawables, nameLen);
  if (std::string err = ymtFlags(l.needed, sysFlags, segSize); !err.empty()) return err;
  for (const ymtComp& comp : components) {
    size_t texTotal = 0;
    for (const ymtDraw& d : comp.Draws) texTotal += d.Tex.size();
    if (texTotal > size_t(kMaxTextures)) return formatMsg("Komponente %d hat mehr als 255 Texturen", comp.ID);
  }
  return {};
}

}  // namespace

std::string checkYMT(std::string_view name, const std::vector<ymtComp>& components, const std::vector<ymtRef>& refs) {
  size_t drawables = 0;
  bool multiTex = false;
  Layout l;
  uint32_t sysFlags = 0;
  int64_t segSize = 0;
  return checkLayout(name.size(), components, refs, drawables, multiTex, l, sysFlags, segSize);
}

std::string buildYMT(std::string_view name, const std::vector<ymtComp>& components,
                     const std::vector<ymtRef>& refs, std::vector<uint8_t>& out) {
  out.clear();
  const std::string lname = lowerAscii(name);

  size_t drawables = 0;
  bool multiTex = false;
  Layout l;
  uint32_t sysFlags = 0;
  int64_t segSize = 0;
  if (std::string err = checkLayout(lname.size(), components, refs, drawables, multiTex, l, sysFlags, segSize);
      !err.empty())
    return err;

  // The whole segment in one zero-filled buffer of its final size.
  std::vector<uint8_t> segment(size_t(segSize), 0);
  std::span<uint8_t> s(segment);
  std::copy(kFixedBlock.begin(), kFixedBlock.end(), segment.begin());
  put64(s, kHdrNameAt, segPtr(size_t(l.nameAt)));

  const int64_t n = int64_t(drawables);
  const int64_t c = int64_t(components.size());
  const struct {
    RecordType type;
    int64_t size;
    int64_t at;
  } blocks[kBlockCount] = {
      {kRootType, int64_t(kRootSize), int64_t(kRootAt)},
      {kTexEntryType, l.texBytes, int64_t(kTexAt)},
      {kDrawType, int64_t(kDrawSize) * n, l.drawAt},
      {kCompType, int64_t(kCompSize) * c, l.compAt},
      {kInfoType, int64_t(kInfoSize) * n, l.infoAt},
  };
  for (size_t i = 0; i < kBlockCount; ++i) {
    const size_t at = kBlockTableAt + i * kBlockEntrySize;
    put32(s, at + 0, kStructs[blocks[i].type].nameHash);
    put32(s, at + 4, uint64_t(blocks[i].size));
    put64(s, at + 8, segPtr(size_t(blocks[i].at)));
  }

  // Root record.
  put8(s, kRootAt + kRootMultiTexAt, multiTex ? 1 : 0);
  put8(s, kRootAt + kRootOneAt, 1);
  for (int slot = 0; slot < kComponentSlotCount; ++slot) put8(s, kRootAt + kRootCompMapAt + size_t(slot), kNoComponent);
  for (size_t j = 0; j < components.size(); ++j) {
    put8(s, kRootAt + kRootCompMapAt + size_t(components[j].ID), j);
  }
  putArray(s, kRootAt + kRootCompsAt, blockRef(kCompBlock, 0), components.size());
  putArray(s, kRootAt + kRootInfosAt, blockRef(kInfoBlock, 0), drawables);
  put32(s, kRootAt + kRootNameHashAt, joaat(lname));

  // Texture entries, drawable records and component records.
  size_t m = 0;  // global drawable index
  for (size_t j = 0; j < components.size(); ++j) {
    const ymtComp& comp = components[j];
    const size_t first = m;
    size_t texTotal = 0;
    for (const ymtDraw& d : comp.Draws) {
      const size_t tex = size_t(l.texAt[m]);
      for (size_t i = 0; i < d.Tex.size(); ++i) {
        const size_t at = kTexAt + tex + i * kTexEntrySize;
        put8(s, at + 0, d.Tex[i]);
        put8(s, at + 1, kTexEntryFill);
        put8(s, at + 2, 0);
      }
      const size_t rec = size_t(l.drawAt) + m * kDrawSize;
      put8(s, rec, d.Mask);
      putArray(s, rec + kDrawTexArrayAt, blockRef(kTexBlock, tex), d.Tex.size());
      texTotal += d.Tex.size();
      ++m;
    }
    const size_t rec = size_t(l.compAt) + j * kCompSize;
    put8(s, rec, uint64_t(texTotal));
    putArray(s, rec + kCompDrawArrayAt, blockRef(kDrawBlock, first * kDrawSize), comp.Draws.size());
  }

  // Component-info records in the order of the refs.
  for (size_t k = 0; k < refs.size(); ++k) {
    const size_t rec = size_t(l.infoAt) + k * kInfoSize;
    put32(s, rec, kNoneHash);
    put8(s, rec + kInfoCompAt, uint64_t(refs[k].Comp));
    put8(s, rec + kInfoIdxAt, uint64_t(refs[k].Idx));
  }

  // The name; its NUL comes from the zero fill.
  std::copy(lname.begin(), lname.end(), segment.begin() + l.nameAt);

  // Container: "RSC7", version, system flags, graphics flags, raw deflate stream.
  if (std::string err = deflateRaw(segment, out, kRsc7HeaderSize); !err.empty()) return err;
  std::span<uint8_t> h(out.data(), kRsc7HeaderSize);
  std::copy(kRsc7Magic.begin(), kRsc7Magic.end(), h.begin());
  put32(h, kRsc7VersionAt, kResourceVersion);
  put32(h, kRsc7SysFlagsAt, sysFlags);
  put32(h, kRsc7GfxFlagsAt, kGfxFlags);
  return {};
}

}  // namespace vesk
