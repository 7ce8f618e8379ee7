/*
 * Replaces one texture in a packed dictionary file and returns error text, empty on success.
 * patchYTD unpacks and parses the file, lets encodeChain overwrite the texture's mip levels inside
 * the unpacked segments, and packs them again with packContainer. verifyPatch then reads the new
 * bytes back through the normal parser and decoder, and only a result that passes reaches the
 * caller.
 */
#include "formats/texwrite.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "formats/texencode.h"
#include "formats/texture.h"

namespace vesk {

namespace {

// libdeflate's strongest level: the file is written once per edit and read
// by the game many times, so size wins over the extra second.
constexpr int kDeflateLevel = 12;

// Deleter for unique_ptr, so each return path in packContainer releases the compressor.
struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

// Overwrites all stored levels of t in place, so offsets and segment sizes stay as they were. It
// reports failure through fail and must therefore run inside safe; levels written before a failure
// stay in res.
void encodeChain(Resource& res, const TexInfo& t, const Image& img) {
  const int levels = std::max(1, t.Levels);
  int64_t total = 0;
  for (int l = 0; l < levels; ++l) total += levelSize(t, l);
  // One view over the whole chain: the bounds check covers every level, and
  // the writes land in the segment itself.
  std::span<uint8_t> chain = res.bytesAt(t.dataPtr, total);
  Image cur = img;
  int64_t at = 0;
  for (int l = 0; l < levels; ++l) {
    // Each level is made from the previous one, not from img. Repeated halving matches the stored
    // sizes: 5, 2, 1 equals 5 >> level.
    if (l > 0) cur = downMip(cur);
    const int64_t n = levelSize(t, l);
    if (!encodeLevel(cur, t.fmtCode, chain.subspan(size_t(at), size_t(n))))
      fail("Ebene %d konnte nicht kodiert werden", l);
    at += n;
  }
}

// Writes the header unchanged, followed by Sys and Gfx as one raw deflate stream. Keeping the
// header fits encodeChain, which never resizes a segment.
std::string packContainer(std::span<const uint8_t> header, const Resource& res,
                          std::vector<uint8_t>& out) {
  if (header.size() < kRsc7HeaderSize) return "Ungültiger Dateikopf";
  // Both segments go into one stream, so they are joined first.
  std::vector<uint8_t> body(res.Sys.size() + res.Gfx.size());
  if (!res.Sys.empty()) std::memcpy(body.data(), res.Sys.data(), res.Sys.size());
  if (!res.Gfx.empty()) std::memcpy(body.data() + res.Sys.size(), res.Gfx.data(), res.Gfx.size());
  std::unique_ptr<libdeflate_compressor, CompressorFree> z(libdeflate_alloc_compressor(kDeflateLevel));
  if (!z) return "Nicht genug Speicher für die Kompression";
  // The bound is the worst-case compressed size, so the buffer is allocated once and trimmed to
  // the n bytes actually used.
  const size_t bound = libdeflate_deflate_compress_bound(z.get(), body.size());
  out.assign(kRsc7HeaderSize + bound, 0);
  std::memcpy(out.data(), header.data(), kRsc7HeaderSize);
  const size_t n = libdeflate_deflate_compress(z.get(), body.data(), body.size(),
                                               out.data() + kRsc7HeaderSize, bound);
  if (n == 0) {
    out.clear();
    return "Kompression fehlgeschlagen";
  }
  out.resize(kRsc7HeaderSize + n);
  return {};
}

std::string verifyPatch(std::span<const uint8_t> bytes, int t, const Image& img) {
  Resource res;
  if (auto err = parseResourceBytes(bytes, false, res); !err.empty()) return "Prüfung fehlgeschlagen: " + err;
  std::vector<TexInfo> list;
  if (auto err = safe([&] { list = parseYTD(res); }); !err.empty() || t < 0 || size_t(t) >= list.size())
    return "Prüfung fehlgeschlagen";
  // A max of 0 makes chooseLevel stay at level 0, the only level whose size can be compared with
  // img.
  DecodedTexture dec;
  if (auto err = safe([&] { dec = decodeTexture(list[size_t(t)], res, 0); });
      !err.empty() || dec.img.w != img.w || dec.img.h != img.h)
    return "Prüfung fehlgeschlagen: Textur nicht lesbar";
  const uint32_t fmt = list[size_t(t)].fmtCode;
  // Only these two formats store all four channels exactly. X8R8G8B8 reads alpha back as 255 and
  // DXT is lossy, so for those the check ends at readability and size.
  if ((fmt == kFmtA8R8G8B8 || fmt == kFmtA8B8G8R8) && dec.img.pix != img.pix)
    return "Prüfung fehlgeschlagen: Pixel stimmen nicht überein";
  return {};
}

// Cheap checks on index, format and size come before any encoding. out is assigned only in the
// last step, so it keeps its old content on every error return.
std::string patchYTD(std::span<const uint8_t> file, int t, const Image& img, std::vector<uint8_t>& out) {
  Resource res;
  if (auto err = parseResourceBytes(file, false, res); !err.empty()) return err;
  std::vector<TexInfo> list;
  if (auto err = safe([&] { list = parseYTD(res); }); !err.empty()) return err;
  if (t < 0 || size_t(t) >= list.size()) return "Textur nicht vorhanden";
  const TexInfo& tex = list[size_t(t)];
  char msg[200];
  if (!canEncodeFormat(tex.fmtCode)) {
    std::snprintf(msg, sizeof msg,
                  "Das Texturformat %s kann noch nicht zurückgeschrieben werden. Exportiere die Textur als PNG.",
                  tex.Format.c_str());
    return msg;
  }
  if (img.w != tex.W || img.h != tex.H) {
    std::snprintf(msg, sizeof msg, "Die Bildgröße (%d×%d) passt nicht zur Textur (%d×%d).", img.w, img.h, tex.W,
                  tex.H);
    return msg;
  }
  if (auto err = safe([&] { encodeChain(res, tex, img); }); !err.empty()) return err;
  std::vector<uint8_t> bytes;
  if (auto err = packContainer(file.first(kRsc7HeaderSize), res, bytes); !err.empty()) return err;
  // Frees the unpacked segments first, so that two unpacked copies are not held at once.
  res = Resource{};  // the verification inflates its own copy
  if (auto err = verifyPatch(bytes, t, img); !err.empty()) return err;
  out = std::move(bytes);
  return {};
}

}  // namespace vesk
