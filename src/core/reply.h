#pragma once
// The two reply functions that fix the form of every JSON reply and error, and
// the bounded reading of JSON request bodies.
#include <httplib.h>

#include <string>

#include "core/json.h"

namespace vesk {

// Body limits per kind of endpoint: small forms, ID lists.
constexpr size_t kLimitForm = 64 << 10;
constexpr size_t kLimitIDs = 4 << 20;

// Status 200, Content-Type "application/json; charset=utf-8", Cache-Control
// "no-store", the value as JSON (maps with sorted keys, <>& escaped) and a line feed.
void writeJSON(httplib::Response& res, const Json& v);
void writeJSON(httplib::Response& res, const OJson& v);

// The error reply: the status, Content-Type JSON (no cache header) and
// {"error": msg} followed by a line feed.
void httpErr(httplib::Response& res, int status, const std::string& msg);

// Decodes the first JSON value of the body cut at limit bytes (unknown members
// and anything after the value are ignored). When nothing decodes it replies
// 400 "Ungültige Anfrage" and returns false.
bool readJSON(const httplib::Request& req, httplib::Response& res, size_t limit, Json& out);

}  // namespace vesk
