#pragma once
// Helpers for core tests: temporary folders and small file utilities.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include "platform/fspath.h"

namespace vesk::testing {
using vesk::platform::pathText;
using vesk::platform::toPath;

// A fresh folder under the temporary folder, removed when the object dies.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() / toPath("vesk-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string str() const { return pathText(path); }
};

inline std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeAll(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Every entry below dir by relative path (folders with a trailing '/'), each
// file with its size and a digest of its contents: what a test compares to see
// that a folder is exactly as it was, short enough to print when it is not.
inline std::map<std::string, std::string> folderDigest(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = pathText(e.path().lexically_relative(dir));
    if (e.is_directory()) {
      out[rel + "/"] = "";
      continue;
    }
    const std::string data = readAll(e.path());
    out[rel] = std::to_string(data.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(data));
  }
  return out;
}

// text as a JSON string literal, quotes included: for request bodies and
// files that carry a path (Windows paths have backslashes).
inline std::string jsonQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The permission bits of a file (0 when it cannot be read).
inline unsigned fileMode(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  return ec ? 0u : unsigned(st.permissions()) & 0777u;
}

}  // namespace vesk::testing

// Tests of what the program does at symbolic links skip on Windows:
// MinGW's std::filesystem has no symlink functions there, making a link
// needs rights a test cannot count on, and nothing of the program relies on
// links on Windows.
#ifdef _WIN32
#define VESK_SKIP_WITHOUT_SYMLINKS() \
  GTEST_SKIP() << "symbolische Links: unter Windows ohne Rechte nicht anzulegen, hier nicht geprüft"
#else
#define VESK_SKIP_WITHOUT_SYMLINKS() static_cast<void>(0)
#endif

// Checks the permission bits the program gave a file. Windows has no such bits
// (a file takes the access list of its folder, which in the user's profile
// admits only the user), so there the check is left out.
#ifdef _WIN32
#define EXPECT_FILE_MODE(path, mode) \
  do {                               \
    (void)sizeof(path);              \
    (void)sizeof(mode);              \
  } while (0)
#else
#define EXPECT_FILE_MODE(path, mode) \
  EXPECT_EQ(::vesk::testing::fileMode(path), unsigned(mode)) << ::vesk::platform::pathText(path)
#endif
