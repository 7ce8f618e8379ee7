#include "export/export.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

#include "core/text.h"
#include "export/ymtwrite.h"
#include "export/zipwrite.h"
#include "formats/rage.h"
#include "library/health.h"
#include "library/names.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

constexpr std::string_view kManifestName = "fxmanifest.lua";
constexpr std::string_view kAltVarName = "pedalternatevariations.meta";
constexpr std::string_view kShopSuffix = "_shop.meta";
constexpr std::string_view kDefaultAuthor = "VESK Studio";
constexpr std::string_view kDefaultVersion = "1.0";

// Texture variants one drawable may carry in the game. Variants, not
// letters: two races under one letter are two variants, so a drawable with
// every letter from a to z and a second race under one of them holds 27.
constexpr size_t kMaxVariants = 26;

// Drawable masks in the .ymt: plain skin and the skin-tone ("r") variant.
constexpr uint8_t kMaskPlain = 1;
constexpr uint8_t kMaskSkinTone = 17;

// Component numbers the alternate variations refer to: hands (5) swap when a
// top (11) is worn.
constexpr int kHandsComponent = 5;
constexpr int kTopComponent = 11;

std::string formatStr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass only measures, the second fills the string. The first pass uses up
// its va_list, hence the copy. The size + 1 covers the terminating zero, for which std::string
// keeps room; a negative measure gives an empty text.
std::string formatStr(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(size_t(std::max(n, 0)), '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  va_end(ap2);
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}


// A text in double quotes with backslash escapes, as messages quote unknown values.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes become hex, such as \x01. Bytes from 0x80 up pass unchanged, so
        // umlauts in UTF-8 stay readable.
        if (c < 0x20 || c == 0x7f) out += formatStr("\\x%02x", c);
        else out += char(c);
    }
  }
  return out + "\"";
}

