#pragma once
// The operating-system facilities the program needs, behind one interface.
// platform_linux.cpp and platform_windows.cpp implement it; exactly one is built.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform {

// "windows" or "linux": what GET /api/state reports.
const char* osName();

// Absolute path of the running executable; empty when it cannot be found.
std::string executablePath();

// The user's home folder; empty when unknown.
std::string homeDir();

// The user's configuration folder (roaming application data on Windows,
// $XDG_CONFIG_HOME or ~/.config on Linux); empty when the platform reports none.
std::string configDir();

// The temporary folder; never empty.
std::string tempDir();

// Number of processors, at least 1.
int processorCount();

// Value of an environment variable; empty when unset.
std::string getEnv(const std::string& name);

// Full path of an executable found on PATH, or empty.
std::string findOnPath(const std::string& name);

// Starts argv[0] with the arguments argv[1..] as a detached process and does
// not wait for it. The arguments are passed as a vector, never through a shell.
// Returns an empty string on success, else the reason it could not start.
std::string startDetached(const std::vector<std::string>& argv);

// Opens the user interface at url in a browser app window whose profile lives in
// the folder `browser` inside dataDir. Failures are ignored; the server keeps running.
void openWindow(const std::string& url, const std::string& dataDir);

// Filesystem roots the folder browser offers when no path is given
// (drive letters on Windows; "/" and readable mounted volumes on Linux).
std::vector<std::string> fsRoots();

// Shows a file in the system's file manager, selected where the platform can.
void revealFile(const std::string& path);

// ---- time conversion ----

// The broken-down local time (or UTC time) of t; false when it cannot be converted.
bool localTime(std::time_t t, std::tm& out);
bool utcTime(std::time_t t, std::tm& out);
// The time of a broken-down UTC time (the inverse of utcTime); -1 when invalid.
std::time_t timeFromUTC(std::tm tm);

// ---- files by descriptor ----
// Descriptors are not inherited by started processes. Paths are UTF-8.
// Functions that fail return -1 and leave the reason in errno.

enum class OpenAs {
  Read,            // existing file, reading
  ReadNoFollow,    // existing file, reading; fails with ELOOP when the name is a link
  WriteTruncate,   // create or truncate, writing
  WriteExclusive,  // create; fails with EEXIST when the file exists
  Append,          // create or append, writing at the end
  Probe,           // create or truncate, reading and writing
};
// perms are the permission bits of a created file (where the system has them).
int openFile(const std::string& path, OpenAs how, unsigned perms = 0644);
// Up to n bytes; 0 at the end of the file.
std::ptrdiff_t readSome(int fd, void* buf, size_t n);
std::ptrdiff_t writeSome(int fd, const void* buf, size_t n);
int closeFile(int fd);
// Size and kind of an open file; 0, or -1 with errno.
struct FileInfo {
  int64_t size = 0;
  bool regular = false;  // a plain file, not a folder or device
  int64_t mtime = 0;     // modification time, ns since the Unix epoch
  unsigned perms = 0644; // permission bits (Windows: 0644, or 0444 when read-only)
};
int fileInfo(int fd, FileInfo& out);
// Tells the system the whole file is read once from start to end.
void adviseSequential(int fd);

// Modification time of the file or folder at path (a link is followed), in
// ns since the Unix epoch at the system's full precision; false when it
// cannot be read.
bool fileTime(const std::string& path, int64_t& ns);
// Sets the modification time of the file at path; false on failure.
bool setFileTime(const std::string& path, int64_t ns);

// The absolute path of an existing file or folder with every link resolved
// (and on Windows also case and short names as stored), so two names of one
// folder give the same text. Empty when the path does not exist or cannot be
// resolved.
std::string realPath(const std::string& path);

// rename() that refuses an existing target instead of replacing it. Returns 0
// or an errno value (EEXIST when the target exists).
int renameNoReplace(const std::string& src, const std::string& dst);

// rename() that replaces an existing target in one step: readers of the target
// see the old file or the new one. Returns 0 or an errno value. On Windows a
// reader holding the target open for that moment makes the rename fail, so it
// is tried again for up to about a second.
int renameReplace(const std::string& src, const std::string& dst);

// Bytes the current user may still write on the volume that holds the folder
// dir (UTF-8); -1 when the system cannot tell (dir missing, no such volume).
int64_t freeSpace(const std::string& dir);

// ---- folder listing ----

// One entry of a folder listing. For entries the caller asked about (see
// listFolder) and that are not folders, size and mtime describe the file a
// link leads to; info is false when they could not be read.
struct FolderEntry {
  std::string name;
  bool folder = false;  // a folder, or a link leading to one
  bool link = false;    // a symbolic link or junction
  bool info = false;    // size and mtime were read
  int64_t size = 0;
  int64_t mtime = 0;    // ns since the Unix epoch
};
// Reads the entries of a folder (without "." and ".."), in the order the
// system gives them. Size and time are read only for entries that are not
// folders and whose name wantInfo accepts, with at most one system call per
// entry (Windows delivers them with the listing; a link needs one more).
// False, with out empty, when the folder cannot be read.
bool listFolder(const std::string& dir, bool (*wantInfo)(std::string_view name), std::vector<FolderEntry>& out);

// ---- sockets ----

// Options of the listening socket: the port may be reused after a previous
// instance ended, but no second process can bind it while this one listens.
void prepareListenSocket(std::uintptr_t sock);

}  // namespace vesk::platform
