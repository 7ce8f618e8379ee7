#pragma once
// The command line of VESK-Studio. Options take one or two leading dashes and a
// value either after "=" or as the next argument; flags take no value (an
// explicit "=true"/"=false" is accepted).
#include <string>
#include <vector>

namespace vesk {

struct Options {
  std::string selftest;
  std::string out;
  int port = 48217;
  bool noBrowser = false;
  bool keepAlive = false;
  std::string data;
  std::string root;
  bool restart = false;
  bool uninstall = false;
  std::string genkey;
  std::string release;
  std::string version;
  std::string url;
  std::string key = "release.key";
  std::string notes;
  std::string latest = "latest.json";
};

enum class ParseOutcome { Ok, Help, Error };

// Parses every argument after the program name into opts. On Error, err holds
// the German reason; callers print it with usageText() and exit with status 2.
// Help (-h, -help) means: print usageText() and exit 0.
ParseOutcome parseOptions(const std::vector<std::string>& args, Options& opts, std::string& err);

// The usage text with every option and its German help text.
std::string usageText(const std::string& program);

}  // namespace vesk