// Line breaks of the meta files are CR LF.
std::string crlf(const std::string& text) {
  // Expects bare LF input; text that already has CR LF would end up with a doubled CR.
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A manifest text value: single quotes would end the Lua string, and a
// backslash or a line break would break it as well.
std::string manifestValue(std::string_view s, std::string_view fallback) {
  std::string t = trimSpace(s);
  if (t.empty()) t = fallback;
  std::string out;
  // Offending characters are dropped, not escaped: Bob's becomes Bobs. The unsigned type matters,
  // since UTF-8 bytes would otherwise be negative where char is signed, and fail the 0x20 test.
  for (unsigned char c : t)
    if (c != '\'' && c != '\\' && c >= 0x20 && c != 0x7f) out += char(c);
  return out;
}

// One drawable chosen for export, after overrides and numbering.
struct expDraw {
  ItemPtr it;
  std::string slot;
  // Position within the slot, counted from 0 per gender; it replaces the item's own number in the
  // exported names.
  int idx = 0;
  std::string skin;  // "u" or "r"
  // Points into it->tex, so the entries are valid only as long as the item is held and its list is
  // unchanged.
  std::vector<const TexFile*> tex;
};

// Names of one gender's files.
struct genderNames {
  std::string g;        // "m" or "f"
  std::string ped;      // mp_m_freemode_01
  std::string dlc;      // mp_m_<resource>
  std::string full;     // mp_m_freemode_01_mp_m_<resource>
};

genderNames namesFor(const std::string& g, const std::string& resource) {
  // For g "m" and resource "shop": dlc is mp_m_shop and full is mp_m_freemode_01_mp_m_shop. File
  // names, the .ymt and the meta files all take their names from here, which keeps them in
  // agreement.
  genderNames n;
  n.g = g;
  n.ped = "mp_" + g + "_freemode_01";
  n.dlc = "mp_" + g + "_" + resource;
  n.full = n.ped + "_" + n.dlc;
  return n;
}

// The skin of the item's main drawable as its file name says ("u" or "r"),
// which an override of the exported skin leaves alone; `fallback` when the
// name does not tell.
std::string drawableSkin(const Item& it, const std::string& fallback) {
  if (!it.ydd) return fallback;
  auto pn = parseClothingName(it.ydd->name);
  return pn && !pn->skin.empty() ? pn->skin : fallback;
}

// Numbering order: component number, then drawable number, then name.
std::vector<ItemPtr> numberingOrder(const std::vector<ItemPtr>& list) {
  std::vector<ItemPtr> sorted = list;
  std::stable_sort(sorted.begin(), sorted.end(), [](const ItemPtr& a, const ItemPtr& b) {
    int ca = componentNumber(a->slot), cb = componentNumber(b->slot);
    if (ca != cb) return ca < cb;
    if (a->num != b->num) return a->num < b->num;
    return a->name < b->name;
  });
  return sorted;
}

// Local indices per slot from 0, for items already in numbering order.
void numberDraws(const std::vector<ItemPtr>& sorted, std::vector<expDraw>& draws) {
  std::map<std::string, int> counter;
  for (const ItemPtr& it : sorted) {
    expDraw d;
    d.it = it;
    d.slot = it->slot;
    d.idx = counter[it->slot]++;
    d.skin = it->skin == "r" ? "r" : "u";
    for (const TexFile& t : it->tex) d.tex.push_back(&t);
    std::stable_sort(d.tex.begin(), d.tex.end(), [](const TexFile* a, const TexFile* b) {
      if (a->letter != b->letter) return a->letter < b->letter;
      return a->race < b->race;
    });
    draws.push_back(std::move(d));
  }
}

// The race a texture file is exported with: its own when the game knows it.
std::string exportRace(const TexFile& t) { return raceIndex(t.race) >= 0 ? t.race : "uni"; }

// Textures the .ymt lists for an item: one per letter and exported race
// (further files of the same pair are skipped as duplicates).
size_t exportedTextures(const Item& it) {
  std::set<std::pair<std::string_view, std::string>> seen;
  for (const TexFile& t : it.tex) seen.emplace(t.letter, exportRace(t));
  return seen.size();
}

// ---------------------------------------------------------------------------
// Collections. The game reads one addon collection per DLC name with at most
// 128 drawables per component, at most 255 textures per component (the
// total is one byte of the .ymt) and a .ymt within its largest segment. A
// gender's selection past any of these is split into several collections of
// the one resource, each with its own names, .ymt and shop meta, numbered
// from 0. The first keeps the resource's own names, so a selection within
// the limits gives exactly the resource it always gave.
// ---------------------------------------------------------------------------

constexpr int kCollectionDrawables = 128;
static_assert(kCollectionDrawables <= 255, "the .ymt stores drawable counts in one byte");

// One collection of a gender: names, pieces in numbering order, why it began.
struct collection {
  genderNames n;
  std::string label;  // the name its files derive from: the resource, then resource_2, _3, ...
  std::vector<ItemPtr> items;
  std::string reason;  // why the collection before it was full; empty for the first
};

std::string collectionLabel(const std::string& resource, size_t k) {
  return k == 0 ? resource : resource + "_" + std::to_string(k + 1);
}

// What a collection holds so far, against the limits.
struct collectionLoad {
  std::array<int, kComponentSlots.size()> draws{}, texs{};
  int64_t comps = 0, drawables = 0, texBytes = 0;
};

// Why a piece of `slot` with `ntex` textures does not fit into a collection
// with this load and DLC name; "" when it fits.
std::string whyFull(const collectionLoad& l, const std::string& dlc, int comp, const std::string& slot, size_t ntex) {
  if (l.draws[size_t(comp)] + 1 > kCollectionDrawables)
    return formatStr("mehr als %d Teile vom Typ %s", kCollectionDrawables, slot.c_str());
  if (l.texs[size_t(comp)] + int64_t(ntex) > kYmtMaxTextures)
    return formatStr("mehr als %d Texturen beim Typ %s", kYmtMaxTextures, slot.c_str());
  const bool fresh = l.draws[size_t(comp)] == 0;
  if (ymtNeeded(dlc.size(), l.comps + (fresh ? 1 : 0), l.drawables + 1, l.texBytes + ymtTexBytes(ntex)) > kYmtMaxSegment)
    return formatStr("die .ymt wäre größer als %lld KiB", static_cast<long long>(kYmtMaxSegment / 1024));
  return {};
}

// Splits a gender's items (numbering order) into collections. Each piece,
// with its alternates and textures, joins the first collection that still
// has room for it, but never one before the collection that took the
// previous piece of its slot: so a slot's pieces run on in order from one
// collection to the next, and the other slots fill the room that is left.
// A piece past a limit on its own stays alone in its collection, where the
// .ymt writer names the problem.
std::vector<collection> splitCollections(const std::string& g, const std::string& resource,
                                         const std::vector<ItemPtr>& sorted) {
  std::vector<collection> out;
  std::vector<collectionLoad> load;
  std::array<size_t, kComponentSlots.size()> from{};  // per component: the collection of its last piece
  auto open = [&](std::string reason) {
    collection c;
    c.label = collectionLabel(resource, out.size());
    c.n = namesFor(g, c.label);
    c.reason = std::move(reason);
    out.push_back(std::move(c));
    load.emplace_back();
  };
  open({});
  for (const ItemPtr& it : sorted) {
    const int comp = componentNumber(it->slot);
    const size_t ntex = exportedTextures(*it);
    size_t k = from[size_t(comp)];
    for (;; ++k) {
      if (k == out.size()) {
        open(whyFull(load[k - 1], out[k - 1].n.dlc, comp, it->slot, ntex));
        break;
      }
      if (out[k].items.empty() || whyFull(load[k], out[k].n.dlc, comp, it->slot, ntex).empty()) break;
    }
    from[size_t(comp)] = k;
    collectionLoad& l = load[k];
    l.comps += l.draws[size_t(comp)] == 0 ? 1 : 0;
    l.draws[size_t(comp)]++;
    l.texs[size_t(comp)] += int(ntex);
    l.drawables++;
    l.texBytes += ymtTexBytes(ntex);
    out[k].items.push_back(it);
  }
  return out;
}

// Writes one Item per drawable in the order of shop, which must be the order of the refs given to
// the .ymt. The position inside the slot goes into localDrawableIndex, while drawableIndex stays 0
// for every entry.
std::string shopMeta(const genderNames& n, const std::string& resource, const std::vector<const expDraw*>& shop) {
  const std::string S8(8, ' '), S12(12, ' ');
  std::string t;
  t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  t += "<ShopPedApparel>\n";
  t += "\t<pedName>" + n.ped + "</pedName>\n";
  t += "\t<dlcName>" + n.dlc + "</dlcName>\n";
  t += "\t<fullDlcName>" + n.full + "</fullDlcName>\n";
  t += std::string("\t<eCharacter>") + (n.g == "m" ? "SCR_CHAR_MULTIPLAYER" : "SCR_CHAR_MULTIPLAYER_F") +
       "</eCharacter>\n";
  t += "\t<creatureMetaData>MP_CreatureMetadata_" + resource + "</creatureMetaData>\n";
  t += "\t<pedOutfits>\n\t</pedOutfits>\n\t<pedComponents>\n";
  const std::string res = upper(resource);
  const std::string gl = n.g == "m" ? "M" : "F";
  for (const expDraw* d : shop) {
    const std::string label(slotLabel(d->slot));
    t += S8 + formatStr("<!-- %s: %s_%03d_%s -->\n", label.c_str(), d->slot.c_str(), d->idx, d->skin.c_str());
    t += S8 + "<Item>\n";
    t += S12 + "<lockHash />\n";
    t += S12 + "<cost value=\"0\"/>\n";
    t += S12 + "<textLabel />\n";
    // With resource "shop", a drawable at index 3 for the male ped gives CLO_SHOP_<label>_3_0_M.
    // Slot label, index and gender letter keep the entries of one resource apart.
    t += S12 + formatStr("<uniqueNameHash>CLO_%s_%s_%d_0_%s</uniqueNameHash>\n", res.c_str(), label.c_str(), d->idx,
                         gl.c_str());
    t += S12 + "<eShopEnum>CLO_SHOP_NONE</eShopEnum>\n";
    t += "\t\t\t<locate value=\"-99\" />\n";
    t += "\t\t\t<scriptSaveData value=\"0\" />\n";
    t += "\t\t\t<restrictionTags>\n";
    t += "\t\t\t</restrictionTags>\n";
    t += S12 + "<forcedComponents />\n";
    t += S12 + "<variantComponents />\n";
    t += "\t\t\t<drawableIndex value=\"0\" />\n";
    t += formatStr("\t\t\t<localDrawableIndex value=\"%d\" />\n", d->idx);
    t += "\t\t\t<eCompType>PV_COMP_" + upper(d->slot) + "</eCompType>\n";
    t += "\t\t\t<textureIndex value=\"0\" />\n";
    t += "\t\t\t<isInOutfit value=\"false\" />\n";
    t += "\t\t</Item>\n";
  }
  t += "\t</pedComponents>\n\t<pedProps>\n\t</pedProps>\n</ShopPedApparel>";
  return crlf(t);
}

// The game's own hand variants that a new top switches to: source pack, how
// many hand indices it has, in this order per gender.
struct altSource {
  const char* pack;
  int count;
};
constexpr altSource kAltMale[] = {{"mp_m_heist4", 4}, {"mp_m_Heist3", 4}, {"male_heist", 8}};
constexpr altSource kAltFemale[] = {{"mp_f_heist4", 4}, {"mp_f_Heist3", 4}, {"Female_heist", 8}};
constexpr int kAltValueMale = 19;
constexpr int kAltValueFemale = 8;

// The tops of one collection that the hand variants switch for.
struct altCollection {
  std::string dlc;
  int tops = 0;  // exported jbib drawables
};
struct altGender {
  std::string g;
  std::vector<altCollection> collections;
};

std::string altVariations(const std::vector<altGender>& genders) {
  const auto sp = [](int n) { return std::string(size_t(n), ' '); };
  std::string t;
  t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CAlternateVariations>\n";
  t += sp(4) + "<peds>\n";
  for (const altGender& ag : genders) {
    const bool male = ag.g == "m";
    const int altValue = male ? kAltValueMale : kAltValueFemale;
    t += sp(8) + "<Item>\n";
    t += sp(12) + "<name>mp_" + ag.g + "_freemode_01</name>\n";
    t += sp(12) + "<switches>\n";
    for (const altSource& src : male ? std::span(kAltMale) : std::span(kAltFemale)) {
      for (int m = 0; m < src.count; ++m) {
        t += sp(16) + "<Item>\n";
        t += sp(20) + "<dlcNameHash>" + src.pack + "</dlcNameHash>\n";
        t += sp(20) + formatStr("<component value=\"%d\" />\n", kHandsComponent);
        t += sp(20) + formatStr("<index value=\"%d\" />\n", m);
        t += sp(20) + formatStr("<alt value=\"%d\" />\n", altValue);
        t += sp(20) + "<sourceAssets>\n";
        for (const altCollection& ac : ag.collections) {
          for (int k = 0; k < ac.tops; ++k) {
            t += sp(24) + "<Item>\n";
            t += sp(28) + "<dlcNameHash>" + ac.dlc + "</dlcNameHash>\n";
            t += sp(28) + formatStr("<component value=\"%d\" />\n", kTopComponent);
            t += sp(28) + formatStr("<index value=\"%d\" />\n", k);
            t += sp(24) + "</Item>\n";
          }
        }
        t += sp(20) + "</sourceAssets>\n";
        t += sp(16) + "</Item>\n";
      }
    }
    t += sp(12) + "</switches>\n";
    t += sp(8) + "</Item>\n";
  }
  t += sp(4) + "</peds>\n</CAlternateVariations>";
  return crlf(t);
}

std::string manifest(std::string_view author, std::string_view version, const std::vector<std::string>& dataFiles,
                     bool altVar) {
  std::string t;
  t += "-- Erzeugt mit VESK Studio\n\nfx_version 'cerulean'\ngame { 'gta5' }\n\n";
  t += "author '" + manifestValue(author, kDefaultAuthor) + "'\n";
  t += "version '" + manifestValue(version, kDefaultVersion) + "'\n\n";
  t += "files {\n";
  for (size_t i = 0; i < dataFiles.size(); ++i)
    t += "  '" + dataFiles[i] + "'" + (i + 1 < dataFiles.size() ? "," : "") + "\n";
  t += "}\n\n";
  // Only the shop files are registered by suffix. The alternate variations file is also in
  // dataFiles but needs another type, so it gets its own line below.
  for (const std::string& f : dataFiles)
    if (f.size() >= kShopSuffix.size() && f.ends_with(kShopSuffix))
      t += "data_file 'SHOP_PED_APPAREL_META_FILE' '" + f + "'\n";
  if (altVar) t += "data_file 'ALTERNATE_VARIATIONS_FILE' '" + std::string(kAltVarName) + "'\n";
  return t;
}

void finishPlanFiles(exportPlan& plan, const std::vector<expFile>& files) {
  // Rebuilds the list from scratch, so it can be called repeatedly. The error exits of planGender
  // call it too, which lets the plan show what was collected before the failure.
  plan.files.clear();
  for (const expFile& f : files) plan.files.push_back(f.path);
}

// Planning of one collection: stream files, plan rows, .ymt and shop meta.
// `label` is the name the shop meta derives from (the resource's for the
// first collection). Returns "" or the planning error; `tops` receives the
// number of jbib drawables. With `planOnly` the generated files keep no
// bytes: the .ymt is only checked.
std::string planCollection(const genderNames& n, const std::string& label, const std::vector<ItemPtr>& sorted,
                           exportPlan& plan, std::vector<expFile>& files, int& tops, bool planOnly) {
  std::vector<expDraw> draws;
  numberDraws(sorted, draws);
  const std::string P = "stream/" + n.full + "/";
  std::vector<ymtComp> comps;
  tops = 0;
  for (const expDraw& d : draws) {
    const Item& it = *d.it;
    PlanRow row;
    row.gender = n.g;
    row.slot = d.slot;
    row.index = d.idx;
    row.from = it.name;
    row.ydd = formatStr("%s^%s_%03d_%s.ydd", n.full.c_str(), d.slot.c_str(), d.idx, d.skin.c_str());
    // A library file of the resource; one above the size FiveM streams
    // without complaint is named in a warning.
    const auto stream = [&](const std::string& name, const std::string& src, int64_t size, bool textures = false) {
      files.push_back({P + name, src, {}, {}});
      if (size <= kStreamFileLimit) return;
      plan.warn.push_back(formatStr("%s: %s ist %s groß; FiveM warnt bei Dateien über %lld MB.", it.name.c_str(),
                                    name.c_str(), megabytesText(size).c_str(),
                                    static_cast<long long>(kStreamFileLimit >> 20)));
      plan.oversized.push_back({it.id, it.name, name, size, textures});
    };
    stream(row.ydd, it.ydd->path, it.ydd->size);

    // The library groups a drawable's files by number, so an alternate of
    // the other skin (jbib_000_r_1 beside jbib_000_u) lands on the item too.
    // Only the main drawable's own skin is exported: the other file would
    // take the name of the real alternate of that counter.
    const std::string ownSkin = drawableSkin(it, d.skin);
    std::set<std::string> altNames;
    for (const FileRef& alt : it.alts) {
      auto pn = parseClothingName(alt.name);
      if (!pn || pn->alt <= 0) continue;
      if (pn->skin != ownSkin) {
        plan.warn.push_back(formatStr("%s: Alternativmodell %s gehört zu einer anderen Variante, übersprungen.",
                                      it.name.c_str(), alt.name.c_str()));
        continue;
      }
      std::string name =
          formatStr("%s^%s_%03d_%s_%d.ydd", n.full.c_str(), d.slot.c_str(), d.idx, d.skin.c_str(), pn->alt);
      // Two files of one counter and skin differ only in letter case; the
      // second would overwrite the first.
      if (!altNames.insert(name).second) {
        plan.warn.push_back(formatStr("%s: doppeltes Modell %s, übersprungen.", it.name.c_str(), alt.name.c_str()));
        continue;
      }
      stream(name, alt.path, alt.size);
    }

    std::map<std::string, std::string> letters;
    std::set<std::string> texNames;
    ymtDraw yd;
    yd.Mask = d.skin == "r" ? kMaskSkinTone : kMaskPlain;
    for (const TexFile* tf : d.tex) {
      auto [pos, fresh] = letters.try_emplace(tf->letter, std::string(1, char('a' + letters.size())));
      const std::string& letter = pos->second;
      const std::string race = exportRace(*tf);
      std::string name = formatStr("%s^%s_diff_%03d_%s_%s.ytd", n.full.c_str(), d.slot.c_str(), d.idx,
                                   letter.c_str(), race.c_str());
      if (!texNames.insert(name).second) {
        plan.warn.push_back(formatStr("%s: doppelte Textur %s, übersprungen.", it.name.c_str(), tf->name.c_str()));
        continue;
      }
      stream(name, tf->path, tf->size, !tf->textures.empty());
      row.tex.push_back(name);
      yd.Tex.push_back(uint8_t(raceIndex(race)));
    }
    if (row.tex.size() > kMaxVariants) {
      finishPlanFiles(plan, files);
      return formatStr("%s: mehr als 26 Texturvarianten.", it.name.c_str());
    }
    plan.rows.push_back(std::move(row));

    const int comp = componentNumber(d.slot);
    if (comps.empty() || comps.back().ID != comp) comps.push_back({comp, {}});
    comps.back().Draws.push_back(std::move(yd));
    if (d.slot == "jbib") ++tops;
  }

  // Shop order: by slot label text, then local index. The component-info
  // records of the .ymt follow the same order, so the shop entries and the
  // game's records line up.
  std::vector<const expDraw*> shop;
  for (const expDraw& d : draws) shop.push_back(&d);
  std::stable_sort(shop.begin(), shop.end(), [](const expDraw* a, const expDraw* b) {
    std::string_view la = slotLabel(a->slot), lb = slotLabel(b->slot);
    if (la != lb) return la < lb;
    return a->idx < b->idx;
  });
  std::vector<ymtRef> refs;
  for (const expDraw* d : shop) refs.push_back({componentNumber(d->slot), d->idx});

  std::vector<uint8_t> ymt;
  if (std::string err = planOnly ? checkYMT(n.dlc, comps, refs) : buildYMT(n.dlc, comps, refs, ymt); !err.empty()) {
    finishPlanFiles(plan, files);
    return err;
  }
  files.push_back({"stream/" + n.full + ".ymt", {}, std::string(ymt.begin(), ymt.end()), n.dlc});
  files.push_back({n.full + std::string(kShopSuffix), {}, planOnly ? std::string() : shopMeta(n, label, shop), {}});
  return {};
}

}  // namespace

