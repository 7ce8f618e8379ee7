#include "formats/bc7.h"

#include <bit>
#include <cstring>
#include <utility>

namespace vesk {
namespace {

// Layout of one mode. Fields follow the mode bits in this order: partition,
// rotation, index selection, endpoints (all red values, then green, blue,
// alpha), p-bits, primary indices, secondary indices.
struct ModeInfo {
  uint8_t subsets;
  uint8_t partitionBits;
  uint8_t rotationBits;
  uint8_t indexSelBits;
  uint8_t colorBits;     // per colour channel of one endpoint, without p-bit
  uint8_t alphaBits;     // 0: the mode has no alpha, alpha is 255
  uint8_t endpointPBit;  // one p-bit per endpoint
  uint8_t sharedPBit;    // one p-bit per subset, shared by its two endpoints
  uint8_t indexBits;     // primary index set
  uint8_t indexBits2;    // secondary index set (modes 4 and 5), else 0
};

constexpr ModeInfo kModes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0},  // mode 0
    {2, 6, 0, 0, 6, 0, 0, 1, 3, 0},  // mode 1
    {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},  // mode 2
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0},  // mode 3
    {1, 0, 2, 1, 5, 6, 0, 0, 2, 3},  // mode 4
    {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},  // mode 5
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0},  // mode 6
    {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},  // mode 7
};

// Two-subset partitions: bit k set means pixel k belongs to subset 1.
constexpr uint16_t kPartition2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80,
    0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310,
    0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA,
    0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696, 0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC,
    0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720, 0xC936, 0x936C, 0x39C6,
    0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};

// Three-subset partitions: bits 2k and 2k + 1 hold the subset of pixel k.
constexpr uint32_t kPartition3[64] = {
    0xAA685050, 0x6A5A5040, 0x5A5A4200, 0x5450A0A8, 0xA5A50000, 0xA0A05050, 0x5555A0A0,
    0x5A5A5050, 0xAA550000, 0xAA555500, 0xAAAA5500, 0x90909090, 0x94949494, 0xA4A4A4A4,
    0xA9A59450, 0x2A0A4250, 0xA5945040, 0x0A425054, 0xA5A5A500, 0x55A0A0A0, 0xA8A85454,
    0x6A6A4040, 0xA4A45000, 0x1A1A0500, 0x0050A4A4, 0xAAA59090, 0x14696914, 0x69691400,
    0xA08585A0, 0xAA821414, 0x50A4A450, 0x6A5A0200, 0xA9A58000, 0x5090A0A8, 0xA8A09050,
    0x24242424, 0x00AA5500, 0x24924924, 0x24499224, 0x50A50A50, 0x500AA550, 0xAAAA4444,
    0x66660000, 0xA5A0A5A0, 0x50A050A0, 0x69286928, 0x44AAAA44, 0x66666600, 0xAA444444,
    0x54A854A8, 0x95809580, 0x96969600, 0xA85454A8, 0x80959580, 0xAA141414, 0x96960000,
    0xAAAA1414, 0xA05050A0, 0xA0A5A5A0, 0x96000000, 0x40804080, 0xA9A8A9A8, 0xAAAAAA44,
    0x2A4A5254,
};

// Anchor pixels (their index is stored with one bit less). Subset 0 always
// anchors at pixel 0.
constexpr uint8_t kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,
    15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,  2,  15, 15, 6,
    6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15,
};
constexpr uint8_t kAnchor3Second[64] = {
    3,  3,  15, 15, 8,  3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,
    3,  3,  8,  15, 3,  3,  6,  10, 5,  8,  8,  6,  8,  5,  15, 15,
    8,  15, 3,  5,  6,  10, 8,  15, 15, 3,  15, 5,  15, 15, 15, 15,
    3,  15, 5,  5,  5,  8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3,
};
constexpr uint8_t kAnchor3Third[64] = {
    15, 8,  8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,
    15, 8,  15, 3,  15, 8,  15, 8,  3,  15, 6,  10, 15, 15, 10, 8,
    15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15, 3,  6,  6,  8,
    15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

// Interpolation weights (out of 64) for 2-, 3- and 4-bit indices.
constexpr uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

const uint8_t* weightsFor(int bits) {
  return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4;
}

// Reads the 128-bit block least-significant bit first, starting at byte 0.
struct BitReader {
  uint64_t lo = 0;
  uint64_t hi = 0;
  int pos = 0;

  explicit BitReader(const uint8_t block[16]) {
    for (int i = 7; i >= 0; --i) {
      lo = (lo << 8) | block[i];
      hi = (hi << 8) | block[8 + i];
    }
  }
  // The next n bits (n ≤ 32) as a number; reading past bit 127 gives zeros.
  uint32_t take(int n) {
    uint64_t v;
    if (pos >= 128) {
      v = 0;
    } else if (pos >= 64) {
      v = hi >> (pos - 64);
    } else if (pos == 0) {
      v = lo;
    } else {
      v = (lo >> pos) | (hi << (64 - pos));
    }
    pos += n;
    return uint32_t(v & ((uint64_t(1) << n) - 1));
  }
};

// Widens an n-bit endpoint value (5 ≤ n ≤ 8) to 8 bits by repeating its top bits.
inline uint8_t expandBits(uint32_t v, int n) {
  return uint8_t((v << (8 - n)) | (v >> (2 * n - 8)));
}

inline uint8_t interpolate(int e0, int e1, int w) {
  return uint8_t((e0 * (64 - w) + e1 * w + 32) >> 6);
}

}  // namespace

