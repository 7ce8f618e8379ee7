#pragma once
// Starting, waiting for and ending programs in black-box tests, on Linux with
// fork/execve and on Windows with CreateProcessW, and the few other
// process-level facilities tests need on both (environment, peak memory).
#ifdef _WIN32
#include "platform/wintext_windows.h"  // <windows.h> first, then what builds on it

#include <psapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/fspath.h"

#ifndef _WIN32
extern "C" char** environ;
#endif

namespace vesk::testing {

// A process ID as the system reports it.
using ProcessId = long long;

#ifdef _WIN32
namespace detail {
using platform::win::quoteArg;
using platform::win::widen;
inline std::wstring upper(std::wstring s) {
  for (auto& c : s) c = wchar_t(std::towupper(c));
  return s;
}
}  // namespace detail
#endif

// One started program; ended (killed) when the object dies while it runs.
class Process {
 public:
  // Starts exe with args. env entries replace or add variables; an empty value
  // removes one. Standard input reads the file in (none when empty), standard
  // output and error both go to the file out (created or truncated).
  Process(const std::string& exe, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const std::filesystem::path& in,
          const std::filesystem::path& out) {
#ifdef _WIN32
    using detail::widen;
    std::wstring cmd = detail::quoteArg(widen(exe));
    for (const auto& a : args) cmd += L" " + detail::quoteArg(widen(a));
    // The environment block: the test's own variables (names compare without
    // case on Windows) with env applied, sorted, each ending in a zero.
    std::map<std::wstring, std::wstring> vars;  // upper-case name -> "Name=value"
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring kv = p;
        size_t eq = kv.find(L'=', 1);  // "=C:=C:\..." entries start with '='
        if (eq != std::wstring::npos) vars[detail::upper(kv.substr(0, eq))] = kv;
      }
      FreeEnvironmentStringsW(block);
    }
    for (const auto& [k, v] : env) {
      std::wstring name = widen(k);
      if (v.empty())
        vars.erase(detail::upper(name));
      else
        vars[detail::upper(name)] = name + L"=" + widen(v);
    }
    std::wstring block;
    for (const auto& [k, kv] : vars) block += kv + L'\0';
    block += L'\0';

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE hin = in.empty() ? INVALID_HANDLE_VALUE
                            : CreateFileW(in.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hin == INVALID_HANDLE_VALUE)
      hin = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    HANDLE hout = CreateFileW(out.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hin;
    si.hStdOutput = hout;
    si.hStdError = hout;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(widen(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      handle_ = pi.hProcess;
      id_ = ProcessId(pi.dwProcessId);
    }
    if (hin != INVALID_HANDLE_VALUE) CloseHandle(hin);
    if (hout != INVALID_HANDLE_VALUE) CloseHandle(hout);
#else
    // Everything is built before fork: the child only calls exec.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (!env.count(kv.substr(0, kv.find('=')))) envText.push_back(kv);
    }
    for (const auto& [k, v] : env)
      if (!v.empty()) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& kv : envText) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::string exeCopy = exe;
    std::vector<std::string> argText = args;
    std::vector<char*> argv{exeCopy.data()};
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string inPath = in.empty() ? "/dev/null" : platform::pathText(in);
    const std::string outPath = platform::pathText(out);
    pid_t pid = fork();
    if (pid == 0) {
      int i = open(inPath.c_str(), O_RDONLY);
      int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(i, 0);
      dup2(o, 1);
      dup2(o, 2);
      execve(exeCopy.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    id_ = pid > 0 ? ProcessId(pid) : -1;
#endif
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { kill(); }

  // The process ID; -1 when the start failed.
  ProcessId id() const { return id_; }
  bool started() const { return id_ > 0; }

  // Waits for the end by itself: the exit status, or -1 when it was ended by
  // a signal, had not started, or still runs after the limit.
  int wait(std::chrono::milliseconds limit) {
    if (done_) return status_;
    if (!started()) return -1;
#ifdef _WIN32
    if (WaitForSingleObject(handle_, DWORD(limit.count())) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(handle_, &code);
    CloseHandle(handle_);
    handle_ = nullptr;
    done_ = true;
    status_ = killed_ ? -1 : int(code);
    return status_;
#else
    auto end = std::chrono::steady_clock::now() + limit;
    do {
      int st = 0;
      if (waitpid(pid_t(id_), &st, WNOHANG) == pid_t(id_)) {
        done_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
#endif
  }

  // Ends the process at once (SIGKILL, TerminateProcess) and reaps it.
  void kill() {
    if (done_ || !started()) return;
    killed_ = true;
#ifdef _WIN32
    TerminateProcess(handle_, 1);
#else
    ::kill(pid_t(id_), SIGKILL);
#endif
    wait(std::chrono::hours(1));
  }

 private:
  ProcessId id_ = -1;
  bool done_ = false;
  bool killed_ = false;
  int status_ = -1;
#ifdef _WIN32
  HANDLE handle_ = nullptr;
#endif
};

// Ends the process with this ID at once (one the test started itself).
inline void killProcess(ProcessId id) {
#ifdef _WIN32
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(id))) {
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
#else
  ::kill(pid_t(id), SIGKILL);
#endif
}

// True while a process with this ID runs.
inline bool processAlive(ProcessId id) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(id));
  if (!h) return false;
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
#else
  return ::kill(pid_t(id), 0) == 0;
#endif
}

// The peak memory a running process used so far, in bytes (VmHWM on Linux,
// the peak working set on Windows); 0 when it cannot be read.
inline size_t peakMemory(ProcessId id) {
#ifdef _WIN32
  size_t peak = 0;
  if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, DWORD(id))) {
    PROCESS_MEMORY_COUNTERS pmc{};
    if (GetProcessMemoryInfo(h, &pmc, sizeof pmc)) peak = pmc.PeakWorkingSetSize;
    CloseHandle(h);
  }
  return peak;
#else
  std::string path = "/proc/" + std::to_string(id) + "/status", status;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) status.append(buf, n);
    std::fclose(f);
  }
  size_t at = status.find("VmHWM:");
  if (at == std::string::npos) return 0;
  return size_t(std::strtoull(status.c_str() + at + 6, nullptr, 10)) * 1024;
#endif
}

// Sets (or with an empty value removes) an environment variable of the test
// process itself, for code under test that reads it.
inline void setEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  // Both the C runtime's copy (getenv) and the process block (GetEnvironmentVariableW).
  _putenv_s(name.c_str(), value.c_str());
  SetEnvironmentVariableW(detail::widen(name).c_str(), value.empty() ? nullptr : detail::widen(value).c_str());
#else
  if (value.empty())
    ::unsetenv(name.c_str());
  else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

// The value of an environment variable of the test process; empty when unset.
inline std::string getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

}  // namespace vesk::testing
