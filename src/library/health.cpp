/*
 * Turns what a scan recorded about an item's files into German warnings for the page, without
 * opening a file. checkHealth looks at one item and returns its issues in a fixed order; the small
 * helpers above it supply the limits, counts and wording. markDuplicates works on a whole list
 * afterwards, because a shared model only shows when items are compared, and it appends to the
 * health that an item already carries.
 */
#include "library/health.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "library/names.h"

namespace vesk {
namespace {

// How many textures or pieces a message names before it only counts the rest.
constexpr size_t kNamed = 3;

// "a, b, c und 4 weitere" of the first kNamed entries.
std::string namedList(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size() && i < kNamed; ++i) {
    // "und" joins the last entry only when the list ends here: two entries give "a und b", while
    // five give "a, b, c" and the line after the loop adds " und 2 weitere".
    if (i) out += i + 1 == parts.size() ? " und " : ", ";
    out += parts[i];
  }
  if (parts.size() > kNamed) out += " und " + std::to_string(parts.size() - kNamed) + " weitere";
  return out;
}

std::string sized(int w, int h) { return std::to_string(w) + "×" + std::to_string(h); }

}  // namespace

std::string megabytesText(int64_t bytes) {
  // Counts tenths of a megabyte in integers; adding half of 2^20 before the shift rounds to
  // nearest. 1572864 bytes give 16252928 >> 20 = 15, shown as "1,5 MB". Negative sizes count as 0.
  const int64_t tenths = (std::max<int64_t>(bytes, 0) * 10 + (int64_t(1) << 19)) >> 20;
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " MB";
}

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, 12 & 11 leaves 8. Zero would pass that test
// too, hence v > 0.
bool powerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

int mipLevelsWanted(int w, int h) {
  int levels = 1;
  // 1024 × 512 halves eight times until the longer side is 4, so it wants 9 levels; a texture of 4
  // × 4 or less wants 1.
  for (int64_t side = std::max(w, h); side > 4; side /= 2) ++levels;
  return levels;
}

int textureVariants(const Item& it) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const TexFile& t : it.tex) seen.emplace(t.letter, raceIndex(t.race) >= 0 ? std::string_view(t.race) : "uni");
  return int(seen.size());
}

std::vector<HealthIssue> checkHealth(const Item& it) {
  std::vector<HealthIssue> out;
  if (const int n = textureVariants(it); n > kMaxTextureVariants) {
    out.push_back({"variants",
                   std::to_string(n) + " Texturvarianten; das Spiel kennt höchstens " +
                       std::to_string(kMaxTextureVariants) + ", der Export lehnt das Teil ab.",
                   false});
  }

  std::vector<std::pair<std::string, int64_t>> big;
  bool shrinkable = false;
  if (it.ydd && it.ydd->size > kStreamFileLimit) big.push_back({it.ydd->name, it.ydd->size});
  for (const FileRef& a : it.alts)
    if (a.size > kStreamFileLimit) big.push_back({a.name, a.size});
  for (const TexFile& t : it.tex) {
    if (t.size <= kStreamFileLimit) continue;
    big.push_back({t.name, t.size});
    // One oversized dictionary with listed textures is enough to offer shrinking for the whole
    // issue; models alone, or dictionaries without listed textures, leave it false.
    shrinkable = shrinkable || !t.textures.empty();
  }
  const std::string limit = std::to_string(kStreamFileLimit >> 20) + " MB";
  if (big.size() == 1) {
    out.push_back({"size",
                   big[0].first + " ist " + megabytesText(big[0].second) + " groß; FiveM warnt bei Dateien über " +
                       limit + ".",
                   shrinkable});
  } else if (!big.empty()) {
    std::vector<std::string> parts;
    for (const auto& [name, size] : big) parts.push_back(name + " (" + megabytesText(size) + ")");
    out.push_back({"size", namedList(parts) + " sind größer als " + limit + "; FiveM warnt bei solchen Dateien.",
                   shrinkable});
  }

  std::vector<std::string> npot, mips;
  for (const TexFile& f : it.tex) {
    for (const TexInfo& t : f.textures) {
      if (!powerOfTwo(t.W) || !powerOfTwo(t.H)) npot.push_back(t.Name + " (" + sized(t.W, t.H) + ")");
      const int want = mipLevelsWanted(t.W, t.H);
      // A recorded level count below 1 is treated as 1, here and in the message: 512 × 512 with 0
      // levels reads "1 von 8 Stufen".
      if (std::max(1, t.Levels) < want)
        mips.push_back(t.Name + " (" + std::to_string(std::max(1, t.Levels)) + " von " + std::to_string(want) +
                       " Stufen)");
    }
  }
  if (!npot.empty())
    out.push_back({"npot", "Seitenlänge ist keine Zweierpotenz: " + namedList(npot) + ".", false});
  if (!mips.empty()) out.push_back({"mips", "Mip-Kette unvollständig: " + namedList(mips) + ".", false});
  return out;
}

void markDuplicates(std::vector<ItemPtr>& items) {
  // Groups hold positions, not pointers, so they stay valid while entries are replaced below.
  std::unordered_map<std::string, std::vector<size_t>> byModel;
  for (size_t i = 0; i < items.size(); ++i)
    if (!items[i]->model.empty()) byModel[items[i]->model].push_back(i);
  for (const auto& [_, group] : byModel) {
    if (group.size() < 2) continue;
    for (size_t i : group) {
      std::vector<std::string> others;
      for (size_t k : group)
        if (k != i) others.push_back(items[k]->name + " (" + (items[k]->pack.empty() ? "ohne Paket" : items[k]->pack) + ")");
      // Items are shared as const, so the issue goes into a copy and holders of the old pointer
      // see no change. Name and pack stay the same in the copy, so later members of the group
      // still name it correctly.
      auto copy = std::make_shared<Item>(*items[i]);
      copy->health.push_back({"dup", "Dasselbe Modell wie " + namedList(others) + ".", false});
      items[i] = std::move(copy);
    }
  }
}

}  // namespace vesk
