// Windows implementation of the platform interface.
#include "platform/platform.h"
#include "platform/wintext_windows.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>
#include "platform/cmdline.h"
#include "platform/fspath.h"

namespace vesk::platform {
namespace fs = std::filesystem;

namespace {

using win::widen;
using win::narrow;
using win::quoteArg;

}  // namespace

const char* osName() { return "windows"; }

// Returns "" on failure. GetModuleFileNameW reports a truncated path by returning the buffer size,
// so n >= buf.size() counts as failure too.
std::string executablePath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return narrow(buf);
}

// An unset variable and an empty one both give "". The first call returns the size with the
// terminating null, the second the length without it: for "C:\Users" 9, then 8, so the resize
// drops the null.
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

// The path from GetTempPathW ends with a backslash, the fallback does not, so join names to it
// through a path type.
std::string tempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0) return "C:\\Windows\\Temp";
  return narrow(std::wstring(buf, n));
}

int processorCount() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; callers always get at least 1.
  return n == 0 ? 1 : int(n);
}

std::string findOnPath(const std::string& name) {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = SearchPathW(nullptr, widen(name).c_str(), L".exe", MAX_PATH + 1, buf, nullptr);
  // When the buffer is too small, SearchPathW returns the size it needs, so a value above MAX_PATH
  // means buf holds no usable path.
  if (n == 0 || n > MAX_PATH) return {};
  return narrow(std::wstring(buf, n));
}

namespace {
// Starts a detached process from a whole command line. app, when not empty,
// is the absolute program path.
std::string startCommandLine(const std::wstring& app, std::wstring cmd) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.empty() ? nullptr : app.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi)) {
    return "Programmstart fehlgeschlagen (Fehler " + std::to_string(GetLastError()) + ")";
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}
}  // namespace

std::string startDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return "kein Programm angegeben";
  std::wstring cmd;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) cmd += L' ';
    cmd += quoteArg(widen(argv[i]));
  }
  // An absolute program path is passed as the application name, so no search
  // of the current folder can substitute another program.
  const std::wstring app = widen(argv[0]);
  return startCommandLine(fs::path(app).is_absolute() ? app : std::wstring(), std::move(cmd));
}

