// Linux implementation of the platform interface.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include "platform/fspath.h"

extern char** environ;

namespace vesk::platform {
namespace fs = std::filesystem;

const char* osName() { return "linux"; }

// The kernel keeps this link pointing at the running program. The error_code form turns a failed
// read into an empty result instead of an exception.
std::string executablePath() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : pathText(p);
}

std::string getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

std::string homeDir() { return getEnv("HOME"); }

std::string configDir() {
  std::string x = getEnv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored as if unset, because its meaning would change with the
  // working folder.
  if (!x.empty() && x[0] == '/') return x;
  std::string h = homeDir();
  if (h.empty()) return {};
  return pathText(toPath(h) / ".config");
}

std::string tempDir() {
  std::string t = getEnv("TMPDIR");
  return t.empty() ? std::string("/tmp") : t;
}

int processorCount() {
  // The library may return 0 when it cannot tell the count.
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : int(n);
}

std::string findOnPath(const std::string& name) {
  // A name containing a slash is a path already: PATH is not searched, and the name comes back as
  // given if it may be executed.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
  std::string path = getEnv("PATH");
  size_t start = 0;
  // For "/a:/b" the pieces start at 0 and 3; the next start, 6, is past the length 5 and ends the
  // loop.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    // A shell reads an empty PATH element as the current folder; here it is skipped, so the
    // working folder is not searched.
    if (!dir.empty()) {
      std::string full = dir + "/" + name;
      struct stat st {};
      // Folders can carry the execute bit too, so a regular file is required as well.
      if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
    }
    start = end + 1;
  }
  return {};
}

std::string startDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return "kein Programm angegeben";
  std::vector<char*> args;
  // posix_spawnp wants non-const pointers. They point into argv's strings, which must stay alive
  // and unchanged until the child has been started.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The child is started through an intermediate process that exits at once,
  // so the program never has to reap it and it survives our own exit.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  int errPipe[2];
  // The close-on-exec flag closes the write end in the started program. Without it, the read below
  // would wait for as long as that program runs.
  if (pipe2(errPipe, O_CLOEXEC) != 0) return std::strerror(errno);
  pid_t mid = fork();
  if (mid < 0) {
    close(errPipe[0]);
    close(errPipe[1]);
    return std::strerror(errno);
  }
  if (mid == 0) {
    close(errPipe[0]);
    // A session of its own separates the program from our terminal, so Ctrl+C there does not reach
    // it.
    setsid();
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    pid_t child;
    // posix_spawnp returns the error code itself rather than setting errno, so rc is what travels
    // through the pipe.
    int rc = posix_spawnp(&child, args[0], &fa, &attr, args.data(), environ);
    if (rc != 0) (void)!write(errPipe[1], &rc, sizeof rc);
    // _exit skips exit handlers and the flushing of stdio buffers, which fork copied from the
    // parent and which would otherwise run or be written twice.
    _exit(rc == 0 ? 0 : 1);
  }
  // Our own write end must be closed before reading, or the read would never see the end of the
  // stream.
  close(errPipe[1]);
  posix_spawn_file_actions_destroy(&fa);
  int rc = 0;
  // On success nothing is written and n is 0. If the program does not exist, the four bytes of
  // ENOENT arrive and become the returned text.
  ssize_t n = read(errPipe[0], &rc, sizeof rc);
  close(errPipe[0]);
  int st = 0;
  // Collects the intermediate process, which would otherwise stay behind as a zombie.
  waitpid(mid, &st, 0);
  if (n == sizeof rc && rc != 0) return std::strerror(rc);
  return {};
}

