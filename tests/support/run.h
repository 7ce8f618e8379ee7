#pragma once
// Running a program with a chosen environment, standard input and output file,
// for black-box tests of the command line.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include "platform/fspath.h"

extern char** environ;

namespace vesk::testing {
using vesk::platform::pathText;
using vesk::platform::toPath;

// A child process; killed when the object dies unless it has ended.
struct Child {
  pid_t pid = -1;

  // Starts exe with args. env entries replace or add variables ("" removes one).
  // Standard input reads stdinText; standard output and error go to outFile.
  Child(const std::string& exe, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
        const std::string& stdinText, const std::filesystem::path& outFile) {
    std::filesystem::path in = pathText(outFile) + ".in";
    {
      FILE* f = fopen(in.c_str(), "wb");
      fwrite(stdinText.data(), 1, stdinText.size(), f);
      fclose(f);
    }
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (!env.count(kv.substr(0, kv.find('=')))) envText.push_back(kv);
    }
    for (const auto& [k, v] : env)
      if (!v.empty()) envText.push_back(k + "=" + v);
    pid = fork();
    if (pid == 0) {
      int i = open(in.c_str(), O_RDONLY);
      int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(i, 0);
      dup2(o, 1);
      dup2(o, 2);
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& kv : envText) envp.push_back(kv.data());
      envp.push_back(nullptr);
      execve(exe.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  // Waits for the end; the exit status, or -1 when killed or still running after the limit.
  int wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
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
