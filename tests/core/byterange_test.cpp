// Range headers: which bytes of a reply a header asks for.
#include "core/byterange.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ByteRange, SingleRangesClippedRefusedOrIgnored) {
  constexpr uint64_t kSize = 1000;
  constexpr auto W = byteRange::whole, P = byteRange::part, U = byteRange::unsatisfiable;
  struct Case {
    const char* header;
    byteRange::Kind kind;
    uint64_t first, length;
    const char* contentRange;  // for part and unsatisfiable
  };
  // Columns: header, answer, first byte, length, Content-Range.
  const Case cases[] = {
      {"bytes=0-3", P, 0, 4, "bytes 0-3/1000"},
      {"bytes=999-999", P, 999, 1, "bytes 999-999/1000"},
      {"bytes=10-", P, 10, 990, "bytes 10-999/1000"},
      {"bytes=990-5000", P, 990, 10, "bytes 990-999/1000"},          // end past the file: clipped
      {"bytes=0-18446744073709551615", P, 0, 1000, "bytes 0-999/1000"},
      {"bytes=-10", P, 990, 10, "bytes 990-999/1000"},                // suffix
      {"bytes=-5000", P, 0, 1000, "bytes 0-999/1000"},                // suffix longer than the file
      {"BYTES = 1-2 ", W, 0, 0, ""},                                  // no "bytes=" unit
      {"Bytes=1-2", P, 1, 2, "bytes 1-2/1000"},
      {"bytes=1000-", U, 0, 0, "bytes */1000"},                       // start at the end
      {"bytes=5000-6000", U, 0, 0, "bytes */1000"},
      {"bytes=-0", U, 0, 0, "bytes */1000"},
      {"bytes=5-1", W, 0, 0, ""},                                     // invalid: ignored
      {"bytes=abc", W, 0, 0, ""},
      {"bytes=1-2x", W, 0, 0, ""},
      {"bytes=+1-2", W, 0, 0, ""},
      {"bytes=-", W, 0, 0, ""},
      {"bytes=99999999999999999999-", W, 0, 0, ""},                   // overflow
      {"items=0-1", W, 0, 0, ""},
      {"bytes=0-1,5-6", W, 0, 0, ""},                                 // several: the whole file
      {"", W, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const byteRange r = pickByteRange(c.header, kSize);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == P) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.length, c.length);
      EXPECT_LE(r.first + r.length, kSize);
    }
    if (c.kind != W) {
      EXPECT_EQ(contentRange(r, kSize), c.contentRange);
    }
  }
  // An empty file has no satisfiable range at all.
  EXPECT_EQ(pickByteRange("bytes=0-", 0).kind, U);
  EXPECT_EQ(pickByteRange("bytes=-1", 0).kind, U);
}

}  // namespace
}  // namespace vesk
