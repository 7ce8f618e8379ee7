#include "formats/rage.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace vesk {

void fail(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  throw parseError(buf);
}

// ---- segment reads ----

std::span<const uint8_t> Resource::seg(uint64_t ptr) const {
  const uint64_t tag = ptr >> 28;  // any bit above 31 gives a tag above 15
  const uint64_t off = ptr & kPtrOffsetMask;
  const SegmentBuffer* s = tag == kSysTag ? &Sys : tag == kGfxTag ? &Gfx : nullptr;
  if (!s || off >= s->size()) fail("ungültiger Zeiger 0x%llx", (unsigned long long)ptr);
  return std::span<const uint8_t>(s->data() + off, s->size() - off);
}

std::span<uint8_t> Resource::seg(uint64_t ptr) {
  auto c = std::as_const(*this).seg(ptr);
  return std::span<uint8_t>(const_cast<uint8_t*>(c.data()), c.size());
}

std::span<const uint8_t> Resource::bytesAt(uint64_t ptr, int64_t n) const {
  auto s = seg(ptr);
  if (n < 0 || uint64_t(n) > s.size())
    fail("Zugriff außerhalb des Segments (0x%llx, %lld Bytes)", (unsigned long long)ptr, (long long)n);
  return s.first(size_t(n));
}

std::span<uint8_t> Resource::bytesAt(uint64_t ptr, int64_t n) {
  auto c = std::as_const(*this).bytesAt(ptr, n);
  return std::span<uint8_t>(const_cast<uint8_t*>(c.data()), c.size());
}

namespace {
template <class T>
T readLE(const Resource& r, uint64_t ptr) {
  // The host is little-endian (x86-64, the only target), so a copy is the decode.
  T v;
  std::memcpy(&v, r.bytesAt(ptr, sizeof(T)).data(), sizeof(T));
  return v;
}
}  // namespace

uint8_t Resource::u8(uint64_t ptr) const { return readLE<uint8_t>(*this, ptr); }
uint16_t Resource::u16(uint64_t ptr) const { return readLE<uint16_t>(*this, ptr); }
uint32_t Resource::u32(uint64_t ptr) const { return readLE<uint32_t>(*this, ptr); }
uint64_t Resource::u64(uint64_t ptr) const { return readLE<uint64_t>(*this, ptr); }
float Resource::f32(uint64_t ptr) const { return readLE<float>(*this, ptr); }

std::string Resource::cstring(uint64_t ptr) const {
  auto s = seg(ptr);
  // Only the first 513 bytes can hold an acceptable terminator.
  const size_t look = std::min(s.size(), kMaxCString + 1);
  const void* nul = std::memchr(s.data(), 0, look);
  if (!nul) fail("ungültiger Text bei 0x%llx", (unsigned long long)ptr);
  return std::string(reinterpret_cast<const char*>(s.data()),
                     static_cast<const uint8_t*>(nul) - s.data());
}

// ---- container ----

int64_t sizeFromFlags(uint32_t f) {
  // Each field counts pages of a fixed weight; bits 0-3 scale the base page of 512 bytes.
  const int64_t pages = int64_t((f >> 27) & 1) * 1 + int64_t((f >> 26) & 1) * 2 +
                        int64_t((f >> 25) & 1) * 4 + int64_t((f >> 24) & 1) * 8 +
                        int64_t((f >> 17) & 0x7F) * 16 + int64_t((f >> 11) & 0x3F) * 32 +
                        int64_t((f >> 7) & 0xF) * 64 + int64_t((f >> 5) & 0x3) * 128 +
                        int64_t((f >> 4) & 1) * 256;
  return pages * (int64_t(512) << (f & 0xF));
}

