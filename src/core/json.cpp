#include "core/json.h"

#include <sstream>

namespace vesk {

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
  return escapeHTMLInJSON(v.dump(indent, ' ', false, Json::error_handler_t::replace));
}

std::string encodeJSON(const OJson& v, int indent) {
  return escapeHTMLInJSON(v.dump(indent, ' ', false, OJson::error_handler_t::replace));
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

}  // namespace vesk
