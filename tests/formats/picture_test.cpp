// Pictures users bring in: every declared size is checked against the limit
// of its use before pixel memory is taken, what is taken comes out of one
// budget for the whole program, and the first frame of a GIF is read row by
// row (never the whole frame at once) with the same pixels as before.
#include "formats/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/pictures.h"

namespace vesk {
namespace {
using testing::GifFrame;
using testing::gifOf;
using testing::jpegOf;
using testing::pngDeclaring;
using testing::pngOf;

// Decodes bytes through the reader interface, keeping the hold's size.
PictureError decode(const std::string& bytes, const PictureLimits& lim, Image& out, size_t& reserved, int* w = nullptr,
                    int* h = nullptr) {
  size_t pos = 0;
  PictureReader read = [&](void* buf, size_t n) {
    const size_t k = std::min(n, bytes.size() - pos);
    std::memcpy(buf, bytes.data() + pos, k);
    pos += k;
    return std::ptrdiff_t(k);
  };
  DecodeBudget::Hold hold;
  const PictureError r = decodePicture(read, lim, out, hold, w, h);
  reserved = hold.bytes();
  return r;
}

PictureLimits upTo(int side, size_t extra = 0) {
  PictureLimits lim;
  lim.maxW = lim.maxH = side;
  lim.extraPerPixel = extra;
  return lim;
}

TEST(PictureLimits, DeclaredSizesAreCheckedBeforeAnyMemoryIsTaken) {
  const int kSide = 4096;
  // columns: what, bytes, expected outcome, declared width and height reported
  struct Case {
    const char* what;
    std::string bytes;
    PictureError want;
    int w, h;
  } cases[] = {
      {"PNG declaring 16384 x 16384", pngDeclaring(16384, 16384), PictureError::TooLarge, 16384, 16384},
      {"PNG declaring 4097 x 1", pngDeclaring(4097, 1), PictureError::TooLarge, 4097, 1},
      {"PNG declaring 65535 x 65535", pngDeclaring(65535, 65535), PictureError::TooLarge, 65535, 65535},
      {"JPEG of 4100 x 8", jpegOf(4100, 8), PictureError::TooLarge, 4100, 8},
      {"GIF screen of 5000 x 1", gifOf(5000, 1, {GifFrame{0, 0, 1, 1}}), PictureError::TooLarge, 5000, 1},
      // The frame, not the screen, is what a decoder would fill.
      {"GIF frame of 20000 x 20000 on a 1 x 1 screen", gifOf(1, 1, {GifFrame{0, 0, 20000, 20000, false, nullptr}}),
       PictureError::TooLarge, 20000, 20000},
      {"GIF frame of 5000 x 2 on a 2 x 2 screen", gifOf(2, 2, {GifFrame{0, 0, 5000, 2}}), PictureError::TooLarge, 5000,
       2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Image out;
    size_t reserved = 99;
    int w = 0, h = 0;
    EXPECT_EQ(decode(c.bytes, upTo(kSide), out, reserved, &w, &h), c.want);
    EXPECT_EQ(reserved, 0u) << "nothing may be reserved for a picture that is refused";
    EXPECT_TRUE(out.pix.empty());
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  // An exact limit (a texture's size) refuses every other size by its header.
  PictureLimits exact = upTo(64);
  exact.exact = true;
  Image out;
  size_t reserved = 0;
  int w = 0, h = 0;
  EXPECT_EQ(decode(pngDeclaring(16384, 16384), exact, out, reserved, &w, &h), PictureError::TooLarge);
  EXPECT_EQ(decode(pngOf(64, 32), exact, out, reserved, &w, &h), PictureError::TooLarge);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);
  EXPECT_EQ(decode(pngOf(64, 64), exact, out, reserved), PictureError::None);
  // Only PNG when only PNG is asked for.
  exact.only = PictureType::PNG;
  EXPECT_EQ(decode(jpegOf(64, 64), exact, out, reserved), PictureError::Unreadable);
}

TEST(PictureLimits, ReservesWhatTheDecodeTakes) {
  // columns: what, bytes, extra bytes per pixel, decoded size, least and most
  // bytes the hold may have
  const size_t px = 300 * 200;
  struct Case {
    const char* what;
    std::string bytes;
    size_t extra;
    size_t least, most;
  } cases[] = {
      {"PNG", pngOf(300, 200), 0, px * 4, px * 4 + 300 * 16},
      {"PNG with the caller's share", pngOf(300, 200), 8, px * 12, px * 12 + 300 * 16},
      {"baseline JPEG", jpegOf(300, 200), 0, px * 4, px * 4},
      {"progressive JPEG keeps its coefficients", jpegOf(300, 200, true), 0, px * 4 + px * 3 * 2,
       px * 4 + 304 * 208 * 3 * 2},
      // A frame far larger than its screen costs the screen and one row.
      {"GIF frame of 4000 x 4000 on a 300 x 200 screen", gifOf(300, 200, {GifFrame{0, 0, 4000, 4000}}), 0, px * 4,
       px * 4 + 4000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Image out;
    size_t reserved = 0;
    ASSERT_EQ(decode(c.bytes, upTo(4096, c.extra), out, reserved), PictureError::None);
    EXPECT_EQ(out.w, 300);
    EXPECT_EQ(out.h, 200);
    EXPECT_GE(reserved, c.least);
    EXPECT_LE(reserved, c.most);
  }
}

TEST(PictureGIF, FirstFrameDrawnRowByRowInterlacedOrNot) {
  // A 9 x 7 screen; a 5 x 6 frame at (2, 1) whose colour follows x and y,
  // with index 3 transparent. Interlaced or not, the same pixels arrive.
  auto index = [](int x, int y) { return (x + y) % 4; };
  for (bool interlace : {false, true}) {
    SCOPED_TRACE(interlace ? "interlaced" : "in order");
    const std::string gif = gifOf(9, 7, {GifFrame{2, 1, 5, 6, interlace, index}, GifFrame{0, 0, 9, 7}}, 3);
    Image out;
    ASSERT_EQ(decodePicture(reinterpret_cast<const uint8_t*>(gif.data()), gif.size(), 64, out), PictureError::None);
    ASSERT_EQ(out.w, 9);
    ASSERT_EQ(out.h, 7);
    const uint8_t rgb[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 9; ++x) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        const uint8_t* p = out.at(x, y);
        const bool inFrame = x >= 2 && x < 7 && y >= 1 && y < 7;
        const int i = inFrame ? index(x - 2, y - 1) : 3;
        if (i == 3) {
          EXPECT_EQ(p[3], 0);  // outside the frame or transparent: nothing
          continue;
        }
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{rgb[i][0], rgb[i][1], rgb[i][2], 255}));
      }
    }
  }
  // Cut anywhere inside its first frame, a GIF is unreadable, never a crash.
  const std::string gif = gifOf(6, 6, {GifFrame{0, 0, 6, 6, true, index}});
  for (size_t n = 0; n + 1 < gif.size(); ++n) {
    Image out;
    const PictureError r = decodePicture(reinterpret_cast<const uint8_t*>(gif.data()), n, 64, out);
    EXPECT_NE(r, PictureError::None) << n << " bytes";
    EXPECT_TRUE(out.pix.empty());
  }
}

