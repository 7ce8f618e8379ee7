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

// The bytes of a texture's whole chain inside res, or an empty span when the
// chain does not lie inside its segment.
std::span<const uint8_t> chainBytes(const Resource& res, const TexInfo& t) {
  int64_t total = 0;
  for (int l = 0; l < std::max(1, t.Levels); ++l) total += levelSize(t, l);
  std::span<const uint8_t> out;
  if (total <= 0 || !safe([&] { out = res.bytesAt(t.dataPtr, total); }).empty()) return {};
  return out;
}

// FNV-1a over 8-byte words (the tail byte by byte): a chain of many
// megabytes hashes in a few milliseconds, and any changed byte shows.
uint64_t hashBytes(std::span<const uint8_t> b) {
  uint64_t h = 1469598103934665603ull;
  size_t i = 0;
  for (; i + 8 <= b.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, b.data() + i, 8);
    h = (h ^ w) * 1099511628211ull;
  }
  for (; i < b.size(); ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

bool sameRecord(const TexInfo& a, const TexInfo& b) {
  return a.Name == b.Name && a.W == b.W && a.H == b.H && a.Levels == b.Levels && a.fmtCode == b.fmtCode &&
         a.stride == b.stride && a.dataPtr == b.dataPtr;
}

// Whether texture t's chain shares a byte with another texture's chain.
// Both lie in the inflated segments, so comparing addresses covers two
// pointers that name one place differently.
bool sharesPixels(const Resource& res, const std::vector<TexInfo>& list, int t) {
  const auto own = chainBytes(res, list[size_t(t)]);
  if (own.empty()) return false;
  const auto a0 = reinterpret_cast<uintptr_t>(own.data()), a1 = a0 + own.size();
  for (size_t u = 0; u < list.size(); ++u) {
    if (int(u) == t) continue;
    const auto other = chainBytes(res, list[u]);
    if (other.empty()) continue;
    const auto b0 = reinterpret_cast<uintptr_t>(other.data()), b1 = b0 + other.size();
    if (a0 < b1 && b0 < a1) return true;
  }
  return false;
}

}  // namespace

std::vector<TexturePrint> texturePrints(const Resource& res, const std::vector<TexInfo>& list, int t) {
  std::vector<TexturePrint> out(list.size());
  for (size_t u = 0; u < list.size(); ++u) {
    out[u].info = list[u];
    if (int(u) == t) continue;
    const auto chain = chainBytes(res, list[u]);
    out[u].readable = !chain.empty();
    if (out[u].readable) out[u].hash = hashBytes(chain);
  }
  return out;
}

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

std::string verifyPatch(std::span<const uint8_t> bytes, int t, const Image& img,
                        const std::vector<TexturePrint>* before) {
  Resource res;
  if (auto err = parseResourceBytes(bytes, false, res); !err.empty()) return "Prüfung fehlgeschlagen: " + err;
  std::vector<TexInfo> list;
  if (auto err = safe([&] { list = parseYTD(res); }); !err.empty() || t < 0 || size_t(t) >= list.size())
    return "Prüfung fehlgeschlagen";
  DecodedTexture dec;
  if (auto err = safe([&] { dec = decodeTexture(list[size_t(t)], res, 0); });
      !err.empty() || dec.img.w != img.w || dec.img.h != img.h)
    return "Prüfung fehlgeschlagen: Textur nicht lesbar";
  const uint32_t fmt = list[size_t(t)].fmtCode;
  if ((fmt == kFmtA8R8G8B8 || fmt == kFmtA8B8G8R8) && dec.img.pix != img.pix)
    return "Prüfung fehlgeschlagen: Pixel stimmen nicht überein";
  if (before) {
    // The edit may change texture t's pixels and nothing else.
    const std::vector<TexturePrint> after = texturePrints(res, list, t);
    bool same = after.size() == before->size();
    for (size_t u = 0; same && u < after.size(); ++u)
      same = sameRecord(after[u].info, (*before)[u].info) && after[u].readable == (*before)[u].readable &&
             after[u].hash == (*before)[u].hash;
    if (!same) return "Prüfung fehlgeschlagen: andere Texturen wurden verändert";
  }
  return {};
}

std::string writableAs(const TexInfo& tex, int w, int h) {
  char msg[200];
  if (!canEncodeFormat(tex.fmtCode)) {
    std::snprintf(msg, sizeof msg,
                  "Das Texturformat %s kann noch nicht zurückgeschrieben werden. Exportiere die Textur als PNG.",
                  tex.Format.c_str());
    return msg;
  }
  if (w != tex.W || h != tex.H) {
    std::snprintf(msg, sizeof msg, "Die Bildgröße (%d×%d) passt nicht zur Textur (%d×%d).", w, h, tex.W, tex.H);
    return msg;
  }
  return {};
}

std::string patchYTD(std::span<const uint8_t> file, int t, const Image& img, std::vector<uint8_t>& out) {
  Resource res;
  if (auto err = parseResourceBytes(file, false, res); !err.empty()) return err;
  std::vector<TexInfo> list;
  if (auto err = safe([&] { list = parseYTD(res); }); !err.empty()) return err;
  if (t < 0 || size_t(t) >= list.size()) return "Textur nicht vorhanden";
  const TexInfo& tex = list[size_t(t)];
  if (auto err = writableAs(tex, img.w, img.h); !err.empty()) return err;
  // Two records may point at the same pixels; writing one would silently
  // rewrite the other.
  if (sharesPixels(res, list, t))
    return "Die Textur teilt ihre Pixeldaten mit einer anderen Textur und kann nicht zurückgeschrieben werden.";
  const std::vector<TexturePrint> before = texturePrints(res, list, t);
  if (auto err = safe([&] { encodeChain(res, tex, img); }); !err.empty()) return err;
  std::vector<uint8_t> bytes;
  if (auto err = packContainer(file.first(kRsc7HeaderSize), res, bytes); !err.empty()) return err;
  res = Resource{};  // the verification inflates its own copy
  if (auto err = verifyPatch(bytes, t, img, &before); !err.empty()) return err;
  out = std::move(bytes);
  return {};
}

}  // namespace vesk