void openWindow(const std::string& url, const std::string& dataDir) {
  std::vector<std::string> bases;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
    std::string v = getEnv(var);
    if (!v.empty()) bases.push_back(v);
  }
  for (const char* browser : {"Microsoft\\Edge\\Application\\msedge.exe", "Google\\Chrome\\Application\\chrome.exe"}) {
    for (const auto& base : bases) {
      fs::path exe = toPath(base) / toPath(browser);
      std::error_code ec;
      if (!fs::exists(exe, ec)) continue;
      std::vector<std::string> argv = {
          pathText(exe),
          "--app=" + url,
          "--user-data-dir=" + pathText(toPath(dataDir) / "browser"),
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
    if (fs::exists(toPath(root), ec)) roots.push_back(root);
  }
  return roots;
}

void revealFile(const std::string& path) {
  (void)startCommandLine(L"", widen(revealCommandLine(path)));
}

bool localTime(std::time_t t, std::tm& out) { return localtime_s(&out, &t) == 0; }
bool utcTime(std::time_t t, std::tm& out) { return gmtime_s(&out, &t) == 0; }
// tm is taken by value because _mkgmtime normalises the structure it is given. A time it cannot
// represent yields -1.
std::time_t timeFromUTC(std::tm tm) { return _mkgmtime(&tm); }

namespace {

// The errno value closest to a Windows error of opening a file.
int errnoOf(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    default: return EIO;
  }
}

// Opens an existing file for reading without following a symbolic link or
// junction at its name: the link itself is opened and then refused.
int openNoFollow(const std::string& path) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION fi{};
  int refuse = 0;
  if (!GetFileInformationByHandle(h, &fi)) refuse = EIO;
  else if (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) refuse = ELOOP;
  else if (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) refuse = EISDIR;
  if (refuse != 0) {
    CloseHandle(h);
    errno = refuse;
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

}  // namespace

// Opens an existing file for reading so that others may still rename or
// delete it meanwhile, as on Linux: a file replaced by rename while it is read
// (documents, projects, the store) would otherwise refuse its replacement.
static int openShared(const std::string& path) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

int openFile(const std::string& path, OpenAs how, unsigned perms) {
  if (how == OpenAs::ReadNoFollow) return openNoFollow(path);
  if (how == OpenAs::Read) return openShared(path);
  int flags = _O_BINARY | _O_NOINHERIT;
  switch (how) {
    case OpenAs::Read:
    case OpenAs::ReadNoFollow: flags |= _O_RDONLY; break;
    case OpenAs::WriteTruncate: flags |= _O_WRONLY | _O_CREAT | _O_TRUNC; break;
    case OpenAs::WriteExclusive: flags |= _O_WRONLY | _O_CREAT | _O_EXCL; break;
    case OpenAs::Append: flags |= _O_WRONLY | _O_CREAT | _O_APPEND; break;
    case OpenAs::Probe: flags |= _O_RDWR | _O_CREAT | _O_TRUNC; break;
  }
  // Windows knows only read-only or writable; a file without owner write is read-only.
  const int mode = (perms & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  return _wopen(widen(path).c_str(), flags, mode);
}

std::ptrdiff_t readSome(int fd, void* buf, size_t n) {
  // _read takes an unsigned int count; larger reads come back short.
  return _read(fd, buf, unsigned(std::min<size_t>(n, 1u << 30)));
}
std::ptrdiff_t writeSome(int fd, const void* buf, size_t n) {
  return _write(fd, buf, unsigned(std::min<size_t>(n, 1u << 30)));
}
int closeFile(int fd) { return _close(fd); }
namespace {
// 100-ns ticks since 1601-01-01 to ns since the Unix epoch.
int64_t unixNanos(const FILETIME& t) {
  constexpr int64_t kEpochTicks = 116444736000000000;
  const int64_t ticks = int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return (ticks - kEpochTicks) * 100;
}
}  // namespace

int fileInfo(int fd, FileInfo& out) {
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0) return -1;
  out.size = int64_t(st.st_size);
  out.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  out.perms = (st.st_mode & _S_IWRITE) ? 0644 : 0444;
  // _fstat64 has whole seconds only; the handle has the full time.
  FILETIME written{};
  if (GetFileTime(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), nullptr, nullptr, &written)) out.mtime = unixNanos(written);
  else out.mtime = int64_t(st.st_mtime) * 1000000000;
  return 0;
}

// Does nothing here: Windows takes the sequential-access hint when a file is opened, not on an
// open descriptor.
void adviseSequential(int) {}

std::string realPath(const std::string& path) {
  if (path.empty()) return {};
  // A handle on the file or folder itself (backup semantics open folders);
  // the system then names it as stored: links and junctions resolved, case
  // and short names as on disk.
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::wstring buf(MAX_PATH + 1, L'\0');
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), flags);
  if (n >= buf.size()) {
    buf.assign(n + 1, L'\0');
    n = GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), flags);
  }
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  // The answer carries the long-path prefix: \\?\C:\... or \\?\UNC\server\share.
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) buf = L"\\\\" + buf.substr(8);
  else if (buf.rfind(L"\\\\?\\", 0) == 0) buf = buf.substr(4);
  return narrow(buf);
}

// Returns 0 or an errno value as the result instead of setting errno. A move to another volume is
// done as copy and delete, so it is not atomic there.
int renameNoReplace(const std::string& src, const std::string& dst) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target.
  if (MoveFileExW(widen(src).c_str(), widen(dst).c_str(), MOVEFILE_COPY_ALLOWED)) return 0;
  const DWORD e = GetLastError();
  if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return EEXIST;
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return ENOENT;
  if (e == ERROR_ACCESS_DENIED) return EACCES;
  return EIO;
}

int renameReplace(const std::string& src, const std::string& dst) {
  // Readers open files with every sharing right, so the target is only ever
  // held for the moment of an open; 200 tries 5 ms apart outlast that.
  constexpr int kTries = 200;
  const std::wstring from = widen(src), to = widen(dst);
  for (int i = 0;; ++i) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    const DWORD e = GetLastError();
    // A folder at the target's name is refused as on Linux, not waited for.
    const DWORD attr = GetFileAttributesW(to.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || i + 1 == kTries) return errnoOf(e);
    Sleep(5);
  }
}

