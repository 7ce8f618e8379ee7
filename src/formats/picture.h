#pragma once
// Reading pictures that users bring in: PNG, JPEG and GIF (first frame) into
// 8-bit RGBA. The size is read from the header first, so an oversized picture
// is refused before any pixel memory is taken.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/image.h"

namespace vesk {

enum class PictureType { Unknown, PNG, JPEG, GIF };

// The type by the file signature.
PictureType sniffPicture(const uint8_t* data, size_t len);

// Width and height from the header alone. False when the bytes are not a PNG,
// JPEG or GIF whose header can be read.
bool pictureSize(const uint8_t* data, size_t len, int& w, int& h);

// The outcome of decodePicture.
enum class PictureError { None, Unreadable, TooLarge };

// Decodes a PNG, JPEG or GIF (its first frame, drawn on its logical screen)
// into out. Sides above maxSide give TooLarge without decoding; anything that
// does not decode gives Unreadable. out is empty unless None is returned.
PictureError decodePicture(const uint8_t* data, size_t len, int maxSide, Image& out);

}  // namespace vesk