void openWindow(const std::string& url, const std::string& dataDir) {
  // A Chromium-based browser gives the app window; the first one on PATH wins.
  for (const char* name : {"chromium", "google-chrome", "microsoft-edge"}) {
    std::string exe = findOnPath(name);
    if (exe.empty()) continue;
    std::vector<std::string> argv = {
        exe,
        "--app=" + url,
        "--user-data-dir=" + pathText(toPath(dataDir) / "browser"),
        "--window-size=1560,940",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-features=Translate",
    };
    // An empty result only means the browser process was started; if that failed, the next name is
    // tried.
    if (startDetached(argv).empty()) return;
  }
  std::string opener = findOnPath("xdg-open");
  if (!opener.empty()) (void)startDetached({opener, url});
}

std::vector<std::string> fsRoots() {
  std::vector<std::string> roots = {"/"};
  // Mounted volumes the user can read: /media/<user>/<vol>, /run/media/<user>/<vol>, /media/<vol>.
  for (const char* base : {"/media", "/run/media"}) {
    std::error_code ec;
    std::vector<std::string> found;
    // If base does not exist, ec is set and the loop does not run, so a missing mount folder adds
    // nothing.
    for (auto it = fs::directory_iterator(toPath(base), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (!it->is_directory(ec)) continue;
      std::error_code ec2;
      // With /media/anna/usb readable, usb is listed and anna is not. A folder directly in /media
      // is listed itself only when it has no such subfolder, can be read and is not empty.
      bool nested = false;
      for (auto in = fs::directory_iterator(it->path(), ec2); !ec2 && in != fs::directory_iterator(); in.increment(ec2)) {
        if (in->is_directory(ec2) && access(in->path().c_str(), R_OK | X_OK) == 0) {
          found.push_back(pathText(in->path()));
          nested = true;
        }
      }
      if (!nested && access(it->path().c_str(), R_OK | X_OK) == 0 && it->path().parent_path() == "/media" &&
          !fs::is_empty(it->path(), ec2))
        found.push_back(pathText(it->path()));
    }
    // Sorting is done per base folder, so "/" stays first and volumes under /media come before
    // those under /run/media.
    std::sort(found.begin(), found.end());
    roots.insert(roots.end(), found.begin(), found.end());
  }
  return roots;
}

void revealFile(const std::string& path) {
  // The file manager's D-Bus interface selects the file; without it open the folder.
  std::string gdbus = findOnPath("gdbus");
  if (!gdbus.empty()) {
    // Percent-encode everything but unreserved characters and '/', so the
    // path cannot break out of the quoted GVariant text.
    std::string uri = "file://";
    static const char* hex = "0123456789ABCDEF";
    // The unsigned type matters: bytes above 127 would be negative as signed char and give a
    // negative index into hex. "ö" is C3 B6 in UTF-8 and becomes "%C3%B6".
    for (unsigned char c : path) {
      if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
        uri += char(c);
      } else {
        uri += '%';
        uri += hex[c >> 4];
        uri += hex[c & 15];
      }
    }
    std::string err = startDetached({gdbus, "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                     "--object-path", "/org/freedesktop/FileManager1", "--method",
                                     "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", ""});
    // A started gdbus does not prove that its call worked. Without a session bus address the code
    // goes on to open the folder.
    if (err.empty() && !getEnv("DBUS_SESSION_BUS_ADDRESS").empty()) return;
  }
  std::string opener = findOnPath("xdg-open");
  if (!opener.empty()) (void)startDetached({opener, pathText(toPath(path).parent_path())});
}

bool localTime(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }
bool utcTime(std::time_t t, std::tm& out) { return gmtime_r(&t, &out) != nullptr; }
// timegm normalizes the fields it is given; tm is a copy, so the caller's value stays as it was.
std::time_t timeFromUTC(std::tm tm) { return timegm(&tm); }

