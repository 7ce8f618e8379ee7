#include "library/names.h"
#include "core/text.h"

#include <openssl/evp.h>
#include <re2/re2.h>

#include <algorithm>

namespace vesk {
namespace {

// The stem (file name without extension, lower case) is matched against these.
// "(.*?)" takes the shortest prefix, so the slot is the first slot word from
// the left after which the rest of the stem fits.
constexpr const char* kComponentDrawable =
    R"(^(.*?)(head|berd|hair|uppr|lowr|hand|feet|teef|accs|task|decl|jbib)_(\d{3})_([ur])(?:_(\d))?$)";
constexpr const char* kPropDrawable =
    R"(^(.*?)p_(head|eyes|ears|mouth|lhand|rhand|lwrist|rwrist|hip|lfoot|rfoot)_(\d{3})(?:_(\d))?$)";
constexpr const char* kComponentTexture =
    R"(^(.*?)(head|berd|hair|uppr|lowr|hand|feet|teef|accs|task|decl|jbib)_diff_(\d{3})_([a-z])_([a-z]{3})$)";
constexpr const char* kPropTexture =
    R"(^(.*?)p_(head|eyes|ears|mouth|lhand|rhand|lwrist|rwrist|hip|lfoot|rfoot)_diff_(\d{3})_([a-z])$)";

constexpr std::string_view kPropMark = "p_";

// File names are bytes, not necessarily valid UTF-8; Latin-1 mode lets "."
// match every byte so an odd character in a pack prefix cannot hide the slot.
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

struct Patterns {
  RE2 compDraw{kComponentDrawable, byteOptions()};
  RE2 propDraw{kPropDrawable, byteOptions()};
  RE2 compTex{kComponentTexture, byteOptions()};
  RE2 propTex{kPropTexture, byteOptions()};
};

const Patterns& patterns() {
  static const Patterns p;  // compiled once; RE2 matching is thread-safe
  return p;
}


// The extension from the last '.' on, empty when there is none or a path
// separator follows it.
std::string_view extensionOf(std::string_view name) {
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/' || name[i] == '\\') return {};
    if (name[i] == '.') return name.substr(i);
  }
  return {};
}

// The captured numbers are exactly one to three ASCII digits.
int digits(const std::string& s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

constexpr std::string_view kTrimSet = "^_ ";

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(kTrimSet);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kTrimSet);
  return s.substr(b, e - b + 1);
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// The slot labels in component-number order.
constexpr std::array<std::string_view, 12> kSlotLabels = {
    "HEAD", "MASK", "HAIR", "TORSO", "LEGS", "HANDS", "SHOES", "TEETH", "ACCESSORIES", "ARMOR", "DECAL", "TOP"};

}  // namespace

std::optional<parsedName> parseClothingName(std::string_view fileName) {
  std::string_view ext = extensionOf(fileName);
  if (ext.empty()) return std::nullopt;
  const std::string extLower = lowerASCII(ext);
  const std::string stem = lowerASCII(fileName.substr(0, fileName.size() - ext.size()));
  const Patterns& p = patterns();

  parsedName r;
  std::string num, alt, propSlot;
  if (extLower == ".ydd") {
    r.kind = "ydd";
    if (RE2::FullMatch(stem, p.compDraw, &r.prefix, &r.slot, &num, &r.skin, &alt)) {
      r.prop = false;
    } else if (RE2::FullMatch(stem, p.propDraw, &r.prefix, &propSlot, &num, &alt)) {
      r.slot = std::string(kPropMark) + propSlot;
      r.prop = true;
    } else {
      return std::nullopt;
    }
    r.alt = alt.empty() ? 0 : digits(alt);
  } else if (extLower == ".ytd") {
    r.kind = "ytd";
    if (RE2::FullMatch(stem, p.compTex, &r.prefix, &r.slot, &num, &r.letter, &r.race)) {
      r.prop = false;
    } else if (RE2::FullMatch(stem, p.propTex, &r.prefix, &propSlot, &num, &r.letter)) {
      r.slot = std::string(kPropMark) + propSlot;
      r.prop = true;
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  r.num = digits(num);
  return r;
}

std::string detectGender(std::string_view text) {
  const std::string s = lowerASCII(text);
  // "female" contains "male", so the female markers are tested first.
  if (contains(s, "mp_f_") || contains(s, "female") || contains(s, "freemode_f")) return "f";
  if (contains(s, "mp_m_") || contains(s, "male") || contains(s, "freemode_m")) return "m";
  return "u";
}

std::string cleanPack(std::string_view prefix, std::string_view fallback) {
  const std::string low = lowerASCII(prefix);
  std::string_view s = trim(low);
  if (s.empty()) return std::string(fallback);

  // The base game's freemode ped name "mp_[mf]_freemode_01", optionally
  // followed by "_", leads every stream file name of a pack.
  constexpr std::string_view kFreemodeTail = "freemode_01";
  auto pedMark = [](std::string_view t) {
    return t.size() >= 5 && t.substr(0, 3) == "mp_" && (t[3] == 'm' || t[3] == 'f') && t[4] == '_';
  };
  bool freemode = false;
  if (pedMark(s) && s.substr(5).starts_with(kFreemodeTail)) {
    freemode = true;
    s.remove_prefix(5 + kFreemodeTail.size());
    if (!s.empty() && s.front() == '_') s.remove_prefix(1);
  }
  if (pedMark(s)) s.remove_prefix(5);
  s = trim(s);
  if (!s.empty()) return std::string(s);
  return freemode ? std::string("basis") : std::string(fallback);
}

std::string shortHash(std::string_view text, int n) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha1(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 15]);
  }
  hex.resize(size_t(std::clamp(n, 0, int(hex.size()))));
  return hex;
}

int componentNumber(std::string_view slot) {
  auto it = std::find(kComponentSlots.begin(), kComponentSlots.end(), slot);
  return it == kComponentSlots.end() ? -1 : int(it - kComponentSlots.begin());
}

std::string_view slotLabel(std::string_view slot) {
  int c = componentNumber(slot);
  return c < 0 ? std::string_view{} : kSlotLabels[size_t(c)];
}

int raceIndex(std::string_view race) {
  auto it = std::find(kRaceCodes.begin(), kRaceCodes.end(), race);
  return it == kRaceCodes.end() ? -1 : int(it - kRaceCodes.begin());
}

}  // namespace vesk