bool exportReqFromJSON(const Json& j, exportReq& out) {
  // Resets every field first. A null document, a missing key and a null value all keep the
  // defaults; a value of the wrong type returns false and may leave out partly filled.
  out = exportReq{};
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  auto text = [&](const char* key, std::string& dst) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    dst = it->get<std::string>();
    return true;
  };
  if (!text("name", out.name) || !text("author", out.author) || !text("version", out.version) ||
      !text("dir", out.dir))
    return false;
  if (auto it = j.find("ids"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return false;
    for (const Json& v : *it) {
      if (v.is_null()) {
        // A null entry is kept as an empty ID instead of failing the request.
        out.ids.emplace_back();
        continue;
      }
      if (!v.is_string()) return false;
      out.ids.push_back(v.get<std::string>());
    }
  }
  if (auto it = j.find("dry"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return false;
    out.dry = it->get<bool>();
  }
  return true;
}

OJson planJSON(const exportPlan& p) {
  auto list = [](const std::vector<std::string>& v) { return v.empty() ? OJson(nullptr) : OJson(v); };
  OJson j = OJson::object();
  j["resource"] = p.resource;
  if (p.rows.empty()) {
    j["rows"] = nullptr;
  } else {
    OJson rows = OJson::array();
    for (const PlanRow& r : p.rows) {
      OJson row = OJson::object();
      row["gender"] = r.gender;
      row["slot"] = r.slot;
      row["index"] = r.index;
      row["from"] = r.from;
      row["ydd"] = r.ydd;
      row["tex"] = list(r.tex);
      rows.push_back(std::move(row));
    }
    j["rows"] = std::move(rows);
  }
  // Only a split resource lists its collections: one per gender is what
  // every plan without the member means.
  if (p.split()) {
    OJson cols = OJson::array();
    for (const PlanCollection& c : p.collections) {
      OJson col = OJson::object();
      col["gender"] = c.gender;
      col["dlc"] = c.dlc;
      col["drawables"] = c.drawables;
      if (!c.reason.empty()) col["reason"] = c.reason;
      cols.push_back(std::move(col));
    }
    j["collections"] = std::move(cols);
  }
  j["files"] = list(p.files);
  j["warn"] = list(p.warn);
  if (!p.oversized.empty()) {
    OJson big = OJson::array();
    for (const PlanOversized& o : p.oversized) {
      OJson one = {{"id", o.id}, {"from", o.from}, {"file", o.file}, {"size", o.size}};
      if (o.shrink) one["shrink"] = true;
      big.push_back(std::move(one));
    }
    j["oversized"] = std::move(big);
  }
  if (!p.zip.empty()) j["zip"] = p.zip;
  if (!p.dir.empty()) j["dir"] = p.dir;
  j["bytes"] = p.bytes;
  return j;
}

std::string cleanName(std::string_view name) {
  std::string s = lowerASCII(trimSpace(name));
  std::string kept;
  for (char c : s) {
    // "My Pack! 2" becomes my_pack_2: spaces turn into underscores and all other characters
    // outside a-z, 0-9 and _ vanish, including umlauts.
    if (c == ' ') c = '_';
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') kept += c;
  }
  size_t b = kept.find_first_not_of('_');
  if (b == std::string::npos) return {};
  size_t e = kept.find_last_not_of('_');
  std::string r = kept.substr(b, e - b + 1);
  // The long prefixes must come first. With "mp_m_" ahead of them, mp_m_freemode_01_mp_m_shop
  // would shrink to freemode_01_mp_m_shop instead of shop.
  for (std::string_view prefix : {"mp_m_freemode_01_mp_m_", "mp_f_freemode_01_mp_f_", "mp_m_", "mp_f_"})
    if (r.starts_with(prefix)) r.erase(0, prefix.size());
  return r;
}

exportBuild buildExport(std::string_view name, std::string_view author, std::string_view version,
                        const std::vector<std::string>& ids, const std::vector<ItemPtr>& items,
                        const OverrideFn& override, bool planOnly) {
  exportBuild out;
  const std::string resource = cleanName(name);
  if (resource.empty()) {
    out.err = "Bitte einen Paketnamen angeben (Buchstaben, Zahlen, Unterstrich).";
    return out;
  }
  exportPlan plan;
  plan.resource = resource;

  // Selection, in request order.
  std::vector<ItemPtr> males, females;
  // The first item of each ID, found in one pass: selections and libraries
  // may both hold tens of thousands of entries.
  std::unordered_map<std::string_view, const ItemPtr*> byID;
  byID.reserve(items.size());
  for (const ItemPtr& it : items)
    if (it) byID.try_emplace(it->id, &it);
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) continue;
    auto found = byID.find(id);
    if (found == byID.end()) continue;
    ItemPtr it = override ? override(*found->second) : *found->second;
    if (!it) continue;
    const char* nm = it->name.c_str();
    const bool knownGender = it->gender == "m" || it->gender == "f" || it->gender == "b";
    if (it->prop) {
      plan.warn.push_back(formatStr("%s: Props (Hüte, Brillen usw.) werden noch nicht exportiert.", nm));
    } else if (!it->ydd || !it->err.empty()) {
      plan.warn.push_back(formatStr("%s: keine lesbare .ydd, übersprungen.", nm));
    } else if (it->tex.empty()) {
      plan.warn.push_back(formatStr("%s: keine Textur (.ytd), übersprungen.", nm));
    } else if (knownGender && componentNumber(it->slot) >= 0) {
      if (it->gender != "f") males.push_back(it);
      if (it->gender != "m") females.push_back(it);
    } else if (knownGender) {
      plan.warn.push_back(formatStr("%s: unbekannter Typ %s, übersprungen.", nm, quote(it->slot).c_str()));
    } else {
      plan.warn.push_back(formatStr(
          "%s: Geschlecht nicht erkannt (Ordner oder Dateiname muss mp_m_ oder mp_f_ enthalten), übersprungen.", nm));
    }
  }
  if (males.empty() && females.empty()) {
    out.err = "Keine exportierbaren Einträge ausgewählt.";
    out.plan = std::move(plan);
    return out;
  }

  std::vector<expFile> files;
  std::vector<std::string> dataFiles;
  std::vector<altGender> withTops;
  for (const auto& [g, list] : {std::pair<std::string, const std::vector<ItemPtr>*>{"m", &males}, {"f", &females}}) {
    if (list->empty()) continue;
    altGender tops{g, {}};
    for (const collection& c : splitCollections(g, resource, numberingOrder(*list))) {
      const size_t rowsBefore = plan.rows.size();
      int n = 0;
      if (std::string err = planCollection(c.n, c.label, c.items, plan, files, n, planOnly); !err.empty()) {
        out.err = err;
        out.plan = std::move(plan);
        return out;
      }
      PlanCollection pc;
      pc.gender = g;
      pc.dlc = c.n.dlc;
      pc.drawables = int(plan.rows.size() - rowsBefore);
      pc.reason = c.reason;
      plan.collections.push_back(std::move(pc));
      dataFiles.push_back(c.n.full + std::string(kShopSuffix));
      if (n > 0) tops.collections.push_back({c.n.dlc, n});
    }
    if (!tops.collections.empty()) withTops.push_back(std::move(tops));
  }
  if (!withTops.empty()) {
    files.push_back({std::string(kAltVarName), {}, planOnly ? std::string() : altVariations(withTops), {}});
    dataFiles.emplace_back(kAltVarName);
  }
  files.insert(files.begin(),
               expFile{std::string(kManifestName), {},
                       planOnly ? std::string() : manifest(author, version, dataFiles, !withTops.empty()), {}});
  finishPlanFiles(plan, files);
  out.files = std::move(files);
  out.plan = std::move(plan);
  return out;
}

