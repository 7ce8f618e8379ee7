/*
 * Copies the input, then shifts bytes from 'A' to 'Z' by the fixed distance to 'a': 'C' (67)
 * becomes 'c' (99).
 */
#include "core/text.h"

namespace vesk {

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace vesk
