#pragma once
// Halving the large textures of a texture dictionary: every texture whose
// longer side is above a chosen size becomes half as wide and high. A texture
// that stores mip levels keeps its own next level and the ones below as its
// new chain, exactly as they are, in any format; a texture of one level is
// scaled down and encoded again, which needs a format the encoder writes.
// The graphics segment is laid out anew around the smaller pixel data, so the
// file and the memory the game reserves for it both shrink, and the result is
// proven to hold exactly the intended pixels before anyone writes it.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/ytd.h"

namespace vesk {

// What halving does (or did) to one texture above the chosen size.
struct ShrinkTexture {
  std::string name;
  std::string format;  // display name
  int w = 0, h = 0, levels = 0;  // before (levels as stored)
  int newW = 0, newH = 0, newLevels = 0;
  std::string skipped;  // why it stays as it is (German); empty when halved
};

// The textures of a listed dictionary whose longer side is above maxEdge and
// what halving will do with each, from the list alone (no pixels read). A
// texture that cannot be halved carries the reason in `skipped`.
std::vector<ShrinkTexture> planShrink(const std::vector<TexInfo>& list, int maxEdge);

// Halves every texture of the dictionary file whose longer side is above
// maxEdge. Returns "" and fills `out` with the new file (left empty when no
// texture could be halved) and `report` with every texture above maxEdge; or
// a German error, and then nothing is to be written: the parse's message,
// "Die Pixeldaten der Texturen überschneiden sich; die Datei wird nicht
// verändert.", "Im Grafikteil liegen Daten außerhalb der Texturen; die Datei
// wird nicht verändert.", or a failed check of the result ("Prüfung
// fehlgeschlagen …"). Holds the file's segments and one texture's pixels at a
// time. Thread-safe.
std::string shrinkYTD(std::span<const uint8_t> file, int maxEdge, std::vector<uint8_t>& out,
                      std::vector<ShrinkTexture>& report);

// Flags word and size of a graphics segment that holds blocks of the given
// sizes, none of them crossing a page, with the least memory: pages of
// 512 × 2^shift × 2^k bytes in the counts the flags can express, the largest
// first. `at` receives each block's offset (16-byte aligned). Returns false
// when the blocks fit no flags word. `keep` carries bits 28-31 over.
bool layoutPages(const std::vector<int64_t>& sizes, uint32_t keep, uint32_t& flags, int64_t& segmentSize,
                 std::vector<int64_t>& at);

}  // namespace vesk
