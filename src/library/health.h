#pragma once
// Pack health: what in a piece's files will cause trouble in the game or in
// FiveM, found from what the scan recorded (file sizes, texture lists, the
// drawable's content hash), so it costs no file read of its own. All
// functions are pure and thread-safe.
#include <cstdint>
#include <string>
#include <vector>

#include "library/library.h"

namespace vesk {

// FiveM warns about streamed files above this size ("oversized") and may
// fail to stream them in.
inline constexpr int64_t kStreamFileLimit = int64_t(16) << 20;
// Texture variants the game knows per drawable (letters a to z).
inline constexpr int kMaxTextureVariants = 26;

// A size as the page shows it: megabytes of 1,048,576 bytes with one decimal
// and a decimal comma ("21,3 MB").
std::string megabytesText(int64_t bytes);

// Whether v is a power of two (1, 2, 4, ...).
bool powerOfTwo(int64_t v);

// Mip levels a w × h texture should store: halving until the longer side
// is at most 4 pixels (a level of one 4 × 4 block), at least 1.
int mipLevelsWanted(int w, int h);

// Texture variants the export gives an item: one per letter and race (an
// unknown race counts as "uni", as the export writes it).
int textureVariants(const Item& it);

// What the item's own files show, in this order: "variants" (more than 26
// texture variants), "size" (a file above kStreamFileLimit; shrink set when
// one of them is a texture dictionary), "npot" (a texture side that is not
// a power of two), "mips" (a texture with fewer levels than
// mipLevelsWanted). The duplicate check needs the other items: markDuplicates.
std::vector<HealthIssue> checkHealth(const Item& it);

// Items whose main drawable has the same content (Item::model) as another
// item of the list are replaced by copies that carry a "dup" issue naming
// the others (name and pack; three at most, then how many more). The list
// order stays; items without a model are never duplicates.
void markDuplicates(std::vector<ItemPtr>& items);

}  // namespace vesk
