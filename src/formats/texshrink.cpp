#include "formats/texshrink.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <utility>

#include "formats/texencode.h"
#include "formats/texture.h"
#include "formats/texwrite.h"

namespace vesk {
namespace {

// ---------------------------------------------------------------------------
// Pages of a segment. The flags word of a segment counts pages of nine sizes,
// base × 2^k for k = 0…8 with base = 512 << (bits 0-3); the game reserves each
// page on its own, so no structure may cross from one page into the next.
// Pages follow each other from the largest to the smallest.
//
//   k:       8      7        6         5          4          3   2   1   0
//   bits:    4      5-6      7-10      11-16      17-23      24  25  26  27
//   pages:   ≤ 1    ≤ 3      ≤ 15      ≤ 63       ≤ 127      ≤ 1 each
// ---------------------------------------------------------------------------

struct pageField {
  int shift;  // lowest bit of the count
  int max;    // largest count
};
constexpr std::array<pageField, 9> kPageFields = {{
    {27, 1}, {26, 1}, {25, 1}, {24, 1}, {17, 127}, {11, 63}, {7, 15}, {5, 3}, {4, 1},
}};
constexpr int kMaxBaseShift = 15;
constexpr int64_t kPageBase = 512;
// Where a block may start inside its page.
constexpr int64_t kBlockAlign = 16;
constexpr uint32_t kFlagsKeptBits = 0xF0000000;

constexpr int64_t alignUp(int64_t v, int64_t a) { return (v + a - 1) / a * a; }

struct page {
  int k = 0;
  int64_t used = 0;
  std::vector<size_t> blocks;
};

// First fit of the blocks (largest first) into pages of one base: a block
// goes into the open page it fills best, else into a new page of the
// smallest size that holds it and still has a count left.
bool packPages(const std::vector<int64_t>& sizes, int shift, std::vector<page>& pages) {
  const int64_t base = kPageBase << shift;
  std::vector<size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  std::array<int, kPageFields.size()> count{};
  pages.clear();
  for (size_t i : order) {
    const int64_t need = alignUp(sizes[i], kBlockAlign);
    page* best = nullptr;
    for (page& p : pages) {
      const int64_t left = (base << p.k) - p.used;
      if (left >= need && (!best || left < (base << best->k) - best->used)) best = &p;
    }
    if (!best) {
      int k = 0;
      while (k < int(kPageFields.size()) && ((base << k) < need || count[size_t(k)] >= kPageFields[size_t(k)].max)) ++k;
      if (k == int(kPageFields.size())) return false;
      count[size_t(k)]++;
      pages.push_back(page{k, 0, {}});
      best = &pages.back();
    }
    best->blocks.push_back(i);
    best->used += need;
  }
  return true;
}

// Textures a chain of this format and size can be halved through, at level 1
// of its own chain or by encoding; "" when it can, else why not.
std::string whyNotHalved(const TexInfo& t) {
  char msg[200];
  if (levelSize(t.fmtCode, t.W, t.H, 0) <= 0) {
    std::snprintf(msg, sizeof msg, "Texturformat %s wird nicht unterstützt", t.Format.c_str());
    return msg;
  }
  if ((t.dataPtr >> 28) != kGfxTag) return "Die Pixeldaten liegen nicht im Grafikteil der Datei";
  if (t.Levels < 2 && !canEncodeFormat(t.fmtCode)) {
    std::snprintf(msg, sizeof msg, "Das Format %s ohne Mip-Stufen kann noch nicht neu geschrieben werden",
                  t.Format.c_str());
    return msg;
  }
  return {};
}

int64_t chainSize(uint32_t fmt, int w, int h, int levels) {
  int64_t n = 0;
  for (int l = 0; l < std::max(1, levels); ++l) n += levelSize(fmt, w, h, l);
  return n;
}

// Row stride of level 0 as the records store it: block row or pixel row bytes.
int strideOf(uint32_t fmt, int w) {
  if (const int block = isBlockFormat(fmt)) return block * std::max(1, (w + 3) / 4);
  return bytesPerPixel(fmt) * w;
}

// One texture of the dictionary with its record and its old and new chain.
struct texturePlan {
  TexInfo t;
  uint64_t record = 0;
  bool inGfx = false;
  int64_t at = 0, size = 0;         // the old chain in the graphics segment
  const ShrinkTexture* shrink = nullptr;  // the halving, when it is halved
  std::vector<uint8_t> encoded;     // the new chain of a texture scaled and encoded anew
  std::span<const uint8_t> chain;   // the new chain's bytes (into the old segment or `encoded`)
  int64_t newAt = 0;
};

}  // namespace

bool layoutPages(const std::vector<int64_t>& sizes, uint32_t keep, uint32_t& flags, int64_t& segmentSize,
                 std::vector<int64_t>& at) {
  if (sizes.empty()) {
    flags = keep & kFlagsKeptBits;
    segmentSize = 0;
    at.clear();
    return true;
  }
  int bestShift = -1;
  int64_t bestTotal = 0;
  size_t bestPages = 0;
  std::vector<page> pages, best;
  for (int shift = 0; shift <= kMaxBaseShift; ++shift) {
    if (!packPages(sizes, shift, pages)) continue;
    int64_t total = 0;
    for (const page& p : pages) total += (kPageBase << shift) << p.k;
    if (bestShift < 0 || total < bestTotal || (total == bestTotal && pages.size() < bestPages)) {
      bestShift = shift, bestTotal = total, bestPages = pages.size();
      best = pages;
    }
  }
  if (bestShift < 0) return false;
  // Largest pages first; within a page the blocks in the order they came.
  std::stable_sort(best.begin(), best.end(), [](const page& a, const page& b) { return a.k > b.k; });
  std::array<int, kPageFields.size()> count{};
  at.assign(sizes.size(), 0);
  int64_t pageAt = 0;
  for (const page& p : best) {
    count[size_t(p.k)]++;
    int64_t off = pageAt;
    for (size_t i : p.blocks) {
      at[i] = off;
      off += alignUp(sizes[i], kBlockAlign);
    }
    pageAt += (kPageBase << bestShift) << p.k;
  }
  flags = (keep & kFlagsKeptBits) | uint32_t(bestShift);
  for (size_t k = 0; k < kPageFields.size(); ++k) flags |= uint32_t(count[k]) << kPageFields[k].shift;
  segmentSize = pageAt;
  return sizeFromFlags(flags) == segmentSize;
}

std::vector<ShrinkTexture> planShrink(const std::vector<TexInfo>& list, int maxEdge) {
  std::vector<ShrinkTexture> out;
  for (const TexInfo& t : list) {
    if (std::max(t.W, t.H) <= maxEdge) continue;
    ShrinkTexture s;
    s.name = t.Name;
    s.format = t.Format;
    s.w = t.W, s.h = t.H, s.levels = t.Levels;
    s.skipped = whyNotHalved(t);
    if (s.skipped.empty()) {
      s.newW = std::max(1, t.W / 2);
      s.newH = std::max(1, t.H / 2);
      s.newLevels = t.Levels >= 2 ? t.Levels - 1 : 1;
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string shrinkYTD(std::span<const uint8_t> file, int maxEdge, std::vector<uint8_t>& out,
                      std::vector<ShrinkTexture>& report) {
  out.clear();
  report.clear();
  Resource res;
  if (auto err = parseResourceBytes(file, false, res); !err.empty()) return err;
  std::vector<TexInfo> list;
  if (auto err = safe([&] { list = parseYTD(res); }); !err.empty()) return err;
  report = planShrink(list, maxEdge);
  if (std::none_of(report.begin(), report.end(), [](const ShrinkTexture& s) { return s.skipped.empty(); })) return {};

  // Every texture with its record; the planned halvings in list order.
  std::vector<texturePlan> tex(list.size());
  size_t next = 0;
  std::string err = safe([&] {
    const uint64_t array = res.u64(kSysBase + kTexDictArrayAt);
    for (size_t i = 0; i < list.size(); ++i) {
      texturePlan& p = tex[i];
      p.t = list[i];
      p.record = res.u64(array + 8 * i);
      if (std::max(p.t.W, p.t.H) > maxEdge && report[next++].skipped.empty()) p.shrink = &report[next - 1];
      p.inGfx = (p.t.dataPtr >> 28) == kGfxTag;
      if (!p.inGfx) continue;
      p.at = int64_t(p.t.dataPtr & kPtrOffsetMask);
      p.size = chainSize(p.t.fmtCode, p.t.W, p.t.H, p.t.Levels);
      p.chain = res.bytesAt(p.t.dataPtr, p.size);  // aborts when the chain runs past the segment
    }
  });
  if (!err.empty()) return err;

  // The graphics segment must hold nothing but the chains, each once.
  std::vector<const texturePlan*> byPlace;
  for (const texturePlan& p : tex)
    if (p.inGfx) byPlace.push_back(&p);
  std::sort(byPlace.begin(), byPlace.end(), [](const texturePlan* a, const texturePlan* b) { return a->at < b->at; });
  int64_t covered = 0;
  for (const texturePlan* p : byPlace) {
    if (p->at < covered) return "Die Pixeldaten der Texturen überschneiden sich; die Datei wird nicht verändert.";
    if (std::any_of(res.Gfx.begin() + covered, res.Gfx.begin() + p->at, [](uint8_t b) { return b != 0; }))
      return "Im Grafikteil liegen Daten außerhalb der Texturen; die Datei wird nicht verändert.";
    covered = p->at + p->size;
  }
  if (std::any_of(res.Gfx.begin() + covered, res.Gfx.end(), [](uint8_t b) { return b != 0; }))
    return "Im Grafikteil liegen Daten außerhalb der Texturen; die Datei wird nicht verändert.";

  // The new chains: level 1 and below of the old one, or level 0 scaled to
  // half and encoded anew. One texture's pixels at a time.
  for (texturePlan& p : tex) {
    if (!p.shrink) continue;
    if (p.t.Levels >= 2) {
      const int64_t first = levelSize(p.t.fmtCode, p.t.W, p.t.H, 0);
      p.chain = p.chain.subspan(size_t(first));
      continue;
    }
    Image half;
    err = safe([&] { half = downMip(decodeTexture(p.t, res, 0).img); });
    if (!err.empty()) return err;
    p.encoded.assign(size_t(levelSize(p.t.fmtCode, half.w, half.h, 0)), 0);
    if (!encodeLevel(half, p.t.fmtCode, p.encoded)) return "Prüfung fehlgeschlagen: Textur nicht kodierbar";
    p.chain = p.encoded;
  }

  // The new graphics segment around the new chains.
  std::vector<int64_t> sizes;
  std::vector<texturePlan*> placed;
  for (texturePlan& p : tex) {
    if (!p.inGfx) continue;
    sizes.push_back(int64_t(p.chain.size()));
    placed.push_back(&p);
  }
  uint32_t gfxFlags = 0;
  int64_t gfxSize = 0;
  std::vector<int64_t> at;
  uint32_t oldFlags = 0;
  std::memcpy(&oldFlags, file.data() + kRsc7GfxFlagsAt, 4);
  if (!layoutPages(sizes, oldFlags, gfxFlags, gfxSize, at))
    return "Prüfung fehlgeschlagen: kein Seitenaufbau für den Grafikteil";
  SegmentBuffer gfx(static_cast<size_t>(gfxSize));
  std::fill(gfx.begin(), gfx.end(), uint8_t(0));
  for (size_t i = 0; i < placed.size(); ++i) {
    placed[i]->newAt = at[i];
    std::copy(placed[i]->chain.begin(), placed[i]->chain.end(), gfx.begin() + at[i]);
  }
  err = safe([&] {
    for (const texturePlan& p : tex) {
      if (!p.inGfx) continue;
      auto put = [&](uint64_t field, uint64_t v, size_t n) {
        std::span<uint8_t> b = res.bytesAt(p.record + field, int64_t(n));
        for (size_t k = 0; k < n; ++k) b[k] = uint8_t(v >> (8 * k));
      };
      put(kTexDataAt, kGfxBase + uint64_t(p.newAt), 8);
      if (!p.shrink) continue;
      put(kTexWidthAt, uint64_t(p.shrink->newW), 2);
      put(kTexHeightAt, uint64_t(p.shrink->newH), 2);
      put(kTexStrideAt, uint64_t(strideOf(p.t.fmtCode, p.shrink->newW)), 2);
      put(kTexLevelsAt, uint64_t(p.shrink->newLevels), 1);
    }
  });
  if (!err.empty()) return err;
  // The new chains point into the old segment until it is replaced: the
  // checks below compare against them, so it is kept until the end.
  SegmentBuffer oldGfx;
  oldGfx.swap(res.Gfx);
  res.Gfx.swap(gfx);

  std::array<uint8_t, kRsc7HeaderSize> header;
  std::copy(file.begin(), file.begin() + kRsc7HeaderSize, header.begin());
  std::memcpy(header.data() + kRsc7GfxFlagsAt, &gfxFlags, 4);
  std::vector<uint8_t> bytes;
  if (auto e = packContainer(header, res, bytes); !e.empty()) return e;
  res = Resource{};

  // Proof: the new file lists the same textures, the halved ones at their new
  // size, and every chain holds exactly the bytes intended for it; the halved
  // ones decode at full size.
  Resource check;
  if (auto e = parseResourceBytes(bytes, false, check); !e.empty()) return "Prüfung fehlgeschlagen: " + e;
  std::vector<TexInfo> again;
  if (safe([&] { again = parseYTD(check); }) != "" || again.size() != tex.size()) return "Prüfung fehlgeschlagen";
  for (size_t i = 0; i < tex.size(); ++i) {
    const texturePlan& p = tex[i];
    const TexInfo& t = again[i];
    const int w = p.shrink ? p.shrink->newW : p.t.W, h = p.shrink ? p.shrink->newH : p.t.H;
    const int levels = p.shrink ? p.shrink->newLevels : p.t.Levels;
    if (t.Name != p.t.Name || t.fmtCode != p.t.fmtCode || t.W != w || t.H != h || t.Levels != levels)
      return "Prüfung fehlgeschlagen: " + p.t.Name + " hat die falsche Größe";
    if (!p.inGfx) continue;
    std::string bad = safe([&] {
      const std::span<const uint8_t> stored = std::as_const(check).bytesAt(t.dataPtr, int64_t(p.chain.size()));
      if (!std::equal(stored.begin(), stored.end(), p.chain.begin())) fail("Pixel stimmen nicht überein");
      if (p.shrink) {
        const DecodedTexture d = decodeTexture(t, check, 0);
        if (d.img.w != w || d.img.h != h) fail("Textur nicht lesbar");
      }
    });
    if (!bad.empty()) return "Prüfung fehlgeschlagen: " + p.t.Name + ": " + bad;
  }
  out = std::move(bytes);
  return {};
}

}  // namespace vesk