int64_t freeSpace(const std::string& dir) {
  const std::wstring w = widen(dir);
  // The system answers for any path on a drive; a missing folder says nothing.
  const DWORD attr = GetFileAttributesW(w.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) return -1;
  // The first value counts what this user may write (quotas included).
  ULARGE_INTEGER avail{};
  if (!GetDiskFreeSpaceExW(w.c_str(), &avail, nullptr, nullptr)) return -1;
  return int64_t(avail.QuadPart);
}

void prepareListenSocket(std::uintptr_t sock) {
  // Windows' SO_REUSEADDR would let another process take the port over;
  // exclusive use makes a second instance fall back to a free port instead.
  BOOL yes = TRUE;
  // Takes effect only if set before the socket is bound. The result is ignored.
  setsockopt(SOCKET(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace vesk::platform

namespace vesk::platform {

namespace {

// Size and time of the file a link leads to.
bool targetInfo(const std::wstring& path, FolderEntry& f) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION fi{};
  const bool ok = GetFileInformationByHandle(h, &fi) != 0;
  CloseHandle(h);
  if (!ok) return false;
  f.folder = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  f.size = int64_t((uint64_t(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow);
  f.mtime = unixNanos(fi.ftLastWriteTime);
  return true;
}
// ns since the Unix epoch to 100-ns ticks since 1601-01-01.
FILETIME fileTimeOf(int64_t ns) {
  constexpr int64_t kEpochTicks = 116444736000000000;
  int64_t ticks = ns / 100 + kEpochTicks;
  if (ns % 100 < 0) --ticks;  // round towards the past, as the division by 100 does for positive times
  FILETIME t;
  t.dwLowDateTime = DWORD(uint64_t(ticks) & 0xffffffffu);
  t.dwHighDateTime = DWORD(uint64_t(ticks) >> 32);
  return t;
}
}  // namespace

bool fileTime(const std::string& path, int64_t& ns) {
  // Opening the file follows a link, as stat does; FILE_FLAG_BACKUP_SEMANTICS opens folders too.
  HANDLE h = CreateFileW(win::widen(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME written{};
  const bool ok = GetFileTime(h, nullptr, nullptr, &written) != 0;
  CloseHandle(h);
  if (ok) ns = unixNanos(written);
  return ok;
}

bool setFileTime(const std::string& path, int64_t ns) {
  HANDLE h = CreateFileW(win::widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const FILETIME written = fileTimeOf(ns);
  const bool ok = SetFileTime(h, nullptr, nullptr, &written) != 0;
  CloseHandle(h);
  return ok;
}

bool listFolder(const std::string& dir, bool (*wantInfo)(std::string_view name), std::vector<FolderEntry>& out) {
  out.clear();
  std::wstring base = win::widen(dir);
  // Adds a separator only where one is missing: "C:\data" becomes "C:\data\", while "C:\" stays.
  // An empty dir stays empty, so the pattern "*" lists the current folder.
  if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
  WIN32_FIND_DATAW fd{};
  // The listing carries size and time of every entry, so no entry needs a call of its own.
  HANDLE h = FindFirstFileExW((base + L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring wname = fd.cFileName;
    if (wname == L"." || wname == L"..") continue;
    FolderEntry f;
    f.name = win::narrow(wname);
    // dwReserved0 holds the reparse tag only when the attribute is set, hence the order of the
    // tests. Reparse points with other tags are treated as ordinary files or folders.
    f.link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
             (fd.dwReserved0 == IO_REPARSE_TAG_SYMLINK || fd.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    f.folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (f.link) {
      // A link's own entry describes the link, not the file it leads to.
      if (!f.folder && wantInfo && wantInfo(f.name)) f.info = targetInfo(base + wname, f);
    } else if (!f.folder) {
      f.info = true;
      // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296 bytes. Widening
      // before the shift keeps the high half.
      f.size = int64_t((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
      f.mtime = unixNanos(fd.ftLastWriteTime);
    }
    out.push_back(std::move(f));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return true;
}

}  // namespace vesk::platform
