#pragma once
// Which bytes of a reply body a Range request header asks for.
#include <cstdint>
#include <string>

namespace vesk {

// The answer to a Range header for a body of `size` bytes:
// - whole: send the whole file with 200 (no header, a header that is not a
//   single well-formed "bytes=" range, or more than one range: several parts
//   would need a multipart reply, and the whole body serves any download);
// - part: send `length` bytes from `first` with 206 and Content-Range;
// - unsatisfiable: answer 416 with "Content-Range: bytes */size" (the range
//   starts at or past the end, a suffix of 0 bytes, or an empty body).
// An end past the body is clipped to the last byte.
struct byteRange {
  enum Kind { whole, part, unsatisfiable };
  Kind kind = whole;
  uint64_t first = 0;
  uint64_t length = 0;
};

byteRange pickByteRange(const std::string& header, uint64_t size);

// "bytes first-last/size" for a part, "bytes */size" for unsatisfiable.
std::string contentRange(const byteRange& r, uint64_t size);

}  // namespace vesk
