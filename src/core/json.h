#pragma once
// JSON text as the program writes it everywhere: object keys of maps sorted
// (nlohmann::json) or in declared order (nlohmann::ordered_json), and the
// characters <, > and & inside strings written as \u003c, \u003e, \u0026 so a
// reply can never be read as markup.
#include <nlohmann/json.hpp>
#include <string>

namespace vesk {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Encodes v; indent < 0 gives the compact form, else pretty-printing with
// that many spaces per level. No line feed is added.
std::string encodeJSON(const Json& v, int indent = -1);
std::string encodeJSON(const OJson& v, int indent = -1);

// Rewrites <, > and & in already encoded JSON text as Unicode escapes. These
// characters can only occur inside strings, so the JSON stays equivalent.
std::string escapeHTMLInJSON(const std::string& text);

// Decodes the first JSON value of text; anything after it is ignored.
// Returns false when no value decodes.
bool decodeFirstJSON(const std::string& text, Json& out);

}  // namespace vesk
