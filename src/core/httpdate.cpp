/*
 * Turns file times into HTTP dates and back for conditional replies: answerNotModified writes a
 * time such as fileModified yields through httpDate and compares it with the client's date, read
 * by parseHTTPDate.
 */
#include "core/httpdate.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace vesk {

namespace {
constexpr const char* kHTTPDate = "%a, %d %b %Y %H:%M:%S GMT";
}

std::string httpDate(std::time_t t) {
  std::tm g{};
  platform::utcTime(t, g);
  char buf[64];
  std::strftime(buf, sizeof buf, kHTTPDate, &g);
  return buf;
}

bool parseHTTPDate(const std::string& text, std::time_t& out) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  char month[4] = {};
  // The weekday is skipped and not counted, so a full match gives six fields.
  if (std::sscanf(text.c_str(), "%*[A-Za-z], %d %3s %d %d:%d:%d GMT", &tm.tm_mday, month, &tm.tm_year, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec) != 6)
    return false;
  tm.tm_mon = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(month, kMonths[i]) == 0) tm.tm_mon = i;
  if (tm.tm_mon < 0 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
    return false;
  tm.tm_year -= 1900;
  out = platform::timeFromUTC(tm);
  return out != std::time_t(-1);
}

bool fileModified(const std::string& path, std::time_t& out) {
  int64_t ns = 0;
  if (!platform::fileTime(path, ns)) return false;
  // Division truncates toward zero, so negative times are shifted first: -1 ns gives second -1,
  // not 0.
  out = std::time_t(ns >= 0 ? ns / 1000000000 : (ns - 999999999) / 1000000000);
  return true;
}

bool answerNotModified(const httplib::Request& req, httplib::Response& res, std::time_t mtime) {
  // Set before the conditions are checked, so a full reply carries the header too.
  res.set_header("Last-Modified", httpDate(mtime));
  if (!req.has_header("If-Modified-Since") || req.has_header("If-None-Match")) return false;
  std::time_t since = 0;
  if (!parseHTTPDate(req.get_header_value("If-Modified-Since"), since) || mtime > since) return false;
  res.status = 304;
  return true;
}

}  // namespace vesk
