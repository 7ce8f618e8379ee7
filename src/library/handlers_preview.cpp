// Previews for the front end: an item's first drawable in the mesh transfer
// format and single textures as PNG at the mip level that fits a size, both
// kept in the response cache.
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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

// Previews that load and decode at once. One texture or mesh preview may hold
// a graphics segment of hundreds of megabytes plus its decoded form, so a
// burst of requests (a grid of thumbnails, or a crafted file asked for many
// times) queues here instead of multiplying that memory.
class HeavySlots {
 public:
  explicit HeavySlots(int n) : free_(n) {}
  void acquire() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

// Two keep both cores of a small machine busy; more would mostly add memory.
constexpr int kHeavyPreviews = 2;

HeavySlots& heavySlots() {
  static HeavySlots slots(kHeavyPreviews);
  return slots;
}

// Holds one slot for its lifetime.
struct HeavySlot {
  HeavySlot() { heavySlots().acquire(); }
  ~HeavySlot() { heavySlots().release(); }
  HeavySlot(const HeavySlot&) = delete;
  HeavySlot& operator=(const HeavySlot&) = delete;
};


using Req = httplib::Request;
using Res = httplib::Response;

// Sends shared bytes without copying them into the reply.
template <class Shared>
void sendShared(Res& res, const Shared& b, const char* type) {
  res.status = 200;
  res.set_content_provider(b->size(), type, [b](size_t offset, size_t length, httplib::DataSink& sink) {
    return sink.write(reinterpret_cast<const char*>(b->data()) + offset, std::min(length, b->size() - offset));
  });
}

void sendBytes(Res& res, const Bytes& b, const char* type) { sendShared(res, b, type); }

// Decodes larger than any preview (a texture at its own size beyond
// kMaxPreviewPixels) run one at a time: each holds up to 256 MiB of pixels and
// their PNG, which two or more at once would multiply.
std::mutex& largeDecodeMutex() {
  static std::mutex mu;
  return mu;
}

int64_t levelPixels(const TexInfo& t, int level) {
  return int64_t(std::max(1, t.W >> level)) * int64_t(std::max(1, t.H >> level));
}

void handleMesh(const LibraryDeps& s, const Req&, Res& res, const PathParams& pp) {
  ItemPtr it = itemFromReq(*s.lib, pp, res);
  if (!it) return;
  if (!it->ydd) return httpErr(res, 404, "Dieser Eintrag hat keine .ydd-Datei");
  const std::string key = "mesh:" + it->id;
  Bytes cached;
  if (s.cache->cacheGet(key, cached)) return sendBytes(res, cached, "application/octet-stream");

  // The scan read this file already and recorded why it failed; answering
  // from that saves inflating a known-broken file on every request. (The
  // item's ID changes with the file's size or time, so the record is the
  // file's current state as far as the library knows.)
  // A drawable without geometry is no error here: it is sent as an empty mesh.
  if (!it->ydd->err.empty() && it->ydd->err != kErrNoGeometry) return httpErr(res, 422, it->ydd->err);

  HeavySlot slot;
  if (s.cache->cacheGet(key, cached)) return sendBytes(res, cached, "application/octet-stream");
  Resource r;
  if (auto err = loadResource(it->ydd->path, false, r); !err.empty()) return httpErr(res, 422, err);
  std::vector<Drawable> ds;
  if (auto err = safe([&] { ds = parseYDD(r); }); !err.empty()) return httpErr(res, 422, err);
  if (ds.empty()) return httpErr(res, 422, "keine Drawables gefunden");
  // Only the first drawable is sent; further ones of the dictionary are not
  // shown, so they and the segments go before the reply is encoded.
  const Drawable first = std::move(ds.front());
  ds.clear();
  r = Resource{};
  auto bytes = std::make_shared<const std::string>(encodeMesh(first));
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

  const int scannedLevel = chooseLevel(file.textures[t], max);
  const std::string key = texCacheKey(it->id, f, t, scannedLevel);  // max values of one level share it
  Bytes png;
  // Loads, decodes and caches the texture; false after an error reply. A
  // decode larger than a preview is sent from `large` and not cached: the
  // editor asks for it once, and it would push every preview out.
  std::shared_ptr<const std::vector<uint8_t>> large;
  auto render = [&]() -> bool {
    // Larger than a preview: one at a time, taken before a heavy slot so that
    // waiting for it never holds a slot the small previews need.
    std::unique_lock<std::mutex> one(largeDecodeMutex(), std::defer_lock);
    if (levelPixels(file.textures[t], scannedLevel) > kMaxPreviewPixels) one.lock();
    HeavySlot slot;
    if (s.cache->cacheGet(key, png)) return true;  // decoded while this request waited
    Resource r;
    if (auto err = loadResource(file.path, false, r); !err.empty()) return httpErr(res, 422, err), false;
    std::vector<TexInfo> list;
    if (auto err = safe([&] { list = parseYTD(r); }); !err.empty()) return httpErr(res, 422, err), false;
    if (size_t(t) >= list.size()) return httpErr(res, 422, "Textur nicht vorhanden"), false;
    const int decodeMax = previewMax(list[t], max);
    if (decodeMax < 0) return httpErr(res, 422, tooLargeMessage(list[t], max)), false;
    const bool big = levelPixels(list[t], chooseLevel(list[t], decodeMax)) > kMaxPreviewPixels;
    if (big && !one.owns_lock()) one.lock();  // the file grew since the scan
    DecodedTexture dec;
    if (auto err = safe([&] { dec = decodeTexture(list[t], r, decodeMax); }); !err.empty())
      return httpErr(res, 422, err), false;
    r = Resource{};  // the segments are not needed for the encoding
    auto out = std::make_shared<std::vector<uint8_t>>();
    if (auto err = encodePNG(dec.img, true, *out); !err.empty()) return httpErr(res, 500, err), false;
    if (big) {
      large = std::move(out);
      return true;
    }
    png = std::make_shared<const std::string>(out->begin(), out->end());
    s.cache->cachePut(key, png);
    return true;
  };
  if (!s.cache->cacheGet(key, png) && !render()) return;
  if (!req.get_param_value("dl").empty())
    res.set_header("Content-Disposition", "attachment; filename=\"" + texDownloadName(file.name) + "\"");
  if (large) return sendShared(res, large, "image/png");
  sendBytes(res, png, "image/png");
}

}  // namespace

