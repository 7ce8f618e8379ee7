#pragma once
// Starting the real VESK-Studio program in black-box tests.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/testutil.h"

namespace vesk::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern "C" char** environ;

// One running VESK-Studio process; killed when the object dies. env adds or
// replaces environment variables ("NAME=value") for the program only.
struct Program {
  pid_t pid = -1;
  fs::path outFile;

  Program(const std::vector<std::string>& args, const fs::path& out, const std::vector<std::string>& env = {})
      : outFile(out) {
    // The environment is built before fork: the child only calls exec.
    std::vector<std::string> vars = env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      std::string name = v.substr(0, v.find('='));
      bool replaced = false;
      for (const auto& x : env) replaced = replaced || x.substr(0, x.find('=')) == name;
      if (!replaced) vars.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      FILE* f = freopen(out.c_str(), "w", stdout);
      (void)f;
      dup2(fileno(stdout), 2);
      std::vector<char*> argv;
      std::string bin = VESK_BINARY;
      argv.push_back(bin.data());
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execve(bin.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  // Waits for the process to end by itself; returns its exit status or -1.
  int wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Waits until the data folder's port file names a port that answers.
inline int waitForPort(const fs::path& dataDir) {
  for (int i = 0; i < 300; ++i) {
    std::string text = readAll(dataDir / "port");
    if (!text.empty()) {
      int port = std::atoi(text.c_str());
      httplib::Client c("127.0.0.1", port);
      c.set_connection_timeout(1s);
      if (auto r = c.Get("/api/ping")) return port;
    }
    std::this_thread::sleep_for(30ms);
  }
  return -1;
}

}  // namespace vesk::testing
