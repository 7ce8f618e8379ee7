#pragma once
// JSON text as the program writes it everywhere: object keys of maps sorted
// (nlohmann::json) or in declared order (nlohmann::ordered_json), and the
// characters <, > and & inside strings written as \u003c, \u003e, \u0026 so a
// reply can never be read as markup.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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

// Reads the string member `name` of the object j into out. An absent or null
// member leaves out as it was; false when the member has another type.
bool stringMember(const Json& j, const char* name, std::string& out);

// Whether text is strict UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool validUTF8(std::string_view text);

// text made valid UTF-8: each byte that does not begin a valid sequence (as
// validUTF8 judges it) becomes U+FFFD. Valid text comes back unchanged. Every
// text from outside (a query value, a file name) passes this before it is
// kept in a record that is saved as JSON, so a save can never fail on it and
// what the program shows is what the file holds.
std::string toValidUTF8(std::string_view text);

// Keys and folder paths inside the state files (library.json, work.json).
// JSON text is UTF-8, but a folder name is any sequence of bytes; written
// as it is, a broken byte would turn into U+FFFD and the key would never
// match its item again. encodeStateText leaves a text unchanged when it is
// valid UTF-8 and does not begin with '%' (item keys begin with hex digits,
// paths with '/', a drive or "@data/", so files written earlier keep their
// meaning). Any other text becomes '%' followed by the text in which '%' and
// every byte outside a valid UTF-8 sequence are written as %XX (two
// upper-case hex digits). decodeStateText reverses that; a text that does not
// begin with '%', or is not a well-formed escaped text, is returned as it is
// (so old files holding U+FFFD still load).
std::string encodeStateText(std::string_view text);
std::string decodeStateText(std::string_view text);

}  // namespace vesk