int previewMax(const TexInfo& t, int max) {
  // Textures decodeTexture refuses keep their own message.
  if (t.W < 1 || t.W > kMaxTextureSide || t.H < 1 || t.H > kMaxTextureSide ||
      (!isBlockFormat(t.fmtCode) && bytesPerPixel(t.fmtCode) == 0))
    return std::max(max, 0);
  if (max < 1) return levelPixels(t, 0) <= kMaxFullPixels ? 0 : -1;
  const int levels = std::max(1, t.Levels);
  int level = chooseLevel(t, max);
  while (levelPixels(t, level) > kMaxPreviewPixels && level < levels - 1) ++level;
  if (levelPixels(t, level) > kMaxPreviewPixels) return -1;
  // The level's larger side selects exactly this level: every level above it
  // has a larger side.
  if (level == 0) return max;
  return std::max(t.W >> level, t.H >> level);
}

std::string tooLargeMessage(const TexInfo& t, int max) {
  char msg[160];
  if (max < 1) {
    std::snprintf(msg, sizeof msg, "Die Textur ist zu groß, um sie in voller Größe zu öffnen (%d×%d, höchstens 8192×8192 Pixel).",
                  t.W, t.H);
  } else {
    std::snprintf(msg, sizeof msg, "Textur zu groß für die Vorschau (%dx%d)", t.W, t.H);
  }
  return msg;
}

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
