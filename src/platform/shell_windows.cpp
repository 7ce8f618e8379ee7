// Windows side of the shell helpers: MessageBoxW for messages, and the standard
// tools PowerShell (shortcuts through WScript.Shell), reg, taskkill and cmd run
// as hidden child processes, so neither administrator rights nor an installer
// framework are needed.
#include "platform/shell.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <tlhelp32.h>

#include <filesystem>
#include <string>

#include "platform/cmdline.h"
#include "platform/platform.h"
#include "platform/wintext_windows.h"
#include "platform/fspath.h"

namespace vesk::platform {
namespace fs = std::filesystem;

namespace {

using win::widen;
using win::quoteArg;

constexpr DWORD kNoWindow = 0x08000000;  // CREATE_NO_WINDOW
constexpr const char* kUninstallKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VESKStudio";

// Starts a command line hidden, without a console window. With wait, waits for
// the child. Returns "" or the reason it could not start.
std::string runHidden(const std::wstring& app, std::wstring cmdline, bool wait, const std::wstring& cwd = L"") {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.empty() ? nullptr : app.c_str(), cmdline.data(), nullptr, nullptr, FALSE, kNoWindow,
                      nullptr, cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
    return "Programmstart fehlgeschlagen (Fehler " + std::to_string(GetLastError()) + ")";
  if (wait) WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

std::string runTool(const std::vector<std::string>& argv) {
  std::wstring cmd;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) cmd += L' ';
    cmd += quoteArg(widen(argv[i]));
  }
  return runHidden(L"", cmd, true);
}

std::string runPowerShell(const std::string& script) {
  return runTool({"powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script});
}

std::string folderOf(const std::string& exe) { return pathText(toPath(exe).parent_path()); }

}  // namespace

const char* programFileName() { return "VESK-Studio.exe"; }

bool MsgBox(const std::string& title, const std::string& text, bool question) {
  // A text with a zero character cannot be passed; it is shown as no text.
  std::wstring wt = widen(title), wx = widen(text);
  const wchar_t* t = wt.find(L'\0') == std::wstring::npos ? wt.c_str() : nullptr;
  const wchar_t* x = wx.find(L'\0') == std::wstring::npos ? wx.c_str() : nullptr;
  int r = MessageBoxW(nullptr, x, t, question ? 0x24 : 0x40);
  return !question || r == IDYES;
}

std::string InstallDir() {
  std::string base = getEnv("LocalAppData");
  if (base.empty()) base = getEnv("USERPROFILE") + "\\AppData\\Local";
  return base + "\\Programs\\VESK Studio";
}

std::string startMenuLink() {
  return getEnv("APPDATA") + "\\Microsoft\\Windows\\Start Menu\\Programs\\VESK Studio.lnk";
}

std::string uninstallEntry() { return kUninstallKey; }

std::string CreateShortcuts(const std::string& exe) {
  return runPowerShell(shortcutScript(startMenuLink(), exe, folderOf(exe)));
}

void RegisterUninstall(const std::string& exe, const std::string& version) {
  const std::pair<const char*, std::pair<const char*, std::string>> values[] = {
      {"DisplayName", {"REG_SZ", "VESK Studio"}},
      {"DisplayVersion", {"REG_SZ", version}},
      {"Publisher", {"REG_SZ", "VESK Studio"}},
      {"InstallLocation", {"REG_SZ", folderOf(exe)}},
      {"DisplayIcon", {"REG_SZ", exe}},
      {"UninstallString", {"REG_SZ", "\"" + exe + "\" --uninstall"}},
      {"NoModify", {"REG_DWORD", "1"}},
      {"NoRepair", {"REG_DWORD", "1"}},
  };
  for (const auto& [name, typed] : values)
    (void)runTool({"reg", "add", kUninstallKey, "/v", name, "/t", typed.first, "/d", typed.second, "/f"});
}

void KillOthers(const std::string& exe) {
  // What "taskkill /F /IM <name> /FI "PID ne <own>"" does, through the
  // process list itself: every process of that image name but the caller
  // ends at once. (Not every taskkill knows /FI; Wine's does not.)
  const std::wstring name = toPath(exe).filename().wstring();
  const DWORD self = GetCurrentProcessId();
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
    if (e.th32ProcessID == self || lstrcmpiW(e.szExeFile, name.c_str()) != 0) continue;
    if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.th32ProcessID)) {
      // Waits briefly so that the file is free once this returns.
      if (TerminateProcess(p, 1)) WaitForSingleObject(p, 5000);
      CloseHandle(p);
    }
  }
  CloseHandle(snap);
}

void Launch(const std::string& exe) { (void)startDetached({exe}); }

void RemoveShortcuts() {
  DeleteFileW(widen(startMenuLink()).c_str());
  (void)runPowerShell(
      "Remove-Item -Force -ErrorAction SilentlyContinue (Join-Path ([Environment]::GetFolderPath('Desktop')) "
      "'VESK Studio.lnk')");
}

void UnregisterUninstall() { (void)runTool({"reg", "delete", kUninstallKey, "/f"}); }

void SelfDelete(const std::vector<std::string>& paths) {
  std::vector<bool> folders;
  for (const auto& p : paths) {
    DWORD attr = GetFileAttributesW(widen(p).c_str());
    folders.push_back(attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY));
  }
  DeleteCommand c = selfDeleteCommand(paths, folders);
  for (const auto& [name, value] : c.env) SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
  std::wstring sysdir(MAX_PATH + 1, L'\0');
  UINT n = GetSystemDirectoryW(sysdir.data(), MAX_PATH + 1);
  sysdir.resize(n);
  std::wstring app = n ? sysdir + L"\\cmd.exe" : L"";
  // cmd works from the system folder: a folder that is a process's working
  // directory cannot be removed on Windows.
  (void)runHidden(app, L"cmd /c " + widen(c.text), false, n ? sysdir : L"");
}

std::string writeNewPrivateFile(const std::string& path, const std::string& text) {
  // Windows has no mode bits: the file takes the access list of its folder,
  // which in the user's profile admits the user only. CREATE_NEW refuses to
  // replace an existing key.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_EXISTS) return "Datei existiert bereits: " + path;
    return "Datei lässt sich nicht anlegen: " + path;
  }
  DWORD written = 0;
  bool ok = WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
  CloseHandle(h);
  if (!ok) {
    DeleteFileW(widen(path).c_str());
    return "Schreiben fehlgeschlagen: " + path;
  }
  return {};
}

}  // namespace vesk::platform
