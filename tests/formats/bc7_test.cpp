#include "formats/bc7.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

namespace vesk {
namespace {

using RGBA = std::array<int, 4>;

// Writes fields into a 128-bit block least-significant bit first, as BC7 reads them.
struct BlockWriter {
  std::array<uint8_t, 16> bytes{};
  int pos = 0;
  BlockWriter& put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++pos) {
      if (pos >= 128) {
        ADD_FAILURE() << "block overflows 128 bits";
        return *this;
      }
      if ((value >> i) & 1) bytes[pos / 8] |= uint8_t(1u << (pos % 8));
    }
    return *this;
  }
  BlockWriter& mode(int m) { return put(1u << m, m + 1); }
  BlockWriter& repeat(uint32_t value, int bits, int times) {
    for (int i = 0; i < times; ++i) put(value, bits);
    return *this;
  }
};

// Column of the golden table: the expected colour of some pixels of a block.
struct Pixel {
  int k;
  RGBA rgba;
};

// A hand-made block and expectations computed by hand from the format's rules.
struct Case {
  const char* name;
  std::function<std::array<uint8_t, 16>()> build;
  std::vector<Pixel> expect;  // pixels not listed are not checked
};

std::vector<Pixel> allPixels(RGBA c) {
  std::vector<Pixel> out;
  for (int k = 0; k < 16; ++k) out.push_back({k, c});
  return out;
}