TEST(PictureFits, EveryDeclaredSizeOfAvatarSizedPictures) {
  // columns: what, bytes, fits 4096
  const std::tuple<const char*, std::string, bool> cases[] = {
      {"PNG", pngOf(256, 256), true},
      {"PNG declaring 65535 x 65535", pngDeclaring(65535, 65535), false},
      {"JPEG", jpegOf(128, 64), true},
      {"GIF", gifOf(16, 16, {GifFrame{0, 0, 16, 16}, GifFrame{2, 2, 4, 4}}), true},
      {"GIF with a later frame of 20000 x 2", gifOf(16, 16, {GifFrame{0, 0, 16, 16}, GifFrame{0, 0, 20000, 2}}), false},
      {"no picture at all", "\x89PNG but nothing more", true},
  };
  for (const auto& [what, bytes, fits] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(pictureFits(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 4096), fits);
  }
}

TEST(DecodeBudget, ConcurrentHoldsStayWithinTheBudget) {
  // Eight threads each take 40 % of the budget again and again: never more
  // than two fit at once. One hold larger than the whole budget runs alone.
  const size_t piece = DecodeBudget::kBytes / 10 * 4;
  std::atomic<int> running{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        DecodeBudget::Hold hold;
        hold.reserve(t == 0 && i == 100 ? DecodeBudget::kBytes * 2 : piece);
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        EXPECT_LE(DecodeBudget::inUse(), std::max(DecodeBudget::kBytes, hold.bytes()));
        if (hold.bytes() > DecodeBudget::kBytes) {
          EXPECT_EQ(DecodeBudget::inUse(), hold.bytes());
        }
        std::this_thread::yield();
        --running;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(DecodeBudget::inUse(), 0u);
}

}  // namespace
}  // namespace vesk
