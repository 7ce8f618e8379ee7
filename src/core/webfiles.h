#pragma once
// The web folder, compiled into the program by the build (see cmake/embed_web.cmake).
#include <string_view>
#include <vector>

namespace vesk {

struct WebFile {
  std::string_view name;   // path relative to the web folder, forward slashes
  std::string_view bytes;  // file content; lives for the whole process
};

// All embedded web files, sorted by name.
const std::vector<WebFile>& webFiles();

}  // namespace vesk
