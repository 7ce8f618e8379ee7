/*
 * Walks one folder in name order and prints report lines for the drawable and texture files it
 * finds. Each file is loaded into its own Resource, parsed under `safe`, and reported with either
 * its results or a FEHLER line, so one bad file does not stop the run. Drawables get their stored
 * bounding box next to one recomputed from the vertices; textures are decoded and written as PNG
 * previews. The text helpers share one strict UTF-8 decoder, which keeps columns aligned and
 * unprintable names readable.
 */
#include "formats/selftest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "formats/texture.h"
#include "formats/ydd.h"
#include "formats/ytd.h"

#include "formats/png.h"
#include "platform/fspath.h"

namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace vesk {

namespace {

constexpr size_t kLabelWidth = 34;
constexpr int kPreviewMax = 512;
// Start value of the recomputed box; coordinates must stay within ±1e9 for the first vertex to
// replace it.
constexpr float kBoxStart = 1e9f;

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t utf8Seq(const std::string& s, size_t i, uint32_t& cp) {
  const auto b = [&](size_t k) { return uint8_t(s[k]); };
  const uint8_t c = b(i);
  size_t n;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads the continuation bytes without a bounds check of its
  // own.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Reject overlong forms, surrogates and values past U+10FFFF.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// Go-style float text: NaN and signed infinities spelled out, else %.3f.
std::string f3(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  snprintf(buf, sizeof buf, "%.3f", double(v));
  return buf;
}

std::string axes(const std::array<float, 3>& lo, const std::array<float, 3>& hi) {
  std::string s;
  for (int i = 0; i < 3; ++i) {
    if (i) s += " | ";
    s += f3(lo[i]) + ".." + f3(hi[i]);
  }
  return s;
}

void reportDrawables(const std::string& path, const std::string& label, std::ostream& os) {
  Resource res;
  std::string err = loadResource(path, false, res);
  std::vector<Drawable> ds;
  // Parsing runs only after a successful load, so the first error is the one reported.
  if (err.empty()) err = safe([&] { ds = parseYDD(res); });
  if (!err.empty()) {
    os << label << " FEHLER " << err << "\n";
    return;
  }
  for (const auto& d : ds) {
    // Inverted start, so the first vertex sets both ends of each axis. A drawable without vertices
    // keeps it and prints 1000000000.000..-1000000000.000. NaN coordinates fail both comparisons
    // and leave the box alone.
    std::array<float, 3> lo{kBoxStart, kBoxStart, kBoxStart}, hi{-kBoxStart, -kBoxStart, -kBoxStart};
    for (const auto& g : d.Geoms)
      for (size_t k = 0; k + 2 < g.Pos.size(); k += 3)
        for (int i = 0; i < 3; ++i) {
          if (g.Pos[k + i] < lo[i]) lo[i] = g.Pos[k + i];
          if (g.Pos[k + i] > hi[i]) hi[i] = g.Pos[k + i];
        }
    os << label << " LOD " << padRight(d.Lod, 7) << " geoms=" << d.Geoms.size()
       << " verts=" << d.Verts() << " tris=" << d.Tris() << "\n"
       << "   box gespeichert " << axes(d.BMin, d.BMax) << "\n"
       << "   box berechnet   " << axes(lo, hi) << "\n";
  }
}

void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  if (f) f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void reportTextures(const std::string& path, const std::string& label, const fs::path& pngPath,
                    std::ostream& os) {
  Resource res;
  std::string err = loadResource(path, false, res);
  std::vector<TexInfo> texs;
  if (err.empty()) err = safe([&] { texs = parseYTD(res); });
  if (!err.empty()) {
    os << label << " FEHLER " << err << "\n";
    return;
  }
  for (const auto& t : texs) {
    DecodedTexture dec;
    // Guarded per texture: a failed decode costs one report line and the loop goes on with the
    // next texture.
    err = safe([&] { dec = decodeTexture(t, res, kPreviewMax); });
    // Printed before the error check, so a FEHLER line still names the texture, its size and
    // format.
    os << label << " tex " << quoteText(t.Name) << " " << t.W << "x" << t.H << " " << t.Format;
    if (!err.empty()) {
      os << " FEHLER " << err << "\n";
      continue;
    }
    os << " mips=" << t.Levels << " -> Stufe " << dec.level << " (" << dec.img.w << "x" << dec.img.h
       << ")\n";
    std::vector<uint8_t> png;
    // The path is the same for all textures of one dictionary, so a later preview replaces an
    // earlier one.
    if (encodePNG(dec.img, false, png).empty()) writeFile(pngPath, png);
  }
}

}  // namespace

std::string padRight(const std::string& s, size_t width) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    const size_t n = utf8Seq(s, i, cp);
    i += n ? n : 1;  // an invalid byte counts as one character
    ++chars;
  }
  // Text already at or over the width is returned whole, never cut. "Größe" is 7 bytes but 5
  // characters, so width 7 adds two spaces.
  return chars >= width ? s : s + std::string(width - chars, ' ');
}