TEST(BC7Block, HandMadeBlocks) {
  // Blocks must fit in 128 bits; the writer reports an overflow.
  const std::vector<Case> cases = {
      {"no mode bit: transparent black", [] { return BlockWriter().bytes; }, allPixels({0, 0, 0, 0})},

      {"mode 6, every endpoint and p-bit set: white whatever the indices",
       [] {
         BlockWriter w;
         w.mode(6).repeat(0x7F, 7, 8).repeat(1, 1, 2);  // R, G, B, A of both endpoints, 2 p-bits
         w.put(0x5, 3).repeat(0xA, 4, 15);              // anchor index 3 bits, then 15 × 4 bits
         return w.bytes;
       },
       allPixels({255, 255, 255, 255})},

      {"mode 6 ramp: pixel k uses 4-bit index k (weights 0, 4, 9, ..., 64)",
       [] {
         BlockWriter w;
         w.mode(6);
         for (int ch = 0; ch < 4; ++ch) w.put(0, 7).put(0x7F, 7);  // e0 = 0, e1 = 127 per channel
         w.put(0, 1).put(1, 1);                                    // p-bits: e0 -> 0, e1 -> 255
         w.put(0, 3);                                              // pixel 0 is the anchor
         for (int k = 1; k < 16; ++k) w.put(uint32_t(k), 4);
         return w.bytes;
       },
       // (255 * weight + 32) >> 6 for weights 0, 4, 9, 34, 60, 64
       {{0, {0, 0, 0, 0}}, {1, {16, 16, 16, 16}}, {2, {36, 36, 36, 36}}, {8, {135, 135, 135, 135}},
        {14, {239, 239, 239, 239}}, {15, {255, 255, 255, 255}}}},

      {"mode 4 rotation 1 swaps red and alpha after interpolation",
       [] {
         BlockWriter w;
         w.mode(4).put(1, 2).put(0, 1);           // rotation 1, index selection 0
         w.put(0, 5).put(31, 5);                  // red e0, e1
         w.put(0, 5).put(0, 5).put(0, 5).put(0, 5);  // green, blue
         w.put(0, 6).put(63, 6);                  // alpha e0, e1
         // primary 2-bit indices (colour): pixel 0 anchor (1 bit)
         w.put(0, 1).put(3, 2).put(3, 2).put(0, 2).repeat(0, 2, 12);
         // secondary 3-bit indices (alpha): pixel 0 anchor (2 bits)
         w.put(0, 2).put(0, 3).put(7, 3).put(7, 3).repeat(0, 3, 12);
         return w.bytes;
       },
       {{0, {0, 0, 0, 0}}, {1, {0, 0, 0, 255}}, {2, {255, 0, 0, 255}}, {3, {255, 0, 0, 0}}}},

      {"mode 4 index selection: colour takes the 3-bit set, alpha the 2-bit set",
       [] {
         BlockWriter w;
         w.mode(4).put(0, 2).put(1, 1);  // rotation 0, index selection 1
         w.put(0, 5).put(31, 5).put(0, 5).put(0, 5).put(0, 5).put(0, 5);
         w.put(0, 6).put(63, 6);
         w.put(0, 1).put(1, 2).repeat(0, 2, 14);  // 2-bit set: pixel 1 index 1 (weight 21)
         w.put(0, 2).put(2, 3).repeat(0, 3, 14);  // 3-bit set: pixel 1 index 2 (weight 18)
         return w.bytes;
       },
       // colour (255 * 18 + 32) >> 6 = 72, alpha (255 * 21 + 32) >> 6 = 84
       {{0, {0, 0, 0, 0}}, {1, {72, 0, 0, 84}}}},

      {"mode 5 8-bit alpha endpoints without p-bits, rotation 3 swaps blue and alpha",
       [] {
         BlockWriter w;
         w.mode(5).put(3, 2);                                // rotation 3
         w.put(10, 7).put(10, 7).put(20, 7).put(20, 7).put(127, 7).put(127, 7);
         w.put(77, 8).put(77, 8);                            // alpha endpoints
         w.put(0, 1).repeat(0, 2, 15).put(0, 1).repeat(0, 2, 15);  // both index sets
         return w.bytes;
       },
       // 7-bit 10 -> 20 | 0 = 20; 20 -> 40 | 0 = 40; 127 -> 255; then B and A swap
       allPixels({20, 40, 77, 255})},

      {"mode 1 partition 0: shared p-bit per subset, subset 1 in columns 2 and 3",
       [] {
         BlockWriter w;
         w.mode(1).put(0, 6);                         // partition 0
         w.put(63, 6).put(63, 6).put(0, 6).put(0, 6);  // red: subset 0 full, subset 1 none
         w.put(0, 6).put(0, 6).put(63, 6).put(63, 6);  // green: subset 1 full
         w.repeat(0, 6, 4);                           // blue
         w.put(0, 1).put(1, 1);                       // shared p-bits: subset 0 -> 0, subset 1 -> 1
         w.put(0, 2).repeat(0, 3, 14).put(0, 2);      // indices, anchor pixels 0 and 15 are 2 bits
         return w.bytes;
       },
       // The p-bit extends every channel: 63 with p-bit 0 = 126 (7 bits) -> 252 | 1 = 253;
       // 63 with p-bit 1 = 127 -> 255; 0 with p-bit 1 = 1 -> 2.
       {{0, {253, 0, 0, 255}}, {1, {253, 0, 0, 255}}, {2, {2, 255, 2, 255}}, {7, {2, 255, 2, 255}},
        {12, {253, 0, 0, 255}}, {15, {2, 255, 2, 255}}}},

      {"mode 0 partition 0: three subsets, anchors 3 and 15 have short indices",
       [] {
         BlockWriter w;
         w.mode(0).put(0, 4);                                            // partition 0
         w.put(15, 4).put(0, 4).put(0, 4).put(0, 4).put(0, 4).put(0, 4);  // red: subset 0 e0
         w.put(0, 4).put(0, 4).put(15, 4).put(0, 4).put(0, 4).put(0, 4);  // green: subset 1 e0
         w.put(0, 4).put(0, 4).put(0, 4).put(0, 4).put(15, 4).put(0, 4);  // blue: subset 2 e0
         w.put(1, 1).put(0, 1).put(1, 1).put(0, 1).put(1, 1).put(0, 1);  // p-bits per endpoint
         // 3-bit indices; pixels 0, 3 and 15 are anchors with 2 bits.
         for (int k = 0; k < 16; ++k) {
           const bool anchor = k == 0 || k == 3 || k == 15;
           const uint32_t idx = k == 14 ? 7 : k == 15 ? 3 : 0;
           w.put(idx, anchor ? 2 : 3);
         }
         return w.bytes;
       },
       // partition 0 rows: 0 0 1 1 / 0 0 1 1 / 0 2 2 1 / 2 2 2 2. With p-bit 1 the e0
       // channels become 31 -> 255 and 1 -> 8; the e1 endpoints (p-bit 0) are black.
       {{0, {255, 8, 8, 255}}, {2, {8, 255, 8, 255}}, {3, {8, 255, 8, 255}}, {8, {255, 8, 8, 255}},
        {9, {8, 8, 255, 255}}, {11, {8, 255, 8, 255}}, {13, {8, 8, 255, 255}},
        // pixel 14: index 7 -> e1 = black; pixel 15: index 3, weight 27:
        // (8 * 37 + 32) >> 6 = 5 and (255 * 37 + 32) >> 6 = 147
        {14, {0, 0, 0, 255}}, {15, {5, 5, 147, 255}}}},

      {"mode 2 partition 8: three subsets without p-bits, anchors 8 and 15",
       [] {
         BlockWriter w;
         w.mode(2).put(8, 6);  // partition 8: rows 0-1 subset 0, row 2 subset 1, row 3 subset 2
         w.put(31, 5).repeat(0, 5, 5);                     // red: subset 0 e0
         w.put(0, 5).put(0, 5).put(31, 5).repeat(0, 5, 3);  // green: subset 1 e0
         w.repeat(0, 5, 4).put(31, 5).put(0, 5);            // blue: subset 2 e0
         for (int k = 0; k < 16; ++k) {
           const bool anchor = k == 0 || k == 8 || k == 15;
           const uint32_t idx = k == 8 ? 1 : k == 9 ? 3 : k == 12 ? 2 : k == 15 ? 1 : 0;
           w.put(idx, anchor ? 1 : 2);
         }
         return w.bytes;
       },
       // weights 21 and 43: (255 * 43 + 32) >> 6 = 171, (255 * 21 + 32) >> 6 = 84
       {{0, {255, 0, 0, 255}}, {7, {255, 0, 0, 255}}, {8, {0, 171, 0, 255}}, {9, {0, 0, 0, 255}},
        {10, {0, 255, 0, 255}}, {12, {0, 0, 84, 255}}, {15, {0, 0, 171, 255}}}},

      {"mode 3 partition 13: 7-bit colour with a p-bit per endpoint",
       [] {
         BlockWriter w;
         w.mode(3).put(13, 6);  // partition 13: rows 0-1 subset 0, rows 2-3 subset 1
         w.put(127, 7).repeat(0, 7, 3);                    // red
         w.put(0, 7).put(0, 7).put(64, 7).put(0, 7);       // green
         w.repeat(0, 7, 4);                                // blue
         w.put(1, 1).put(0, 1).put(0, 1).put(1, 1);        // p-bits per endpoint
         for (int k = 0; k < 16; ++k) {
           const uint32_t idx = k == 1 ? 3 : k == 2 ? 1 : k == 15 ? 1 : 0;
           w.put(idx, k == 0 || k == 15 ? 1 : 2);
         }
         return w.bytes;
       },
       // 8-bit endpoints: (255, 1, 1), (0, 0, 0) | (0, 128, 0), (1, 1, 1).
       // Pixel 2 weight 21: (255 * 43 + 32) >> 6 = 171, (1 * 43 + 32) >> 6 = 1;
       // pixel 15 weight 21: (128 * 43 + 1 * 21 + 32) >> 6 = 86.
       {{0, {255, 1, 1, 255}}, {1, {0, 0, 0, 255}}, {2, {171, 1, 1, 255}}, {8, {0, 128, 0, 255}},
        {15, {0, 86, 0, 255}}}},

      {"mode 7: 5-bit colour and alpha with p-bits",
       [] {
         BlockWriter w;
         w.mode(7).put(13, 6);  // partition 13: rows 0-1 subset 0, rows 2-3 subset 1
         w.repeat(31, 5, 4);    // red all endpoints
         w.repeat(0, 5, 4);     // green
         w.put(0, 5).put(0, 5).put(16, 5).put(16, 5);  // blue: subset 1 only
         w.put(8, 5).put(8, 5).put(31, 5).put(31, 5);  // alpha
         w.repeat(0, 1, 4);     // p-bits 0
         w.put(0, 1).repeat(0, 2, 14).put(0, 1);  // indices, anchors 0 and 15 one bit shorter
         return w.bytes;
       },
       // 31 << 1 = 62 (6 bits) -> 248 | 3 = 251; 8 -> 16 -> 64 | 1 = 65; 16 -> 32 -> 128 | 2 = 130
       {{0, {251, 0, 0, 65}}, {7, {251, 0, 0, 65}}, {8, {251, 0, 130, 251}}, {15, {251, 0, 130, 251}}}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto block = c.build();
    uint8_t out[64];
    bc7Block(block.data(), out);
    for (const Pixel& p : c.expect) {
      const RGBA got{out[4 * p.k], out[4 * p.k + 1], out[4 * p.k + 2], out[4 * p.k + 3]};
      EXPECT_EQ(got, p.rgba) << "pixel " << p.k;
    }
  }
}

}  // namespace
}  // namespace vesk
