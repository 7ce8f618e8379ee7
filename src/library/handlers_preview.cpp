// Previews for the front end: an item's first drawable in the mesh transfer
// format and single textures as PNG at the mip level that fits a size, both
// kept in the response cache.
#include <charconv>
#include <cstdio>
#include <vector>

#include "core/reply.h"
#include "core/router.h"
#include "core/cache.h"
#include "library/deps.h"
#include "formats/mesh.h"
#include "formats/png.h"
#include "formats/rage.h"
#include "formats/texture.h"
#include "formats/ydd.h"
#include "formats/ytd.h"
#include "library/handlers_preview.h"
#include "library/item_request.h"
#include "library/library.h"

namespace vesk {

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

void sendBytes(Res& res, const Bytes& b, const char* type) {
  res.status = 200;
  res.set_content(*b, type);
}

void handleMesh(const LibraryDeps& s, const Req&, Res& res, const PathParams& pp) {
  ItemPtr it = itemFromReq(*s.lib, pp, res);
  if (!it) return;
  if (!it->ydd) return httpErr(res, 404, "Dieser Eintrag hat keine .ydd-Datei");
  const std::string key = "mesh:" + it->id;
  Bytes cached;
  if (s.cache->cacheGet(key, cached)) return sendBytes(res, cached, "application/octet-stream");

  Resource r;
  if (auto err = loadResource(it->ydd->path, false, r); !err.empty()) return httpErr(res, 422, err);
  std::vector<Drawable> ds;
  if (auto err = safe([&] { ds = parseYDD(r); }); !err.empty()) return httpErr(res, 422, err);
  if (ds.empty()) return httpErr(res, 422, "keine Drawables gefunden");
  // Only the first drawable is sent; further ones of the dictionary are not shown.
  auto bytes = std::make_shared<const std::string>(encodeMesh(ds.front()));
  s.cache->cachePut(key, bytes);
  sendBytes(res, bytes, "application/octet-stream");
}

void handleTex(const LibraryDeps& s, const Req& req, Res& res, const PathParams& pp) {
  ItemPtr it = itemFromReq(*s.lib, pp, res);
  if (!it) return;
  const int f = parseIntOr0(pp.count("f") ? pp.at("f") : "");
  const int t = parseIntOr0(pp.count("t") ? pp.at("t") : "");
  const int max = parseIntOr0(req.get_param_value("max"));
  // Checked against the lists of the last scan; the file itself is read below.
  if (f < 0 || size_t(f) >= it->tex.size() || t < 0 || size_t(t) >= it->tex[f].textures.size())
    return httpErr(res, 404, "Textur nicht gefunden");
  const TexFile& file = it->tex[f];

  const std::string key = texCacheKey(it->id, f, t, chooseLevel(file.textures[t], max));  // max values of one level share it
  Bytes png;
  if (!s.cache->cacheGet(key, png)) {
    Resource r;
    if (auto err = loadResource(file.path, false, r); !err.empty()) return httpErr(res, 422, err);
    std::vector<TexInfo> list;
    if (auto err = safe([&] { list = parseYTD(r); }); !err.empty()) return httpErr(res, 422, err);
    if (size_t(t) >= list.size()) return httpErr(res, 422, "Textur nicht vorhanden");
    DecodedTexture dec;
    if (auto err = safe([&] { dec = decodeTexture(list[t], r, max); }); !err.empty())
      return httpErr(res, 422, err);
    std::vector<uint8_t> out;
    if (auto err = encodePNG(dec.img, true, out); !err.empty()) return httpErr(res, 500, err);
    png = std::make_shared<const std::string>(out.begin(), out.end());
    s.cache->cachePut(key, png);
  }
  if (!req.get_param_value("dl").empty())
    res.set_header("Content-Disposition", "attachment; filename=\"" + texDownloadName(file.name) + "\"");
  sendBytes(res, png, "image/png");
}

}  // namespace

int parseIntOr0(const std::string& text) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+' && e - b > 1 && b[1] != '-') ++b;  // from_chars does not take '+'
  int v = 0;
  auto [p, ec] = std::from_chars(b, e, v);
  return ec == std::errc() && p == e && b != e ? v : 0;
}

std::string texCacheKey(const std::string& id, int f, int t, int max) {
  return "tex:" + id + ":" + std::to_string(f) + ":" + std::to_string(t) + ":" + std::to_string(max);
}

std::string texDownloadName(const std::string& dictName) {
  std::string base = dictName;
  const size_t sep = base.find_last_of("/\\");
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) base.erase(dot);
  base += ".png";
  for (char& c : base)
    if (c == '"' || c == '\\' || (unsigned char)c < 0x20 || c == 0x7f) c = '_';
  return base;
}

void registerPreview(Router& r, const LibraryDeps& s) {
  auto bind = [&s](void (*h)(const LibraryDeps&, const Req&, Res&, const PathParams&)) {
    return [s, h](const Req& req, Res& res, const PathParams& pp) { h(s, req, res, pp); };
  };
  r.add("GET", "/api/mesh/{id}",        bind(handleMesh));
  r.add("GET", "/api/tex/{id}/{f}/{t}", bind(handleTex));
}

}  // namespace vesk
