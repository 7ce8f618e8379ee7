#pragma once
// The parser self-test: runs the drawable and texture parsers over every .ydd and
// .ytd file of one folder, prints a report line per drawable and texture, and
// writes one PNG preview per texture dictionary into an output folder.
#include <ostream>
#include <string>

namespace vesk {

// Reports to standard output; creates `out` with parents. Every failure is its
// own report line; the run always completes and returns exit status 0.
int runSelfTest(const std::string& dir, const std::string& out);

// Same, reporting to `os`.
int runSelfTest(const std::string& dir, const std::string& out, std::ostream& os);

// The file's report label: the base name after the last "clothingpack", or the
// whole base name when it does not contain that word.
std::string selfTestLabel(const std::string& baseName);

// Text in double quotes with quotes, backslashes, control and non-printable
// characters escaped (\n, \t, \x00, \u0085 ...); valid printable UTF-8 is kept.
std::string quoteText(const std::string& s);

// Pads `s` with spaces on the right to `width` characters (UTF-8 code points).
std::string padRight(const std::string& s, size_t width);

}  // namespace vesk
