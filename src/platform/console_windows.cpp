#include "platform/console.h"

// windows.h (through wintext_windows.h) first: shellapi.h needs its types.
#include "platform/wintext_windows.h"

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace vesk::platform {

std::vector<std::string> programArguments(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!w) return args;
  for (int i = 1; i < n; ++i) args.push_back(win::narrow(w[i]));
  LocalFree(w);
  return args;
}

namespace {
// True when the handle leads somewhere (a console, a pipe, a file).
bool usable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}
}  // namespace

void useParentConsole() {
  const bool out = usable(STD_OUTPUT_HANDLE), err = usable(STD_ERROR_HANDLE);
  if ((!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!out) (void)freopen("CONOUT$", "w", stdout);
    if (!err) (void)freopen("CONOUT$", "w", stderr);
  }
  // The program's text is UTF-8; the console shows it as such only in this code page.
  SetConsoleOutputCP(CP_UTF8);
  // Lines end in "\n" as on Linux: a text-mode stream would write "\r\n" into
  // a file or pipe the output is sent to (the console starts a new line either way).
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace vesk::platform
