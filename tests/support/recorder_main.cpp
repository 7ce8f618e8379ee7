// A stand-in for a new program version in the updater's tests on Windows: it
// writes its arguments to "<own path>.args" and its process ID to
// "<own path>.pid", then waits until the test ends it. Small on purpose (no
// iostreams): the tests pad it to the size they need, which Windows ignores.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
#ifdef _WIN32
  wchar_t self[32768];
  DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  std::wstring base(self, n);
  std::string args;
  int wargc = 0;
  if (LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &wargc)) {
    for (int i = 1; i < wargc; ++i) {
      char buf[4096];
      int len = WideCharToMultiByte(CP_UTF8, 0, w[i], -1, buf, sizeof buf, nullptr, nullptr);
      if (i > 1) args += ' ';
      if (len > 0) args += std::string(buf, size_t(len - 1));
    }
    LocalFree(w);
  }
  const unsigned long pid = GetCurrentProcessId();
  FILE* a = _wfopen((base + L".args").c_str(), L"wb");
  FILE* p = _wfopen((base + L".pid").c_str(), L"wb");
#else
  std::string base = argv[0], args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
  const unsigned long pid = (unsigned long)getpid();
  FILE* a = std::fopen((base + ".args").c_str(), "wb");
  FILE* p = std::fopen((base + ".pid").c_str(), "wb");
#endif
  if (a) {
    std::fprintf(a, "%s\n", args.c_str());
    std::fclose(a);
  }
  if (p) {
    std::fprintf(p, "%lu\n", pid);
    std::fclose(p);
  }
#ifdef _WIN32
  Sleep(300 * 1000);
#else
  sleep(300);
#endif
  (void)argc;
  (void)argv;
  return 0;
}
