#pragma once
// Texture dictionaries (.ytd): listing the textures of a dictionary, the storage
// format codes with their names and sizes, and the mip chain layout.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/rage.h"

namespace vesk {

// Format codes. The small numbers are Direct3D 9 surface formats; the others are
// four-character codes stored as the little-endian u32 of their ASCII bytes.
inline constexpr uint32_t kFmtA8R8G8B8 = 21;  // B, G, R, A
inline constexpr uint32_t kFmtX8R8G8B8 = 22;  // B, G, R, unused
inline constexpr uint32_t kFmtA1R5G5B5 = 25;  // u16 per pixel
inline constexpr uint32_t kFmtA8 = 28;        // alpha only
inline constexpr uint32_t kFmtA8B8G8R8 = 32;  // R, G, B, A
inline constexpr uint32_t kFmtL8 = 50;        // luminance
inline constexpr uint32_t kFmtDXT1 = 0x31545844;   // "DXT1", 8-byte blocks
inline constexpr uint32_t kFmtDXT3 = 0x33545844;   // "DXT3", 16-byte blocks
inline constexpr uint32_t kFmtDXT5 = 0x35545844;   // "DXT5", 16-byte blocks
inline constexpr uint32_t kFmtATI1 = 0x31495441;   // "ATI1" (BC4), 8-byte blocks
inline constexpr uint32_t kFmtATI2 = 0x32495441;   // "ATI2" (BC5), 16-byte blocks
inline constexpr uint32_t kFmtBC7 = 0x00374342;    // "BC7\0", 16-byte blocks
inline constexpr uint32_t kFmtBC7s = 0x20374342;   // "BC7 ", same format

// Texture dictionary layout (system segment offset 0) and texture record fields.
inline constexpr uint64_t kTexDictArrayAt = 0x30;  // pointer to record pointers
inline constexpr uint64_t kTexDictCountAt = 0x38;  // u16 texture count
inline constexpr int kMaxTextures = 1024;
inline constexpr uint64_t kTexNameAt = 0x28;     // pointer to the NUL-terminated name
inline constexpr uint64_t kTexWidthAt = 0x50;    // u16
inline constexpr uint64_t kTexHeightAt = 0x52;   // u16
inline constexpr uint64_t kTexStrideAt = 0x56;   // u16, bytes per row of level 0 (unused)
inline constexpr uint64_t kTexFormatAt = 0x58;   // u32 format code
inline constexpr uint64_t kTexLevelsAt = 0x5D;   // u8 mip level count
inline constexpr uint64_t kTexDataAt = 0x70;     // pointer to level 0 pixels

// One listed texture. Name, W, H, Levels, Format are what the library serves.
struct TexInfo {
  std::string Name;    // bytes as stored
  int W = 0;
  int H = 0;
  int Levels = 0;      // 0 is possible; treated as 1 wherever levels are walked
  std::string Format;  // formatName(fmtCode)
  uint32_t fmtCode = 0;
  int stride = 0;      // stored row stride of level 0; read by nothing
  uint64_t dataPtr = 0;  // segment pointer to level 0; levels follow back to back
};

// Display name of a format code ("DXT5", "ATI1 (BC4)", ...; "unbekannt" for others).
std::string formatName(uint32_t code);

// Block size in bytes (8 or 16) for the seven block formats, 0 for everything
// else; usable as a truth value.
int isBlockFormat(uint32_t code);

// Bytes per pixel of the plain pixel formats (4, 2 or 1); 0 for every other code.
int bytesPerPixel(uint32_t code);

// Byte size of mip level `level` of a w x h texture of format `code`
// (level sizes: max(1, w >> level) by max(1, h >> level)). 0 for unknown codes.
int64_t levelSize(uint32_t code, int w, int h, int level);
// Same for a listed texture.
int64_t levelSize(const TexInfo& t, int level);

// Lists the textures of a dictionary in dictionary order. Aborts with parseError
// (run it inside `safe`): "unerwartete Anzahl Texturen (%d)" above 1024 textures,
// pointer and text failures of Resource. Reads only the system segment.
std::vector<TexInfo> parseYTD(const Resource& res);

}  // namespace vesk
