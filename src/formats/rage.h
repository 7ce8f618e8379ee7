#pragma once
// RSC7 resource containers: reading a container file into its two memory images
// (system and graphics segment) and bounded little-endian reads through the
// tagged 64-bit pointers that structures inside the segments use.
//
// Error convention of the format layer:
//  - Container-level failures (file unreadable, no RSC7 header, bad segment sizes,
//    broken DEFLATE stream) are returned as values: functions return a
//    std::string holding the German message, empty on success, and fill an out
//    parameter. `if (auto err = loadResource(p, false, res); !err.empty()) ...`
//  - Inside a parse (pointer walks, counts, declarations) a parser aborts with
//    `fail`, which throws `parseError`. Only `safe` catches it and turns it (and
//    any other exception escaping the parse) into the same string error value.
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <span>
#include <string>
#include <vector>

namespace vesk {

// Segment pointers: bits 28-31 carry the tag, bits 0-27 the offset; any bit
// above 31 makes the pointer invalid.
inline constexpr uint64_t kSysTag = 5;
inline constexpr uint64_t kGfxTag = 6;
inline constexpr uint64_t kSysBase = kSysTag << 28;  // 0x50000000
inline constexpr uint64_t kGfxBase = kGfxTag << 28;  // 0x60000000
inline constexpr uint64_t kPtrOffsetMask = 0x0FFFFFFF;

// Container header: magic "RSC7", version, system flags, graphics flags, then a
// raw DEFLATE stream holding the system segment followed by the graphics segment.
inline constexpr uint32_t kRsc7Magic = 0x37435352;
inline constexpr size_t kRsc7HeaderSize = 16;
inline constexpr size_t kRsc7VersionAt = 4;
inline constexpr size_t kRsc7SysFlagsAt = 8;
inline constexpr size_t kRsc7GfxFlagsAt = 12;
// Largest accepted segment; bounds what one damaged header can make us allocate.
inline constexpr int64_t kMaxSegmentSize = 512ll << 20;
// Longest text `cstring` accepts (without its NUL).
inline constexpr size_t kMaxCString = 512;

// The abort of a running parse; `msg` is the German message shown to the user.
// Thrown only by `fail` (and the Resource reads); caught only by `safe`.
struct parseError : std::exception {
  std::string msg;
  explicit parseError(std::string m) : msg(std::move(m)) {}
  const char* what() const noexcept override { return msg.c_str(); }
};

// Aborts the running parse with a parseError whose message is the printf-formatted text.
[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Allocator that leaves bytes uninitialised when a vector is sized. Segment
// buffers are allocated at their final size and then filled completely by the
// inflater, so zero-filling first would only cost a second pass over up to
// 512 MiB (and, for a damaged header, touch memory that is never used).
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A segment buffer: a byte vector whose resize does not zero-fill.
using SegmentBuffer = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

// One parsed container. Owns its segment buffers; belongs to the task that loaded
// it (reads take no locks, so do not share one between threads while writing).
// All reads abort with parseError on any access outside a segment.
struct Resource {
  uint32_t Version = 0;
  SegmentBuffer Sys;  // system segment, exactly the size from the system flags
  SegmentBuffer Gfx;  // graphics segment; empty when not requested or size 0

  // Writable view from the addressed byte to the end of its segment.
  // Aborts "ungültiger Zeiger 0x%x" for a tag other than 5/6 or an offset past the end.
  std::span<uint8_t> seg(uint64_t ptr);
  std::span<const uint8_t> seg(uint64_t ptr) const;
  // Exactly n bytes at ptr; aborts "Zugriff außerhalb des Segments (0x%x, %d Bytes)"
  // when n is negative or more than the segment has left.
  std::span<const uint8_t> bytesAt(uint64_t ptr, int64_t n) const;
  std::span<uint8_t> bytesAt(uint64_t ptr, int64_t n);
  // Unsigned little-endian integers at ptr, read through bytesAt.
  uint8_t u8(uint64_t ptr) const;
  uint16_t u16(uint64_t ptr) const;
  uint32_t u32(uint64_t ptr) const;
  uint64_t u64(uint64_t ptr) const;
  float f32(uint64_t ptr) const;
  // The NUL-terminated text at ptr, bytes as stored, at most 512 bytes long;
  // aborts "ungültiger Text bei 0x%x" otherwise.
  std::string cstring(uint64_t ptr) const;
};

// Segment size encoded by a flags word (64-bit arithmetic; bits 28-31 ignored).
int64_t sizeFromFlags(uint32_t flags);

// Parses a whole container file image. Returns "" and fills `out`, or the German
// error text. With sysOnly the graphics segment is neither inflated nor kept.
// Bytes after both segments are ignored. Thread-safe (no shared state).
std::string parseResourceBytes(std::span<const uint8_t> bytes, bool sysOnly, Resource& out);

// The raw DEFLATE implementation behind parseResourceBytes (libdeflate, falling
// back to zlib for system-only loads and failures). Results and messages agree,
// except that libdeflate accepts a few invalid code values zlib calls corrupt.
// Exposed for the benchmark, the tests and the fuzz cross-check.
enum class InflateEngine { zlib, libdeflate };
std::string parseResourceBytesWith(InflateEngine engine, std::span<const uint8_t> bytes,
                                   bool sysOnly, Resource& out);

// The largest file a container with these segment sizes can be: the header
// plus a raw DEFLATE stream of both segments with generous room for block
// overhead and a little trailing data. Larger files are refused unread, so a
// huge (or sparse) file costs nothing.
int64_t maxContainerFileSize(int64_t sysSize, int64_t gfxSize);

// Reads the file at `path` and parses it with parseResourceBytes. The header
// is read and checked first (same messages as parseResourceBytes); a file
// larger than maxContainerFileSize of its header is refused with "Datei
// größer, als ihre Segmente erlauben (%d Bytes)" before anything else is
// read. A read failure returns the operating system's message.
std::string loadResource(const std::string& path, bool sysOnly, Resource& out);

// Loads containers from files like loadResource, keeping its file buffer and
// the segment buffers of the Resource it fills from one file to the next, so
// a worker that loads thousands of files touches fresh memory only when a
// file is larger than every one before. With headFirst and sysOnly, only the
// head of the file is read when the system segment inflates from it (a
// texture dictionary's pixels follow its records). Results and messages are
// loadResource's. One per thread.
class ResourceLoader {
 public:
  std::string load(const std::string& path, bool sysOnly, bool headFirst, Resource& out);
  // Gives back buffers that grew past what common files need.
  void trim(Resource& res);
  // The file's bytes as the last load read them: the whole file after a
  // successful load without headFirst, valid until the next load or trim.
  std::span<const uint8_t> fileBytes() const { return file_; }

 private:
  SegmentBuffer file_;
};

// Runs one parse step. Returns "" when fn completes, the parseError's message when
// it aborted, and "Parserfehler: <description>" for any other exception. Values fn
// stored before failing stay in the caller's variables; use them only on "".
template <class Fn>
std::string safe(Fn&& fn) {
  try {
    fn();
    return {};
  } catch (const parseError& e) {
    return e.msg;
  } catch (const std::exception& e) {
    return std::string("Parserfehler: ") + e.what();
  } catch (...) {
    return "Parserfehler: unbekannter Fehler";
  }
}

}  // namespace vesk
