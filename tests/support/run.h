#pragma once
// Running a program with a chosen environment, standard input and output file,
// for black-box tests of the command line.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include "platform/fspath.h"
#include "support/process.h"

namespace vesk::testing {
using vesk::platform::pathText;
using vesk::platform::toPath;

// A child process; killed when the object dies unless it has ended.
struct Child {
  ProcessId pid = -1;

  // Starts exe with args. env entries replace or add variables ("" removes one).
  // Standard input reads stdinText; standard output and error go to outFile.
  Child(const std::string& exe, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
        const std::string& stdinText, const std::filesystem::path& outFile)
      : proc_(exe, args, env, writeInput(outFile, stdinText), outFile) {
    pid = proc_.id();
  }
  // Waits for the end; the exit status, or -1 when killed or still running after the limit.
  int wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    int st = proc_.wait(limit);
    if (st != -1) pid = -1;
    return st;
  }

 private:
  static std::filesystem::path writeInput(const std::filesystem::path& outFile, const std::string& text) {
    std::filesystem::path in = toPath(pathText(outFile) + ".in");
    std::ofstream(in, std::ios::binary) << text;
    return in;
  }
  Process proc_;
};

// Polls cond every 20 ms until it holds; false when it never did within the limit.
template <class F>
bool eventually(F cond, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

}  // namespace vesk::testing
