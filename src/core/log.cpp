/*
 * Writes time-stamped lines to one shared descriptor. openLog swaps it under the same mutex that
 * logLine holds while writing, so lines from several threads do not mix.
 */
#include "core/log.h"


#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/platform.h"

namespace vesk {
namespace {
std::mutex logMu;
int logFd = 2;  // standard error until a log file is opened
}  // namespace

bool openLog(const std::string& path) {
  int fd = platform::openFile(path, platform::OpenAs::Append, 0644);
  if (fd < 0) return false;
  std::lock_guard lock(logMu);
  logFd = fd;
  return true;
}

std::string logPrefix(long long unixSeconds) {
  std::time_t t = std::time_t(unixSeconds);
  std::tm tm{};
  platform::localTime(t, tm);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void logLine(const std::string& text) {
  std::string line = logPrefix(std::time(nullptr)) + text;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(logMu);
  size_t off = 0;
  // A write may take only part of the line, so the loop continues at off; a result of 0 or less
  // drops the rest.
  while (off < line.size()) {
    std::ptrdiff_t n = platform::writeSome(logFd, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += size_t(n);
  }
}

}  // namespace vesk
