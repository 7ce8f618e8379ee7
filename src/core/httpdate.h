#pragma once
// HTTP dates and the modification-time condition of file replies
// (Last-Modified, If-Modified-Since).
#include <httplib.h>

#include <ctime>
#include <string>

namespace vesk {

// "Sun, 06 Nov 1994 08:49:37 GMT" for a Unix time.
std::string httpDate(std::time_t t);

// Reads an HTTP date in the form httpDate writes; false when it is not one.
bool parseHTTPDate(const std::string& text, std::time_t& out);

// The modification time of the file at path (UTF-8) in whole seconds since
// the Unix epoch, rounded down (the precision of HTTP dates); false when it
// cannot be read.
bool fileModified(const std::string& path, std::time_t& out);

// Sets Last-Modified to mtime. When the request carries If-Modified-Since (and
// no If-None-Match, which would take precedence) naming mtime or later, the
// reply becomes 304 without a body and this returns true: the caller sends
// nothing more.
bool answerNotModified(const httplib::Request& req, httplib::Response& res, std::time_t mtime);

}  // namespace vesk
