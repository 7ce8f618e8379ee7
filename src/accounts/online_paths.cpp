/*
 * Translates between remote paths of the online database and local names, in both directions. The
 * functions keep no state and check text only, answering rejected input with an empty optional or
 * false. Paths coming in are stripped of their known prefix first, so a value with or without it
 * passes the same checks.
 */
#include "accounts/online_paths.h"

#include <algorithm>

#include "core/text.h"
#include "intake/importer.h"
#include "library/library.h"
#include "library/names.h"

namespace vesk {
namespace {


}  // namespace

std::optional<std::string> onlineClothingPath(const std::string& onlineDir, const std::string& remotePath) {
  std::string rest = remotePath.rfind("clothing/", 0) == 0 ? remotePath.substr(9) : remotePath;
  if (rest.empty() || rest[0] == '/') return std::nullopt;
  // The byte is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and fail the
  // control character test.
  for (unsigned char c : rest)
    if (c == '\\' || c == ':' || c < 0x20 || c == 0x7f) return std::nullopt;
  size_t start = 0;
  while (true) {
    size_t end = rest.find('/', start);
    std::string seg = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A doubled or trailing slash shows up here as an empty segment: "a//b" and "a/" are both
    // refused.
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
#ifdef _WIN32
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return onlineDir + "\\" + rest;
#else
  return onlineDir + "/" + rest;
#endif
}

std::optional<std::string> onlineLogoID(const std::string& remotePath) {
  std::string id = remotePath.rfind("logos/", 0) == 0 ? remotePath.substr(6) : remotePath;
  // The suffix goes before the length check, so "logos/abc123.png" is measured as the six digits
  // "abc123".
  if (id.size() >= 4 && id.compare(id.size() - 4, 4, ".png") == 0) id.resize(id.size() - 4);
  if (id.size() < 6 || id.size() > 32) return std::nullopt;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return id;
}

bool validSHA256(const std::string& t) {
  return t.size() == 64 &&
         std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> onlinePath(const Item& item, const std::string& fileName) {
  auto parsed = parseClothingName(fileName);
  if (!parsed) return std::nullopt;
  std::string name = lowerASCII(fileName);
  std::string pack = sanitizeDlc(item.pack);
  if (pack.empty()) pack = "import";
  if (parsed->prefix.empty()) name = clothDestName(item.gender, pack, name);
  return "clothing/" + pack + "/" + name;
}

}  // namespace vesk
