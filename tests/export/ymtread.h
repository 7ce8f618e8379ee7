#pragma once
// Reading a written .ymt back in tests, independently of the writer: the
// container through the resource reader, then the data-block table that
// follows the 5264-byte fixed block, the root record, the component records
// and the drawable records they point at, and the component-info records.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/rage.h"

namespace vesk::testing {

struct ymtComponent {
  int id = -1;                   // component number, from the root's map
  int textureTotal = 0;          // the component record's one-byte total
  std::vector<int> drawTextures;  // texture count of each drawable
};

struct ymtSummary {
  std::string name;                          // the lower-cased DLC name
  std::vector<ymtComponent> components;      // in list order
  std::vector<std::pair<int, int>> infos;    // component-info records: component, local index
};

// Reads a .ymt; failures are reported to the running test.
inline ymtSummary readYMT(const std::string& file) {
  ymtSummary out;
  Resource r;
  std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  if (std::string err = parseResourceBytes(b, false, r); !err.empty()) {
    ADD_FAILURE() << err;
    return out;
  }
  const std::string err = safe([&] {
    constexpr uint64_t kBlockTable = kSysBase + 5264;
    std::array<uint64_t, 6> blockAt{};
    for (int k = 1; k <= 5; ++k) blockAt[size_t(k)] = r.u64(kBlockTable + uint64_t(k - 1) * 16 + 8);
    // A block reference: block number in the low 12 bits, offset above.
    auto ref = [&](uint64_t at) {
      const uint32_t v = r.u32(at);
      const uint32_t block = v & 0xFFF;
      if (block < 1 || block > 5) fail("Blockverweis %u", block);
      return blockAt[block] + (v >> 12);
    };
    const uint64_t root = blockAt[1];
    out.name = r.cstring(r.u64(kSysBase + 0x38));
    std::array<int, 12> idAt;
    idAt.fill(-1);
    for (int c = 0; c < 12; ++c)
      if (int pos = r.u8(root + 4 + uint64_t(c)); pos != 255 && pos < 12) idAt[size_t(pos)] = c;
    const uint16_t comps = r.u16(root + 16 + 8);
    const uint64_t compAt = ref(root + 16);
    for (uint16_t j = 0; j < comps; ++j) {
      const uint64_t rec = compAt + uint64_t(j) * 24;
      ymtComponent c;
      c.id = j < 12 ? idAt[j] : -1;
      c.textureTotal = r.u8(rec);
      const uint16_t draws = r.u16(rec + 8 + 8);
      const uint64_t drawAt = ref(rec + 8);
      for (uint16_t d = 0; d < draws; ++d) c.drawTextures.push_back(r.u16(drawAt + uint64_t(d) * 48 + 8 + 8));
      out.components.push_back(std::move(c));
    }
    const uint16_t infos = r.u16(root + 48 + 8);
    const uint64_t infoAt = ref(root + 48);
    for (uint16_t k = 0; k < infos; ++k)
      out.infos.push_back({r.u8(infoAt + uint64_t(k) * 48 + 44), r.u8(infoAt + uint64_t(k) * 48 + 45)});
  });
  EXPECT_EQ(err, "");
  return out;
}

}  // namespace vesk::testing
