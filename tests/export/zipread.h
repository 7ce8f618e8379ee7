#pragma once
// Reading an export zip back in tests, independently of the writer: the
// central directory by hand (names, order, compression method as stored) and
// the contents through libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace vesk::testing {

struct zipEntry {
  std::string name;
  int method = -1;
  std::string data;
};

inline uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline uint16_t le16(const std::string& b, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// The entries of the zip at path, in stored order.
inline std::vector<zipEntry> readZip(const std::filesystem::path& path) {
  std::vector<zipEntry> out;
  const std::string b = readAll(path);
  // End of central directory record: 22 bytes at the end (no comment).
  constexpr uint32_t kEndSig = 0x06054b50, kCentralSig = 0x02014b50;
  if (b.size() < 22 || le32(b, b.size() - 22) != kEndSig) {
    ADD_FAILURE() << "no end record";
    return out;
  }
  const size_t count = le16(b, b.size() - 22 + 10);
  size_t at = le32(b, b.size() - 22 + 16);
  for (size_t i = 0; i < count; ++i) {
    if (at + 46 > b.size() || le32(b, at) != kCentralSig) {
      ADD_FAILURE() << "bad central header " << i;
      return out;
    }
    zipEntry e;
    e.method = le16(b, at + 10);
    const size_t nameLen = le16(b, at + 28), extraLen = le16(b, at + 30), commentLen = le16(b, at + 32);
    e.name = b.substr(at + 46, nameLen);
    out.push_back(e);
    at += 46 + nameLen + extraLen + commentLen;
  }

  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // The bytes read above: one reading of the file on every platform.
  EXPECT_EQ(archive_read_open_memory(a, b.data(), b.size()), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  size_t i = 0;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string data;
    char buf[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
    EXPECT_EQ(n, 0) << archive_error_string(a);
    if (i < out.size()) {
      EXPECT_EQ(archive_entry_pathname(entry), out[i].name);
      out[i].data = std::move(data);
    }
    ++i;
  }
  EXPECT_EQ(i, out.size());
  archive_read_free(a);
  return out;
}

}  // namespace vesk::testing