namespace {

constexpr const char* kMsgNotRsc7 = "keine GTA-V-Ressource (RSC7 fehlt)";
constexpr const char* kMsgShortStream = "Daten enden vorzeitig";

uint32_t le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::string fmt(const char* f, long long a, long long b) {
  char buf[160];
  snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// Streaming raw inflate that fills caller buffers exactly; used for the
// system-only case (it stops after the system segment) and to produce the
// precise message when the whole-buffer path fails.
class ZInflater {
 public:
  explicit ZInflater(std::span<const uint8_t> in) : in_(in) {
    zs_.zalloc = Z_NULL;
    zs_.zfree = Z_NULL;
    zs_.opaque = Z_NULL;
    ok_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK;
  }
  ~ZInflater() {
    if (ok_) inflateEnd(&zs_);
  }
  ZInflater(const ZInflater&) = delete;
  ZInflater& operator=(const ZInflater&) = delete;

  // Fills all of `out`; returns "" or the decompressor's error text.
  std::string fill(std::span<uint8_t> out) {
    if (!ok_) return "zlib nicht verfügbar";
    size_t done = 0;
    while (done < out.size()) {
      if (ended_) return kMsgShortStream;
      if (zs_.avail_in == 0 && used_ < in_.size()) {
        const size_t chunk = std::min<size_t>(in_.size() - used_, UINT_MAX);
        zs_.next_in = const_cast<Bytef*>(in_.data() + used_);
        zs_.avail_in = uInt(chunk);
        used_ += chunk;
      }
      const size_t want = std::min<size_t>(out.size() - done, UINT_MAX);
      zs_.next_out = out.data() + done;
      zs_.avail_out = uInt(want);
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      done += want - zs_.avail_out;
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc == Z_BUF_ERROR) {
        // No progress possible: input exhausted before the stream ended.
        if (zs_.avail_in == 0 && used_ >= in_.size()) return kMsgShortStream;
      } else if (rc != Z_OK) {
        return zs_.msg ? zs_.msg : "beschädigte Daten";
      }
    }
    return {};
  }

 private:
  std::span<const uint8_t> in_;
  size_t used_ = 0;
  z_stream zs_{};
  bool ok_ = false;
  bool ended_ = false;
};

std::string inflateWithZlib(std::span<const uint8_t> body, int64_t sysSize, int64_t gfxSize,
                            bool wantGfx, Resource& out) {
  ZInflater z(body);
  out.Sys.resize(size_t(sysSize));  // exact final size, never grown; filled below
  if (auto err = z.fill(out.Sys); !err.empty())
    return "Entpacken fehlgeschlagen (verschlüsselt oder beschädigt): " + err;
  if (wantGfx) {
    out.Gfx.resize(size_t(gfxSize));
    if (auto err = z.fill(out.Gfx); !err.empty()) return "Grafiksegment unvollständig: " + err;
  }
  return {};
}

// Whole-buffer inflate of both segments in one call. Returns false when the
// stream is short, corrupt or longer than both segments; the caller then repeats
// with the streaming path, which yields the exact message (or, for a longer
// stream, ignores the rest).
bool inflateWithLibdeflate(std::span<const uint8_t> body, int64_t sysSize, int64_t gfxSize,
                           Resource& out) {
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
  if (!d) return false;
  const size_t total = size_t(sysSize + gfxSize);
  SegmentBuffer both(total);
  size_t inUsed = 0, outLen = 0;
  const auto rc = libdeflate_deflate_decompress_ex(d.get(), body.data(), body.size(), both.data(),
                                                   total, &inUsed, &outLen);
  if (rc != LIBDEFLATE_SUCCESS || outLen != total) return false;
  // Split without a second large allocation: copy the system part out, then
  // slide the graphics part to the front of the already touched buffer.
  out.Sys.assign(both.begin(), both.begin() + sysSize);
  if (gfxSize > 0) {
    std::memmove(both.data(), both.data() + sysSize, size_t(gfxSize));
    both.resize(size_t(gfxSize));
    out.Gfx = std::move(both);
  }
  return true;
}

}  // namespace

std::string parseResourceBytesWith(InflateEngine engine, std::span<const uint8_t> bytes,
                                   bool sysOnly, Resource& out) {
  out = Resource{};
  if (bytes.size() < kRsc7HeaderSize || le32(bytes.data()) != kRsc7Magic) return kMsgNotRsc7;
  const uint32_t version = le32(bytes.data() + kRsc7VersionAt);
  const int64_t sysSize = sizeFromFlags(le32(bytes.data() + kRsc7SysFlagsAt));
  const int64_t gfxSize = sizeFromFlags(le32(bytes.data() + kRsc7GfxFlagsAt));
  if (sysSize == 0 || sysSize > kMaxSegmentSize || gfxSize > kMaxSegmentSize)
    return fmt("ungültige Segmentgrößen (%lld / %lld)", sysSize, gfxSize);

  const auto body = bytes.subspan(kRsc7HeaderSize);
  const bool wantGfx = !sysOnly && gfxSize > 0;
  std::string err;
  if (engine == InflateEngine::libdeflate && !sysOnly &&
      inflateWithLibdeflate(body, sysSize, gfxSize, out)) {
    err.clear();
  } else {
    err = inflateWithZlib(body, sysSize, gfxSize, wantGfx, out);
  }
  if (!err.empty()) {
    out = Resource{};
    return err;
  }
  out.Version = version;
  return {};
}

// libdeflate inflates both segments 1.5 to 2.4 times faster than zlib (see
// bench_parse). It cannot stop after the system segment, so system-only loads and
// every failure go through zlib, which keeps the messages and the handling of
// streams longer than both segments. One difference remains: libdeflate decodes a
// few code values that zlib rejects as corrupt (length symbols 286/287 and the
// like), so such a hand-made stream loads instead of failing.
std::string parseResourceBytes(std::span<const uint8_t> bytes, bool sysOnly, Resource& out) {
  return parseResourceBytesWith(InflateEngine::libdeflate, bytes, sysOnly, out);
}

std::string loadResource(const std::string& path, bool sysOnly, Resource& out) {
  out = Resource{};
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return path + ": " + std::strerror(errno);
  std::vector<uint8_t> data;
  if (std::fseek(f.get(), 0, SEEK_END) == 0) {
    const long n = std::ftell(f.get());
    if (n > 0) data.reserve(size_t(n));
    std::fseek(f.get(), 0, SEEK_SET);
  }
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.insert(data.end(), buf, buf + n);
  if (std::ferror(f.get())) return path + ": " + std::strerror(errno);
  return parseResourceBytes(data, sysOnly, out);
}

}  // namespace vesk
