#pragma once
// Reading pictures that users bring in: PNG, JPEG and GIF (first frame) into
// 8-bit RGBA. The declared sizes are read first and checked against the limit
// of the picture's use, so an oversized picture is refused before any pixel
// memory is taken; what is then taken is reserved from one budget shared by
// every decode in the program, so many pictures at once cannot add up.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "formats/image.h"

namespace vesk {

enum class PictureType { Unknown, PNG, JPEG, GIF };

// The type by the file signature.
PictureType sniffPicture(const uint8_t* data, size_t len);

// Width and height from the header alone. False when the bytes are not a PNG,
// JPEG or GIF whose header can be read.
bool pictureSize(const uint8_t* data, size_t len, int& w, int& h);

// Whether no declared size of the picture exceeds maxSide on either side: the
// image's, and for a GIF every frame's (a frame may be declared far larger
// than its canvas). Reads headers only. Bytes whose header cannot be read are
// no picture anyone decodes and count as fitting.
bool pictureFits(const uint8_t* data, size_t len, int maxSide);

// The pixel memory that picture decodes may hold at once in the whole program.
// A decode reserves what it will take before taking it and waits while other
// decodes hold the budget; one larger than the whole budget waits until it can
// run alone. Thread-safe.
class DecodeBudget {
 public:
  static constexpr size_t kBytes = size_t(256) << 20;

  // A reservation, given back when released or destroyed. Not copyable; one
  // thread must never wait for a second reservation while holding one.
  class Hold {
   public:
    Hold() = default;
    ~Hold() { release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // Reserves bytes, giving back what this hold had before; waits until the
    // budget has room (or nothing else is held).
    void reserve(size_t bytes);
    void release();
    size_t bytes() const { return bytes_; }

   private:
    size_t bytes_ = 0;
  };

  // Bytes reserved right now, and the most that were reserved at once.
  static size_t inUse();
  static size_t peak();
};

// What a use of a picture allows.
struct PictureLimits {
  int maxW = 0;  // declared sides beyond these are refused before decoding
  int maxH = 0;
  bool exact = false;  // the sides must equal maxW and maxH
  // Bytes per pixel the caller needs beside the decoded image while it uses
  // it (re-encoding it, decoding it again), reserved together with it.
  size_t extraPerPixel = 0;
  // Only this type is read; Unknown reads PNG, JPEG and GIF.
  PictureType only = PictureType::Unknown;
};

// The outcome of decodePicture.
enum class PictureError { None, Unreadable, TooLarge };

// Reads picture bytes front to back: up to n bytes into buf, the count, 0 at
// the end, -1 when reading failed.
using PictureReader = std::function<std::ptrdiff_t(void* buf, size_t n)>;

// Decodes a PNG, JPEG or GIF (its first frame, drawn on its logical screen)
// read through read into out. The declared sizes (the GIF's screen and the
// frame it decodes) are checked against lim first: TooLarge, without any
// pixel memory taken. Then the memory is reserved in hold; the caller keeps
// hold for as long as it uses out. Anything that does not decode gives
// Unreadable. out is empty unless None is returned. declaredW and declaredH,
// when given, receive the declared size as soon as it is known.
PictureError decodePicture(const PictureReader& read, const PictureLimits& lim, Image& out, DecodeBudget::Hold& hold,
                           int* declaredW = nullptr, int* declaredH = nullptr);

// The same for bytes in memory, with sides up to maxSide; the reservation
// ends with the call.
PictureError decodePicture(const uint8_t* data, size_t len, int maxSide, Image& out);

}  // namespace vesk
