#pragma once
// The clothing metadata file (.ymt) of one gender of an exported FiveM
// resource: which components the pack adds, how many drawables each has,
// which textures (by race) each drawable has, and the order of the
// component-info records that the shop meta refers to.
//
// The file is an RSC7 resource (version 2) holding one system segment in the
// game's metadata layout: a fixed block of type descriptions, a table of five
// data blocks (root, texture entries, drawables, components, component infos)
// and the blocks themselves, then the lower-cased DLC name.
//
// Error convention: functions return "" on success and fill their out
// parameter, or return the German message and leave the output empty.
// All functions are pure and thread-safe.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// One drawable: its mask (1 for skin "u", 17 for skin "r") and one race index
// (0-10, see kRaceCodes) per texture, in texture-letter order.
struct ymtDraw {
  uint8_t Mask = 1;
  std::vector<uint8_t> Tex;
};

// One component (number 0-11, see kComponentSlots) with its drawables in
// local-index order.
struct ymtComp {
  int ID = 0;
  std::vector<ymtDraw> Draws;
};

// One component-info record: component number and local drawable index.
// There is one per drawable; their order is the order of the records.
struct ymtRef {
  int Comp = 0;
  int Idx = 0;
};

// Largest system segment a .ymt may use.
inline constexpr int64_t kYmtMaxSegment = 131072;
// Textures one component may list in all: its texture total is one byte.
inline constexpr int kYmtMaxTextures = 255;

// Bytes the texture entries of one drawable with `textures` textures take.
int64_t ymtTexBytes(size_t textures);
// Segment bytes a .ymt needs: for a name of `nameLen` bytes, `components`
// components holding `drawables` drawables whose texture entries take
// `texBytes` (the sum of ymtTexBytes over the drawables). buildYMT refuses
// more than kYmtMaxSegment; planners use this to stay below it.
int64_t ymtNeeded(size_t nameLen, int64_t components, int64_t drawables, int64_t texBytes);

// System flags and segment size for a segment of at least `needed` bytes:
// the smallest of 8192 × 2^k (k = 0…4). Returns "" and fills both, or the
// message "zu viele Teile für eine .ymt (<needed> Bytes)" above 131072.
std::string ymtFlags(int64_t needed, uint32_t& sysFlags, int64_t& segmentSize);

// Builds the .ymt file of one gender. `name` is the DLC name (lower-cased
// here); `components` come in the order the file lists them; `refs` hold one
// entry per drawable, each naming a listed component and one of its drawables.
// Returns "" and fills `out` with the file bytes, or a German message.
std::string buildYMT(std::string_view name, const std::vector<ymtComp>& components,
                     const std::vector<ymtRef>& refs, std::vector<uint8_t>& out);

// The checks of buildYMT without building the file: "" when buildYMT would
// succeed for these inputs, else the same message it would return. Cheap
// (no segment, no compression); for plans that only report.
std::string checkYMT(std::string_view name, const std::vector<ymtComp>& components, const std::vector<ymtRef>& refs);

// The 32-bit Jenkins one-at-a-time hash of the bytes of `text` (no case folding).
uint32_t jenkinsHash(std::string_view text);

}  // namespace vesk
