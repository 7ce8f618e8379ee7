// Windows implementation of the platform interface.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <thread>

namespace vesk::platform {
namespace fs = std::filesystem;

namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Quotes one argument by the rules CommandLineToArgvW reverses.
std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      out += c;
      backslashes = 0;
    } else {
      out.append(backslashes, L'\\');
      out += c;
      backslashes = 0;
    }
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace

const char* osName() { return "windows"; }

std::string executablePath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return narrow(buf);
}

std::string getEnv(const std::string& name) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(n);
  return narrow(buf);
}

std::string homeDir() { return getEnv("USERPROFILE"); }

std::string configDir() { return getEnv("APPDATA"); }

std::string tempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0) return "C:\\Windows\\Temp";
  return narrow(std::wstring(buf, n));
}

int processorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : int(n);
}

std::string findOnPath(const std::string& name) {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = SearchPathW(nullptr, widen(name).c_str(), L".exe", MAX_PATH + 1, buf, nullptr);
  if (n == 0 || n > MAX_PATH) return {};
  return narrow(std::wstring(buf, n));
}

std::string startDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return "kein Programm angegeben";
  std::wstring cmd;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) cmd += L' ';
    cmd += quoteArg(widen(argv[i]));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring app = widen(argv[0]);
  // An absolute program path is passed as the application name, so no search
  // of the current folder can substitute another program.
  const wchar_t* appName = fs::path(app).is_absolute() ? app.c_str() : nullptr;
  if (!CreateProcessW(appName, cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                      &si, &pi)) {
    return "Programmstart fehlgeschlagen (Fehler " + std::to_string(GetLastError()) + ")";
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

void openWindow(const std::string& url, const std::string& dataDir) {
  std::vector<std::string> bases;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
    std::string v = getEnv(var);
    if (!v.empty()) bases.push_back(v);
  }
  for (const char* browser : {"Microsoft\\Edge\\Application\\msedge.exe", "Google\\Chrome\\Application\\chrome.exe"}) {
    for (const auto& base : bases) {
      fs::path exe = fs::path(widen(base)) / fs::path(widen(browser));
      std::error_code ec;
      if (!fs::exists(exe, ec)) continue;
      std::vector<std::string> argv = {
          narrow(exe.wstring()),
          "--app=" + url,
          "--user-data-dir=" + narrow((fs::path(widen(dataDir)) / L"browser").wstring()),
          "--window-size=1560,940",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-features=Translate",
      };
      if (startDetached(argv).empty()) return;
    }
  }
  (void)startDetached({"rundll32", "url.dll,FileProtocolHandler", url});
}

std::vector<std::string> fsRoots() {
  std::vector<std::string> roots;
  for (char d = 'A'; d <= 'Z'; ++d) {
    std::string root = std::string(1, d) + ":\\";
    std::error_code ec;
    if (fs::exists(fs::path(root), ec)) roots.push_back(root);
  }
  return roots;
}

void revealFile(const std::string& path) {
  (void)startDetached({"explorer.exe", "/select," + path});
}

}  // namespace vesk::platform
