#pragma once
// The one seam between the program's text and file-system paths. All text in
// the program is UTF-8; a path is built from it only by toPath and read back
// only by pathText. On Windows, std::filesystem::path(std::string) reads the
// bytes in the ANSI code page (so "Jörg" would become "JÃ¶rg"); going through
// char8_t makes both platforms read and write UTF-8.
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::platform {

// The path named by UTF-8 text.
inline std::filesystem::path toPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// The UTF-8 text of a path (with the platform's separators).
inline std::string pathText(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

}  // namespace vesk::platform