// ---------------------------------------------------------------------------
// Self-check of a generated .ymt.
// ---------------------------------------------------------------------------

// The container version and the place of the name pointer in the metadata
// header that every .ymt of this program carries.
constexpr uint32_t kYmtVersion = 2;
constexpr uint64_t kYmtNamePtrAt = kSysBase + 0x38;

std::string verifyYMT(std::span<const uint8_t> file, std::string_view dlcName) {
  // Returns "" when the file holds up, else a short German reason that writeExport puts into its
  // message. The checks go from the container to its content: header, version, no graphics part,
  // data stream, stored name.
  Resource r;
  if (std::string err = parseResourceBytes(file, false, r); !err.empty()) return err;
  if (r.Version != kYmtVersion) return formatStr("Version %u statt %u", r.Version, kYmtVersion);
  if (!r.Gfx.empty()) return "unerwartetes Grafiksegment";

  // The whole deflate stream, inflated independently of the reader: a header
  // that declares a different segment size than the writer filled shows here.
  std::vector<uint8_t> seg;
  z_stream z{};
  // Negative window bits select raw deflate, as the stream follows the resource header without a
  // zlib header of its own.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "Entpacken nicht möglich";
  z.next_in = const_cast<Bytef*>(file.data() + kRsc7HeaderSize);
  z.avail_in = uInt(file.size() - kRsc7HeaderSize);
  uint8_t chunk[16384];
  int rc = Z_OK;
  // The size test bounds memory if the stream expands too far. The loop then ends with rc still
  // Z_OK, which is reported below like a truncated stream.
  while (rc == Z_OK && seg.size() <= size_t(kYmtMaxSegment)) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    seg.insert(seg.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return "Datenstrom unvollständig";
  if (seg.size() != r.Sys.size() || !std::equal(seg.begin(), seg.end(), r.Sys.begin()))
    return "Systemsegment weicht vom geschriebenen ab";

  std::string stored;
  // The name is reached through a pointer stored in the file, so a bad pointer has to come back as
  // an error text instead of an exception. The comparison expects the name in lower case.
  if (std::string err = safe([&] { stored = r.cstring(r.u64(kYmtNamePtrAt)); }); !err.empty()) return err;
  if (stored != lowerASCII(dlcName)) return "falscher Name " + quote(stored);
  return {};
}

// ---------------------------------------------------------------------------
// Real run.
// ---------------------------------------------------------------------------

std::string zipName(const std::string& resource, const std::tm& now) {
  // Gives <resource>_YYYYMMDD_HHMMSS.zip. The name is only as fine as one second, which is why
  // writeExport has to handle a temporary name already in use.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &now);
  return resource + "_" + stamp + ".zip";
}

namespace {

// Writes the bytes to a new file dst; an existing entry of that name (a file
// or a link) is refused, never written through. "" or the system message.
std::string writeBytes(const fs::path& dst, std::string_view data) {
  int fd = platform::openFile(pathText(dst), platform::OpenAs::WriteExclusive, 0644);
  if (fd < 0) return pathText(dst) + ": " + std::strerror(errno);
  size_t done = 0;
  while (done < data.size()) {
    std::ptrdiff_t n = platform::writeSome(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string err = pathText(dst) + ": " + std::strerror(errno);
      platform::closeFile(fd);
      return err;
    }
    done += size_t(n);
  }
  if (platform::closeFile(fd) != 0) return pathText(dst) + ": " + std::strerror(errno);
  return {};
}

// Copies src into a new file dst through a fixed buffer (created like
// writeBytes). "" or the system message; `onChunk` (optional) sees every
// piece and may stop the copy (kCopyStopped).
std::string copyNew(const std::string& src, const fs::path& dst, const ChunkFn& onChunk) {
  int in = platform::openFile(src, platform::OpenAs::Read);
  if (in < 0) return "Datei nicht lesbar: " + src + ": " + std::strerror(errno);
  int out = platform::openFile(pathText(dst), platform::OpenAs::WriteExclusive, 0644);
  if (out < 0) {
    std::string err = pathText(dst) + ": " + std::strerror(errno);
    platform::closeFile(in);
    return err;
  }
  std::vector<char> buf(1 << 20);
  std::string err;
  for (;;) {
    std::ptrdiff_t r = platform::readSome(in, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      err = "Datei nicht lesbar: " + src + ": " + std::strerror(errno);
      break;
    }
    if (r == 0) break;
    std::ptrdiff_t done = 0;
    while (done < r) {
      std::ptrdiff_t n = platform::writeSome(out, buf.data() + done, size_t(r - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = pathText(dst) + ": " + std::strerror(errno);
        break;
      }
      done += n;
    }
    if (!err.empty()) break;
    if (onChunk && !onChunk(r)) {
      err = kCopyStopped;
      break;
    }
  }
  platform::closeFile(in);
  if (platform::closeFile(out) != 0 && err.empty()) err = pathText(dst) + ": " + std::strerror(errno);
  return err;
}

// How many "<zip>.<n>.tmp" names a real run tries when another export of the
// same name and second is still writing.
constexpr int kTmpAttempts = 100;

// Progress of one real run as the writer sees it: reports into `runs` when
// there is one and tells whether the run was asked to stop.
class RunReport {
 public:
  explicit RunReport(ExportRuns* runs) : runs_(runs) {}
  bool stopped() const { return runs_ && runs_->cancelRequested(); }
  void start(const std::string& path) {
    if (runs_) runs_->startFile(path);
  }
  void done(int64_t unreportedBytes) {
    if (!runs_) return;
    // File copies have already reported their bytes piece by piece and pass 0 here. Generated data
    // passes its size; doing both would count bytes twice.
    if (unreportedBytes > 0) runs_->addBytes(unreportedBytes);
    runs_->finishFile();
  }
  // The piece callback of a file copy: counts the bytes, stops on cancel.
  ChunkFn chunks() {
    if (!runs_) return nullptr;
    // Captures the ExportRuns pointer by value and not this, so the callback depends only on runs
    // staying alive.
    return [r = runs_](int64_t n) {
      r->addBytes(n);
      return !r->cancelRequested();
    };
  }

 private:
  ExportRuns* runs_;
};

// Sizes of all files of the resource: generated bytes plus the library files
// as they are now (an unreadable one counts 0; reading it reports the error).
int64_t totalBytes(const std::vector<expFile>& files) {
  int64_t total = 0;
  for (const expFile& f : files) {
    if (f.src.empty()) {
      total += int64_t(f.data.size());
      continue;
    }
    std::error_code ec;
    const uintmax_t n = fs::file_size(toPath(f.src), ec);
    if (!ec) total += int64_t(n);
  }
  return total;
}

// Creates `dir` and every missing folder above it, outermost first, and
// appends each folder it made to `made`. "" or the system message.
std::string makeFolders(const fs::path& dir, std::vector<fs::path>& made) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    if (p.parent_path() == p) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs::create_directory(*it, ec) || ec) return pathText(*it) + ": " + (ec ? ec.message() : "existiert schon");
    made.push_back(*it);
  }
  return {};
}