std::string quoteText(const std::string& s) {
  std::string q = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    const size_t n = utf8Seq(s, i, cp);
    // Only the one offending byte is escaped; decoding resumes at the next byte, so valid text
    // after it survives.
    if (n == 0) {
      snprintf(buf, sizeof buf, "\\x%02x", unsigned(uint8_t(s[i])));
      q += buf;
      ++i;
      continue;
    }
    switch (cp) {
      case '\a': q += "\\a"; break;
      case '\b': q += "\\b"; break;
      case '\f': q += "\\f"; break;
      case '\n': q += "\\n"; break;
      case '\r': q += "\\r"; break;
      case '\t': q += "\\t"; break;
      case '\v': q += "\\v"; break;
      case '"': q += "\\\""; break;
      case '\\': q += "\\\\"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          snprintf(buf, sizeof buf, "\\x%02x", unsigned(cp));
          q += buf;
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0xFEFF ||
                   (cp >= 0x2028 && cp <= 0x2029) || (cp >= 0xFFF9 && cp <= 0xFFFB) ||
                   (cp & 0xFFFE) == 0xFFFE) {
          // C1 controls, soft hyphen, format characters and non-characters.
          snprintf(buf, sizeof buf, cp > 0xFFFF ? "\\U%08x" : "\\u%04x", unsigned(cp));
          q += buf;
        } else {
          q.append(s, i, n);
        }
    }
    i += n;
  }
  return q + "\"";
}

std::string selfTestLabel(const std::string& baseName) {
  static const std::string kWord = "clothingpack";
  const size_t at = baseName.rfind(kWord);
  // The extension stays in the label: "x_clothingpack_a.ytd" gives "_a.ytd", and its preview is
  // named "_a.ytd.png".
  return at == std::string::npos ? baseName : baseName.substr(at + kWord.size());
}

int runSelfTest(const std::string& dir, const std::string& out, std::ostream& os) {
  std::error_code ec;
  if (!out.empty()) fs::create_directories(toPath(out), ec);
  std::vector<std::string> names;
  // The error_code overloads keep a missing or unreadable folder from throwing; the loop then ends
  // with the names gathered so far.
  for (fs::directory_iterator it(toPath(dir), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(pathText(it->path().filename()));
  // Directory order is unspecified; sorting makes reports comparable between runs.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string label = selfTestLabel(name);
    const size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    // Lower-casing lets ".YDD" match too. The unsigned char parameter matters because tolower is
    // undefined for negative values other than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const std::string path = pathText(toPath(dir) / toPath(name));
    const std::string padded = padRight(label, kLabelWidth);
    if (ext == ".ydd") {
      reportDrawables(path, padded, os);
    } else if (ext == ".ytd") {
      // With an empty `out` the preview path is relative, so it lands in the current directory.
      const fs::path png = out.empty() ? toPath(label + ".png") : toPath(out) / toPath(label + ".png");
      reportTextures(path, padded, png, os);
    }
  }
  os.flush();
  return 0;
}

int runSelfTest(const std::string& dir, const std::string& out) { return runSelfTest(dir, out, std::cout); }

}  // namespace vesk
