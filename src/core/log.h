#pragma once
// The program log: one file, vesk.log in the data folder, appended. Each line
// starts with the local date and time ("2026/12/15 04:28:32 ").
#include <string>

namespace vesk {

// Opens path for appending (created 0644 when missing). On failure the log
// goes to standard error and false is returned.
bool openLog(const std::string& path);

// Writes one line with the time prefix. Safe to call from any thread.
void logLine(const std::string& text);

// The time prefix for a given moment (seconds since the epoch, local time).
std::string logPrefix(long long unixSeconds);

}  // namespace vesk
