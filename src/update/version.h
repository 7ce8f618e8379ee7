#pragma once
// The program's own version. The installer registers the same text, and the
// updater compares offered versions against it.
#include <string_view>

#define VESK_VERSION "1.3.0"

namespace vesk {

inline constexpr std::string_view kVersion = VESK_VERSION;

}  // namespace vesk