// Removes the folders of `made` that are empty again, innermost first; a
// folder that holds anything stays.
void removeMadeFolders(const std::vector<fs::path>& made) {
  std::error_code ec;
  for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ec);
}

// A folder "<stem>-<n>" in `parent` that this call created, so nothing of
// the user's and no planted link lies inside it. "" or the system message.
std::string makeFreshFolder(const fs::path& parent, const std::string& stem, fs::path& out) {
  std::error_code ec;
  for (int n = 1; n <= kTmpAttempts; ++n) {
    out = parent / toPath(stem + "-" + std::to_string(n));
    // create_directory never makes an existing entry (folder, file or link) ours.
    if (fs::create_directory(out, ec)) return {};
    if (ec && ec != std::errc::file_exists) return pathText(out) + ": " + ec.message();
  }
  out.clear();
  return pathText(parent) + ": kein freier Name für " + stem;
}

// Writes the resource folder `target` so that a stopped or failed run leaves
// it exactly as it was. Every file is written into a fresh staging folder
// beside the target first (the long part, which a cancel stops); then each is
// moved into place, a file it replaces being moved aside first. When a move
// fails, the moved files go and the replaced ones come back. Files of the
// target that the resource does not name stay untouched. Returns "",
// kExportCancelled or the message of the failure.
std::string writeResourceFolder(const std::vector<expFile>& files, const fs::path& target, RunReport& report,
                                const ChunkFn& chunks) {
  std::error_code ec;
  const fs::path parent = target.parent_path();
  const std::string name = pathText(target.filename());
  std::vector<fs::path> made;  // folders this run created, outermost first
  fs::path staging, aside;
  std::vector<fs::path> placed;                          // target files now holding a new file
  std::vector<std::pair<fs::path, fs::path>> replaced;   // target file, where its old content waits
  const auto undo = [&](std::string err) {
    std::error_code rc;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) fs::remove(*it, rc);
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it)
      (void)platform::renameNoReplace(pathText(it->second), pathText(it->first));
    if (!staging.empty()) fs::remove_all(staging, rc);
    if (!aside.empty()) fs::remove_all(aside, rc);
    removeMadeFolders(made);
    return err;
  };

  if (std::string err = makeFolders(parent, made); !err.empty()) return undo(err);
  if (std::string err = makeFreshFolder(parent, "." + name + ".vesk-neu", staging); !err.empty()) return undo(err);
  for (const expFile& f : files) {
    if (report.stopped()) return undo(kExportCancelled);
    report.start(f.path);
    const fs::path dst = staging / toPath(f.path).make_preferred();
    fs::create_directories(dst.parent_path(), ec);
    if (ec) return undo(pathText(dst.parent_path()) + ": " + ec.message());
    std::string err = f.src.empty() ? writeBytes(dst, f.data) : copyNew(f.src, dst, chunks);
    if (err == kCopyStopped) return undo(kExportCancelled);
    if (!err.empty()) return undo(err);
    report.done(f.src.empty() ? int64_t(f.data.size()) : 0);
  }

  // Into place. Renames within one folder tree: quick, and not stopped halfway.
  for (const expFile& f : files) {
    const fs::path rel = toPath(f.path).make_preferred();
    const fs::path from = staging / rel, to = target / rel;
    if (std::string err = makeFolders(to.parent_path(), made); !err.empty()) return undo(err);
    const fs::file_status st = fs::symlink_status(to, ec);
    if (fs::is_directory(st)) return undo(pathText(to) + ": an dieser Stelle liegt ein Ordner");
    if (fs::exists(st)) {
      if (aside.empty())
        if (std::string err = makeFreshFolder(parent, "." + name + ".vesk-alt", aside); !err.empty()) return undo(err);
      const fs::path keep = aside / rel;
      fs::create_directories(keep.parent_path(), ec);
      if (ec) return undo(pathText(keep.parent_path()) + ": " + ec.message());
      if (int e = platform::renameNoReplace(pathText(to), pathText(keep)); e != 0)
        return undo(pathText(to) + ": " + std::strerror(e));
      replaced.emplace_back(to, keep);
    }
    // Refuses a name taken since the check instead of replacing what lies there.
    if (int e = platform::renameNoReplace(pathText(from), pathText(to)); e != 0)
      return undo(pathText(to) + ": " + std::strerror(e));
    placed.push_back(to);
  }
  fs::remove_all(staging, ec);
  if (!aside.empty()) fs::remove_all(aside, ec);
  return {};
}

}  // namespace

