#include "formats/rage.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include "platform/fspath.h"

namespace vesk {
using vesk::platform::pathText;
using vesk::platform::toPath;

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
  // Both segments are inflated into the graphics buffer (reusing its capacity
  // when the Resource is reused), then the system part is copied out and the
  // graphics part slid to the front.
  SegmentBuffer& both = out.Gfx;
  both.resize(total);
  size_t inUsed = 0, outLen = 0;
  const auto rc = libdeflate_deflate_decompress_ex(d.get(), body.data(), body.size(), both.data(),
                                                   total, &inUsed, &outLen);
  if (rc != LIBDEFLATE_SUCCESS || outLen != total) {
    both.clear();
    return false;
  }
  out.Sys.assign(both.begin(), both.begin() + sysSize);
  if (gfxSize > 0) std::memmove(both.data(), both.data() + sysSize, size_t(gfxSize));
  both.resize(size_t(gfxSize));
  return true;
}

}  // namespace

std::string parseResourceBytesWith(InflateEngine engine, std::span<const uint8_t> bytes,
                                   bool sysOnly, Resource& out) {
  // Cleared, not replaced: a reused Resource keeps its buffers' capacity.
  out.Version = 0;
  out.Sys.clear();
  out.Gfx.clear();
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
    out.Sys.clear();
    out.Gfx.clear();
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

namespace {

// Checks the 16 header bytes as parseResourceBytes does; same messages.
std::string checkHeader(std::span<const uint8_t> head, int64_t& sysSize, int64_t& gfxSize) {
  if (head.size() < kRsc7HeaderSize || le32(head.data()) != kRsc7Magic) return kMsgNotRsc7;
  sysSize = sizeFromFlags(le32(head.data() + kRsc7SysFlagsAt));
  gfxSize = sizeFromFlags(le32(head.data() + kRsc7GfxFlagsAt));
  if (sysSize == 0 || sysSize > kMaxSegmentSize || gfxSize > kMaxSegmentSize)
    return fmt("ungültige Segmentgrößen (%lld / %lld)", sysSize, gfxSize);
  return {};
}

std::string tooLarge(int64_t size) {
  char buf[128];
  snprintf(buf, sizeof buf, "Datei größer, als ihre Segmente erlauben (%lld Bytes)", (long long)size);
  return buf;
}

// Bytes read first from a dictionary: its system segment (the texture records
// and names) sits at the start of the stream and inflates from a few
// kilobytes, while the pixel data behind it runs to megabytes.
constexpr size_t kSysPrefix = 64 << 10;

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// A C stream reading the file named by UTF-8 text: the narrow fopen of
// Windows would read the name in the ANSI code page.
FILE* openForReading(const std::string& path) {
#ifdef _WIN32
  return _wfopen(toPath(path).c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

// Appends up to `want` more bytes of f to buf (read straight into the grown
// buffer, which is not zero-filled). Returns false on a read error.
bool readMore(FILE* f, SegmentBuffer& buf, size_t want) {
  const size_t at = buf.size();
  buf.resize(at + want);
  const size_t got = std::fread(buf.data() + at, 1, want, f);
  buf.resize(at + got);
  return !std::ferror(f);
}

}  // namespace

int64_t maxContainerFileSize(int64_t sysSize, int64_t gfxSize) {
  const int64_t body = sysSize + gfxSize;
  return int64_t(kRsc7HeaderSize) + body + body / 8 + (64 << 10);
}

std::string ResourceLoader::load(const std::string& path, bool sysOnly, bool headFirst, Resource& out) {
  out.Version = 0;
  out.Sys.clear();
  out.Gfx.clear();
  file_.clear();
  FilePtr f(openForReading(path), &std::fclose);
  if (!f) return path + ": " + std::strerror(errno);
  if (!readMore(f.get(), file_, kRsc7HeaderSize)) return path + ": " + std::strerror(errno);
  int64_t sysSize = 0, gfxSize = 0;
  if (auto err = checkHeader(file_, sysSize, gfxSize); !err.empty()) return err;
  const int64_t limit = maxContainerFileSize(sysSize, gfxSize);
  std::error_code ec;
  const auto onDisk = std::filesystem::file_size(toPath(path), ec);
  if (!ec && onDisk > uint64_t(limit)) return tooLarge(int64_t(onDisk));
  // The size on disk is only a hint (the file may change while it is read);
  // the limit is what counts.
  const size_t expect = ec ? kSysPrefix : size_t(std::min<uint64_t>(onDisk, uint64_t(limit)));
  auto failed = [&] { return path + ": " + std::strerror(errno); };
  // Whether the file ends here: peeks one byte and keeps it when there is one.
  auto atEnd = [&] {
    const int c = std::fgetc(f.get());
    if (c == EOF) return true;
    file_.push_back(uint8_t(c));
    return false;
  };
  if (sysOnly && headFirst) {
    const size_t head = std::min(kSysPrefix, expect);
    if (head > file_.size() && !readMore(f.get(), file_, head - file_.size())) return failed();
    const bool whole = atEnd();
    if (std::ferror(f.get())) return failed();
    // Enough when the system segment inflates from the head; otherwise the
    // whole file decides (and gives the exact error for a damaged one).
    std::string err = parseResourceBytes(std::span<const uint8_t>(file_).first(file_.size() - (whole ? 0 : 1)),
                                         true, out);
    if (err.empty() || whole) return err;
  }
  if (expect > file_.size() && !readMore(f.get(), file_, expect - file_.size())) return failed();
  // Read on while the file goes on (it may have grown), never past the limit.
  while (!atEnd()) {
    if (file_.size() > size_t(limit)) return tooLarge(int64_t(file_.size()));
    if (!readMore(f.get(), file_, std::min<size_t>(size_t(limit) + 1 - file_.size(), 1 << 20))) return failed();
  }
  if (std::ferror(f.get())) return failed();
  if (file_.size() > size_t(limit)) return tooLarge(int64_t(file_.size()));
  return parseResourceBytes(file_, sysOnly, out);
}

void ResourceLoader::trim(Resource& res) {
  // Larger than any ordinary clothing file; one huge file should not keep a
  // worker's memory high for the rest of a scan.
  constexpr size_t kKeep = 64 << 20;
  if (file_.capacity() > kKeep) SegmentBuffer().swap(file_);
  if (res.Sys.capacity() > kKeep) SegmentBuffer().swap(res.Sys);
  if (res.Gfx.capacity() > kKeep) SegmentBuffer().swap(res.Gfx);
}

std::string loadResource(const std::string& path, bool sysOnly, Resource& out) {
  ResourceLoader loader;
  return loader.load(path, sysOnly, false, out);
}

}  // namespace vesk
