#pragma once
// The clothing file-name grammar: what a drawable (.ydd) or texture
// dictionary (.ytd) name says about slot, number, skin, texture letter and
// race, plus the small tables and helpers that go with it (gender guess,
// pack-name cleaning, short hash). Every part of the program that interprets
// a clothing file name goes through this header.
//
// Examples of the grammar:
//   jbib_000_u.ydd                 component drawable, slot jbib, number 0, skin u
//   jbib_012_r_1.ydd               the same with alternate counter 1
//   p_eyes_003.ydd                 prop drawable, slot p_eyes, number 3
//   jbib_diff_000_a_uni.ytd        component texture, letter a, race uni
//   p_head_diff_000_b.ytd          prop texture, letter b
//   mp_m_freemode_01_mp_m_heist4^uppr_003_u.ydd
//                                  stream file of a pack: prefix up to the ^
//
// All functions are pure and thread-safe.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The result of parsing one clothing file name. All texts are lower case.
struct parsedName {
  std::string prefix;  // everything before the slot word, e.g. "mp_m_freemode_01_mp_m_heist4^"; may be empty
  std::string slot;    // slot word; props carry "p_" ("p_eyes")
  int num = 0;         // drawable number, 0-999
  std::string skin;    // component drawables only: "u" or "r"
  std::string letter;  // textures only: "a" to "z"
  std::string race;    // component textures only: any three letters
  int alt = 0;         // drawables only: alternate counter 0-9, 0 when absent
  bool prop = false;   // true for prop slots
  std::string kind;    // "ydd" or "ytd"

  bool operator==(const parsedName&) const = default;
};

// The twelve component slot words, indexed by component number (head = 0 … jbib = 11).
inline constexpr std::array<std::string_view, 12> kComponentSlots = {
    "head", "berd", "hair", "uppr", "lowr", "hand", "feet", "teef", "accs", "task", "decl", "jbib"};

// The eleven prop slot words, without their "p_" prefix.
inline constexpr std::array<std::string_view, 11> kPropSlots = {
    "head", "eyes", "ears", "mouth", "lhand", "rhand", "lwrist", "rwrist", "hip", "lfoot", "rfoot"};

// The eleven race codes of texture names, indexed by race index (uni = 0 … pak = 10).
inline constexpr std::array<std::string_view, 11> kRaceCodes = {
    "uni", "whi", "bla", "chi", "lat", "ara", "bal", "jam", "kor", "ita", "pak"};

// Parses one file name (no folder part; a name whose last '.' sits before a
// '/' or '\' has no extension and fails). Matching ignores case. Returns
// nothing when the extension is not .ydd/.ytd or no pattern fits.
std::optional<parsedName> parseClothingName(std::string_view fileName);

// Guesses the gender from a text (prefix and folder path): "f" when it holds
// "mp_f_", "female" or "freemode_f", else "m" for "mp_m_", "male" or
// "freemode_m", else "u". Case-insensitive.
std::string detectGender(std::string_view text);

// Turns a stream prefix into a pack name: "mp_m_freemode_01_mp_m_heist4^"
// gives "heist4", a bare freemode prefix gives "basis", and a prefix with
// nothing left gives `fallback`.
std::string cleanPack(std::string_view prefix, std::string_view fallback);

// The first n (clamped to 0-40) lower-case hex digits of the SHA-1 of `text`.
std::string shortHash(std::string_view text, int n);

// Component number 0-11 of a component slot word, or -1 for any other text
// (prop slots included).
int componentNumber(std::string_view slot);

// The shop label of a component slot word ("jbib" → "TOP"), or an empty view
// for any other text.
std::string_view slotLabel(std::string_view slot);

// Race index 0-10 of a three-letter race code, or -1 when the code is not
// one of kRaceCodes.
int raceIndex(std::string_view race);

}  // namespace vesk