std::string writeExport(const std::vector<expFile>& files, const std::string& exportsDir, const std::string& targetDir,
                        exportPlan& plan, ExportRuns* runs) {
  plan.bytes = 0;
  plan.zip.clear();
  plan.dir.clear();
  RunReport report(runs);
  const std::string dir = trimSpace(targetDir);
  if (runs) {
    const int64_t passes = dir.empty() ? 1 : 2;
    runs->setTotals(int64_t(files.size()) * passes, totalBytes(files) * passes);
  }
  std::error_code ec;
  fs::create_directories(toPath(exportsDir), ec);
  if (ec) return exportsDir + ": " + ec.message();

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  platform::localTime(now, local);
  const std::string name = zipName(plan.resource, local);
  const fs::path final = toPath(exportsDir) / toPath(name);

  ZipWriter zip;
  fs::path tmp;
  for (int n = 1; n <= kTmpAttempts; ++n) {
    tmp = final;
    tmp += toPath(n == 1 ? std::string(".tmp") : "." + std::to_string(n) + ".tmp");
    std::string err = zip.open(pathText(tmp));
    if (err.empty()) break;
    if (!zip.existed() || n == kTmpAttempts) return err;
  }

  const ChunkFn chunks = report.chunks();
  int64_t bytes = 0;
  for (const expFile& f : files) {
    if (report.stopped()) {
      zip.abandon();
      return kExportCancelled;
    }
    report.start(f.path);
    const std::string entry = plan.resource + "/" + f.path;
    std::string err;
    int64_t unreported = 0;
    if (!f.src.empty()) {
      int64_t size = 0;
      err = zip.addFile(entry, f.src, now, size, chunks);
      bytes += size;
    } else {
      if (!f.ymtName.empty()) {
        std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(f.data.data()), f.data.size());
        if (std::string bad = verifyYMT(b, f.ymtName); !bad.empty())
          err = "Die erzeugte Datei " + f.path + " ist fehlerhaft (" + bad + "), der Export wurde abgebrochen.";
      }
      if (err.empty()) err = zip.addData(entry, f.data, now);
      bytes += int64_t(f.data.size());
      unreported = int64_t(f.data.size());
    }
    if (!err.empty()) {
      zip.abandon();
      return err == kCopyStopped ? kExportCancelled : err;
    }
    report.done(unreported);
  }
  if (report.stopped()) {
    zip.abandon();
    return kExportCancelled;
  }
  if (std::string err = zip.finish(); !err.empty()) return err;
  fs::rename(tmp, final, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return pathText(final) + ": " + ec.message();
  }
  plan.zip = name;
  plan.bytes = bytes;

  if (dir.empty()) return {};
  const fs::path target = toPath(dir).lexically_normal() / toPath(plan.resource);
  std::string err = writeResourceFolder(files, target, report, chunks);
  if (err == kExportCancelled) {
    // A cancelled run leaves nothing; after a failure the finished zip stays.
    fs::remove(final, ec);
    plan.zip.clear();
    plan.bytes = 0;
  }
  if (!err.empty()) return err;
  plan.dir = pathText(target);
  return {};
}

}  // namespace vesk
