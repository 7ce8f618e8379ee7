#pragma once
// A request body that its route reads itself, piece by piece as it arrives,
// instead of receiving it whole in memory (uploads of files).
#include <cstddef>
#include <functional>

namespace vesk {

class BodyReader {
 public:
  using Sink = std::function<bool(const char* data, size_t n)>;
  virtual ~BodyReader() = default;

  // Passes the body to sink piece by piece, at most the route's limit; what
  // follows beyond the limit is read and dropped (the body is cut there).
  // Returns false when the body could not be read whole (the client went
  // away, or it was longer than any body may be) or sink returned false.
  // Reads once; a second call returns false.
  virtual bool read(const Sink& sink) = 0;

  // Whether the body was longer than the route's limit (after read).
  virtual bool cut() const = 0;
};

}  // namespace vesk
