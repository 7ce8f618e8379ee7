#include "core/byterange.h"

#include <charconv>
#include <string_view>

namespace vesk {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number of digits only; false for empty text, signs or overflow.
bool number(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

byteRange pickByteRange(const std::string& header, uint64_t size) {
  byteRange whole;
  std::string_view h = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (h.size() < kUnit.size()) return whole;
  // The unit name is case-insensitive.
  for (size_t i = 0; i + 1 < kUnit.size(); ++i)
    if ((h[i] | 0x20) != kUnit[i]) return whole;
  if (h[kUnit.size() - 1] != '=') return whole;
  std::string_view spec = trim(h.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return whole;
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
  byteRange r;
  if (a.empty()) {
    // "-N": the last N bytes.
    uint64_t n = 0;
    if (!number(b, n)) return whole;
    if (n == 0 || size == 0) return {byteRange::unsatisfiable, 0, 0};
    if (n > size) n = size;
    return {byteRange::part, size - n, n};
  }
  uint64_t first = 0, last = 0;
  if (!number(a, first)) return whole;
  if (b.empty()) {
    last = UINT64_MAX;
  } else {
    if (!number(b, last)) return whole;
    if (last < first) return whole;  // not a valid range: ignored
  }
  if (first >= size) return {byteRange::unsatisfiable, 0, 0};
  if (last >= size) last = size - 1;
  r.kind = byteRange::part;
  r.first = first;
  r.length = last - first + 1;
  return r;
}

std::string contentRange(const byteRange& r, uint64_t size) {
  if (r.kind != byteRange::part) return "bytes */" + std::to_string(size);
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.first + r.length - 1) + "/" +
         std::to_string(size);
}

}  // namespace vesk
