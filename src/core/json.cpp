/*
 * Writes and reads JSON text and makes arbitrary bytes storable in it. Both encoders dump through
 * nlohmann and pass the result to escapeHTMLInJSON. The UTF-8 functions share utf8SequenceAt,
 * which measures one sequence at a time; toValidUTF8 loses broken bytes, while encodeStateText and
 * decodeStateText form a pair that keeps them.
 */
#include "core/json.h"

#include <sstream>

namespace vesk {

// Works byte by byte: inside multi-byte sequences every byte is 0x80 or above, so none is mistaken
// for one of the three characters.
std::string escapeHTMLInJSON(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

std::string encodeJSON(const Json& v, int indent) {
  // The replace handler turns invalid UTF-8 into U+FFFD, where the library's default would throw.
  return escapeHTMLInJSON(v.dump(indent, ' ', false, Json::error_handler_t::replace));
}

std::string encodeJSON(const OJson& v, int indent) {
  return escapeHTMLInJSON(v.dump(indent, ' ', false, OJson::error_handler_t::replace));
}

namespace {

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when the byte at p
// does not start one.
size_t utf8SequenceAt(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 1;
  else if (c == 0xE0) n = 2, lo = 0xA0;
  else if (c == 0xED) n = 2, hi = 0x9F;  // no surrogates
  else if (c >= 0xE1 && c <= 0xEF) n = 2;
  else if (c == 0xF0) n = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 3;
  else if (c == 0xF4) n = 3, hi = 0x8F;  // nothing above U+10FFFF
  else return 0;
  // n counts continuation bytes here, so a sequence cut off by the end is refused before its
  // missing bytes are read: E2 82 needs n = 2 but has only 2 bytes left in total.
  if (size_t(end - p) <= n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t k = 2; k <= n; ++k)
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  return n + 1;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool validUTF8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const size_t n = utf8SequenceAt(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string toValidUTF8(std::string_view text) {
  if (validUTF8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const size_t n = utf8SequenceAt(p, end);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Only one byte is skipped, so a valid sequence right after a broken lead byte survives.
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), n);
    p += n;
  }
  return out;
}

std::string encodeStateText(std::string_view text) {
  // Valid text beginning with '%' is escaped too, or decoding would take it for escaped text.
  if (validUTF8(text) && !text.starts_with('%')) return std::string(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "%";
  out.reserve(text.size() + 8);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // A '%' is escaped like a broken byte: the letter a followed by byte FF becomes %a%FF.
    const size_t n = *p == '%' ? 0 : utf8SequenceAt(p, end);
    if (n == 0) {
      out += '%';
      out += kHex[*p >> 4];
      out += kHex[*p & 15];
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), n);
    p += n;
  }
  return out;
}

std::string decodeStateText(std::string_view text) {
  if (!text.starts_with('%')) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int hi = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int lo = hi >= 0 ? hexValue(text[i + 2]) : -1;
    // One bad escape returns the whole input, not the part decoded so far.
    if (lo < 0) return std::string(text);
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool decodeFirstJSON(const std::string& text, Json& out) {
  try {
    std::istringstream in(text);
    in >> out;
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

bool stringMember(const Json& j, const char* name, std::string& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace vesk