int openFile(const std::string& path, OpenAs how, unsigned perms) {
  int flags = O_CLOEXEC;
  switch (how) {
    case OpenAs::Read: flags |= O_RDONLY; break;
    // O_NOFOLLOW concerns only the last part of the path; links among the parent folders are still
    // followed.
    case OpenAs::ReadNoFollow: flags |= O_RDONLY | O_NOFOLLOW; break;
    case OpenAs::WriteTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenAs::WriteExclusive: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case OpenAs::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenAs::Probe: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  // perms matters only when the call creates the file, and the process's umask removes bits from
  // it.
  return ::open(path.c_str(), flags, mode_t(perms));
}

std::ptrdiff_t readSome(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
std::ptrdiff_t writeSome(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int closeFile(int fd) { return ::close(fd); }
int fileInfo(int fd, FileInfo& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  out.size = int64_t(st.st_size);
  out.regular = S_ISREG(st.st_mode);
  // Widening to 64 bits comes before the multiplication: 1,700,000,000 seconds become 1.7e18 ns,
  // which fits below the limit of about 9.2e18.
  out.mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.perms = unsigned(st.st_mode & 0777);
  return 0;
}

void adviseSequential(int fd) { (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

bool fileTime(const std::string& path, int64_t& ns) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool setFileTime(const std::string& path, int64_t ns) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  times[1].tv_sec = time_t(ns / 1000000000);
  times[1].tv_nsec = long(ns % 1000000000);
  // Times before 1970 leave a negative remainder, but tv_nsec must lie in 0 to 999999999. For ns =
  // -1, the pair 0 and -1 becomes -1 second and 999999999 ns.
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1000000000;
    times[1].tv_sec -= 1;
  }
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::string realPath(const std::string& path) {
  if (path.empty()) return {};
  // Given a null buffer, realpath allocates the result with malloc, hence the free after copying
  // it.
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  std::free(r);
  return out;
}

int renameNoReplace(const std::string& src, const std::string& dst) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two codes mean that the file system or the kernel lacks the flag. Others, EEXIST
  // among them, are the real answer and go to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse atomically; check first, then rename.
#endif
  if (::access(dst.c_str(), F_OK) == 0) return EEXIST;
  return ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno;
}

int renameReplace(const std::string& src, const std::string& dst) {
  // Both names must be on the same file system; otherwise rename fails with EXDEV and nothing is
  // copied.
  return ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno;
}

int64_t freeSpace(const std::string& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return -1;
  // f_bavail: the blocks left to unprivileged users, not the root reserve.
  return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

void prepareListenSocket(std::uintptr_t sock) {
  // Plain SO_REUSEADDR: SO_REUSEPORT would let a second process bind the same
  // port instead of falling back to a free one.
  int yes = 1;
  setsockopt(int(sock), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace vesk::platform

namespace vesk::platform {

namespace {
int64_t mtimeNanos(const struct stat& st) {
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
}
}  // namespace

bool listFolder(const std::string& dir, bool (*wantInfo)(std::string_view name), std::vector<FolderEntry>& out) {
  out.clear();
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  // The descriptor belongs to d and is closed by closedir, so it must not be closed separately.
  // Lookups relative to it need no joined path.
  const int fd = dirfd(d);
  while (const dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    FolderEntry f;
    f.name = name;
    struct stat st {};
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems do not report the kind with the entry.
      if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Only folders and links are treated differently below, so every other kind, devices
      // included, can pass as DT_REG.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      f.folder = true;
    } else if (type == DT_LNK) {
      // The kind of a link is that of its target; a dangling link keeps info false.
      f.link = true;
      if (fstatat(fd, e->d_name, &st, 0) == 0) {
        f.folder = S_ISDIR(st.st_mode);
        f.info = !f.folder;
      }
    } else if (wantInfo && wantInfo(name)) {
      // Passing a null wantInfo skips this lookup for plain files. A file deleted since it was
      // listed keeps its entry, with info false and size and mtime 0.
      f.info = fstatat(fd, e->d_name, &st, 0) == 0;
    }
    if (f.info) {
      f.size = int64_t(st.st_size);
      f.mtime = mtimeNanos(st);
    }
    out.push_back(std::move(f));
  }
  closedir(d);
  return true;
}

}  // namespace vesk::platform
