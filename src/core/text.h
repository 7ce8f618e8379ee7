#pragma once
// Small text helpers shared by every folder.
#include <string>
#include <string_view>

namespace vesk {

// s with the ASCII letters A-Z in lower case; every other byte (UTF-8 included)
// stays as it is, whatever the locale.
std::string lowerASCII(std::string_view s);

}  // namespace vesk
