#pragma once
// Writing an edited image back into one texture of a texture dictionary file:
// every stored mip level re-encoded in the texture's own format over the old
// pixels, the container recompressed, and the result proven to parse and
// decode before anyone writes it to disk.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/image.h"
#include "formats/rage.h"
#include "formats/ytd.h"

namespace vesk {

// Encodes img into every level of t (max(1, Levels) levels, each next one
// downMip of the one before) in place inside res's segment. Requires a format
// canEncodeFormat accepts and img of exactly t.W x t.H. Aborts with parseError
// when the chain runs past its segment (run inside `safe`).
void encodeChain(Resource& res, const TexInfo& t, const Image& img);

// The container bytes of res: header (the first 16 bytes of the original file,
// unchanged since the segment sizes are) followed by one raw DEFLATE stream at
// libdeflate's strongest level of the system and then the graphics segment.
// Returns "" or a German error.
std::string packContainer(std::span<const uint8_t> header, const Resource& res,
                          std::vector<uint8_t>& out);

// What writing texture t must leave as it was: the record of every texture
// and the bytes of every other texture's mip chain (as a 64-bit hash).
struct TexturePrint {
  TexInfo info;
  bool readable = false;  // the chain lies inside its segment
  uint64_t hash = 0;      // of the chain's bytes; 0 for texture t and unreadable chains
};
std::vector<TexturePrint> texturePrints(const Resource& res, const std::vector<TexInfo>& list, int t);

// Proves that bytes parse, still list texture t and decode it at full size to
// img's bounds; for the lossless formats 21 and 32 the pixels must equal img.
// With before (texturePrints of the original file) every texture's record
// and every other texture's chain must also be unchanged. Returns "" or the
// "Prüfung fehlgeschlagen" message.
std::string verifyPatch(std::span<const uint8_t> bytes, int t, const Image& img,
                        const std::vector<TexturePrint>* before = nullptr);

// Whether an image of w x h can be written back into tex: "" or the
// "kann noch nicht zurückgeschrieben werden" message for a format the
// encoder cannot write, else the size message. patchYTD checks the same.
std::string writableAs(const TexInfo& tex, int w, int h);

// The new file bytes with texture t of the dictionary `file` replaced by img
// (8-bit RGBA, exactly the texture's size). Returns "" and fills out, or the
// German reason: the parse's own message, "Textur nicht vorhanden", the
// "kann noch nicht zurückgeschrieben werden" message for formats the encoder
// cannot write, the size message, a refusal when the texture's pixel data
// overlaps another texture's, an encode abort or a failed verification.
// out is only filled on success. Thread-safe.
std::string patchYTD(std::span<const uint8_t> file, int t, const Image& img, std::vector<uint8_t>& out);

}  // namespace vesk