void bc7Block(const uint8_t block[16], uint8_t out[64]) {
  if (block[0] == 0) {  // no mode bit: reserved, decodes to transparent black
    std::memset(out, 0, 64);
    return;
  }
  const int mode = std::countr_zero(unsigned(block[0]));
  const ModeInfo& m = kModes[mode];
  BitReader br(block);
  br.pos = mode + 1;

  const uint32_t partition = br.take(m.partitionBits);
  const uint32_t rotation = br.take(m.rotationBits);
  const uint32_t indexSel = br.take(m.indexSelBits);

  const int endpoints = m.subsets * 2;
  uint32_t ep[6][4];  // endpoint e, channel c (R, G, B, A)
  for (int c = 0; c < 3; ++c)
    for (int e = 0; e < endpoints; ++e) ep[e][c] = br.take(m.colorBits);
  for (int e = 0; e < endpoints; ++e) ep[e][3] = m.alphaBits ? br.take(m.alphaBits) : 0;

  int colorBits = m.colorBits;
  int alphaBits = m.alphaBits;
  if (m.endpointPBit || m.sharedPBit) {
    uint32_t pbits[6];
    if (m.endpointPBit) {
      for (int e = 0; e < endpoints; ++e) pbits[e] = br.take(1);
    } else {
      for (int s = 0; s < m.subsets; ++s) pbits[2 * s] = pbits[2 * s + 1] = br.take(1);
    }
    for (int e = 0; e < endpoints; ++e)
      for (int c = 0; c < 4; ++c) ep[e][c] = (ep[e][c] << 1) | pbits[e];
    ++colorBits;
    if (alphaBits) ++alphaBits;
  }

  uint8_t ex[6][4];  // endpoints widened to 8 bits
  for (int e = 0; e < endpoints; ++e) {
    for (int c = 0; c < 3; ++c) ex[e][c] = expandBits(ep[e][c], colorBits);
    ex[e][3] = alphaBits ? expandBits(ep[e][3], alphaBits) : 255;
  }

  // Subset of each pixel and the anchors whose index is one bit shorter.
  uint8_t subsetOf[16];
  uint32_t anchors = 1;  // bit k: pixel k is an anchor
  if (m.subsets == 1) {
    std::memset(subsetOf, 0, sizeof subsetOf);
  } else if (m.subsets == 2) {
    for (int k = 0; k < 16; ++k) subsetOf[k] = uint8_t((kPartition2[partition] >> k) & 1);
    anchors |= 1u << kAnchor2[partition];
  } else {
    for (int k = 0; k < 16; ++k) subsetOf[k] = uint8_t((kPartition3[partition] >> (2 * k)) & 3);
    anchors |= (1u << kAnchor3Second[partition]) | (1u << kAnchor3Third[partition]);
  }

  uint8_t primary[16];
  for (int k = 0; k < 16; ++k) primary[k] = uint8_t(br.take(m.indexBits - ((anchors >> k) & 1)));
  uint8_t secondary[16];
  if (m.indexBits2) {
    for (int k = 0; k < 16; ++k) secondary[k] = uint8_t(br.take(m.indexBits2 - (k == 0)));
  }

  // Modes 4 and 5 interpolate colour and alpha with separate index sets; the
  // index-selection bit of mode 4 swaps which set drives which.
  const uint8_t* colorIdx = primary;
  const uint8_t* alphaIdx = primary;
  int colorIdxBits = m.indexBits;
  int alphaIdxBits = m.indexBits;
  if (m.indexBits2) {
    alphaIdx = secondary;
    alphaIdxBits = m.indexBits2;
    if (indexSel) {
      std::swap(colorIdx, alphaIdx);
      std::swap(colorIdxBits, alphaIdxBits);
    }
  }
  const uint8_t* cw = weightsFor(colorIdxBits);
  const uint8_t* aw = weightsFor(alphaIdxBits);

  for (int k = 0; k < 16; ++k) {
    const uint8_t* e0 = ex[2 * subsetOf[k]];
    const uint8_t* e1 = ex[2 * subsetOf[k] + 1];
    uint8_t* px = out + 4 * k;
    const int w = cw[colorIdx[k]];
    px[0] = interpolate(e0[0], e1[0], w);
    px[1] = interpolate(e0[1], e1[1], w);
    px[2] = interpolate(e0[2], e1[2], w);
    px[3] = interpolate(e0[3], e1[3], aw[alphaIdx[k]]);
    if (rotation) std::swap(px[3], px[rotation - 1]);
  }
}

}  // namespace vesk
