// Linux side of the shell helpers: freedesktop .desktop entries in the
// applications folder and on the desktop, an uninstall manifest file beside the
// program, process ends by process ID, and a forked helper that deletes files
// once the program has exited. No shell is involved anywhere: paths travel as
// argument vectors or file contents.
#include "platform/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "platform/fspath.h"

extern char** environ;

namespace vesk::platform {
namespace fs = std::filesystem;

namespace {

constexpr char kEntryName[] = "vesk-studio.desktop";

std::string dataHome() {
  std::string x = getEnv("XDG_DATA_HOME");
  if (!x.empty() && x[0] == '/') return x;
  return pathText(toPath(homeDir()) / ".local" / "share");
}

// The desktop folder from the user's XDG_DESKTOP_DIR setting, else ~/Desktop.
std::string desktopDir() {
  std::string home = homeDir();
  std::string cfg = getEnv("XDG_CONFIG_HOME");
  if (cfg.empty() || cfg[0] != '/') cfg = pathText(toPath(home) / ".config");
  std::ifstream in(toPath(cfg) / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=\"";
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string v = line.substr(key.size(), line.size() - key.size() - 1);
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    if (!v.empty() && v[0] == '/') return v;
  }
  return pathText(toPath(home) / "Desktop");
}

// Escapes a value of a string key of a desktop entry.
std::string escapeValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Quotes one argument of the Exec key: reserved characters need double quotes,
// inside which ", `, $ and \ take a backslash; "%" is doubled so it is never a
// field code. The result is then escaped like any string value.
std::string execArg(const std::string& a) {
  std::string quoted;
  bool needQuotes = a.empty();
  for (char c : a) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`=", c)) needQuotes = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return escapeValue(needQuotes ? "\"" + quoted + "\"" : quoted);
}

std::string entryText(const std::string& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=VESK Studio\n"
         "Comment=VESK Studio\n"
         "Exec=" + execArg(exe) + "\n"
         "Path=" + escapeValue(pathText(toPath(exe).parent_path())) + "\n"
         "Terminal=false\n"
         "Categories=Graphics;\n";
}

std::string writeText(const fs::path& p, const std::string& text, fs::perms mode) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return "Datei lässt sich nicht anlegen: " + pathText(p);
  out << text;
  out.close();
  if (!out) return "Schreiben fehlgeschlagen: " + pathText(p);
  fs::permissions(p, mode, ec);
  return {};
}

// Runs argv and waits; the exit status, or -1 when it could not start.
int runAndWait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string processExe(const std::string& pid) {
  std::error_code ec;
  std::string p = pathText(fs::read_symlink(toPath("/proc") / toPath(pid) / "exe", ec));
  if (ec) return {};
  const std::string deleted = " (deleted)";
  if (p.size() > deleted.size() && p.compare(p.size() - deleted.size(), deleted.size(), deleted) == 0)
    p.erase(p.size() - deleted.size());
  return p;
}

}  // namespace

const char* programFileName() { return "VESK-Studio"; }

bool MsgBox(const std::string& title, const std::string& text, bool question) {
  std::string zenity = findOnPath("zenity");
  if (!zenity.empty() && (!getEnv("DISPLAY").empty() || !getEnv("WAYLAND_DISPLAY").empty())) {
    int rc = runAndWait({zenity, question ? "--question" : "--info", "--no-markup", "--width=440",
                         "--title=" + title, "--text=" + text});
    if (rc >= 0 && rc != 255) return !question || rc == 0;  // 255: no display after all
  }
  std::cout << "\n" << title << "\n\n" << text << "\n";
  if (!question) {
    std::cout << std::endl;
    return true;
  }
  std::cout << "[j/n]: " << std::flush;
  std::string answer;
  bool got = static_cast<bool>(std::getline(std::cin, answer));
  if (!isatty(0)) std::cout << answer << "\n";  // echo what a pipe answered, for a readable log
  if (!got) return false;
  size_t i = answer.find_first_not_of(" \t");
  return i != std::string::npos && std::strchr("jJyY", answer[i]);
}

std::string InstallDir() { return pathText(toPath(dataHome()) / "VESK Studio"); }

std::string startMenuLink() { return pathText(toPath(dataHome()) / "applications" / kEntryName); }

std::string uninstallEntry() { return pathText(toPath(InstallDir()) / "uninstall.json"); }

std::string CreateShortcuts(const std::string& exe) {
  const std::string text = entryText(exe);
  if (std::string e = writeText(startMenuLink(), text, fs::perms(0644)); !e.empty()) return e;
  // Desktops start only executable entries from the desktop folder.
  std::error_code ec;
  fs::path desk = toPath(desktopDir());
  if (fs::is_directory(desk, ec)) return writeText(desk / kEntryName, text, fs::perms(0755));
  return {};
}

void RegisterUninstall(const std::string& exe, const std::string& version) {
  nlohmann::ordered_json j;
  j["displayName"] = "VESK Studio";
  j["displayVersion"] = version;
  j["publisher"] = "VESK Studio";
  j["installLocation"] = pathText(toPath(exe).parent_path());
  j["displayIcon"] = exe;
  j["uninstall"] = {exe, "--uninstall"};
  // The entries CreateShortcuts wrote, so the uninstaller removes exactly those.
  nlohmann::ordered_json links = nlohmann::ordered_json::array();
  std::error_code ec;
  for (const fs::path& p : {toPath(startMenuLink()), toPath(desktopDir()) / kEntryName})
    if (fs::is_regular_file(p, ec)) links.push_back(pathText(p));
  j["shortcuts"] = links;
  (void)writeText(uninstallEntry(), j.dump(2) + "\n", fs::perms(0644));
}

void KillOthers(const std::string& exe) {
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(toPath(exe), ec);
  struct stat want {};
  const bool haveInode = stat(exe.c_str(), &want) == 0;
  const std::string self = std::to_string(getpid());
  std::vector<std::string> killed;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string pid = pathText(it->path().filename());
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::string running = processExe(pid);
    if (running.empty()) continue;
    bool same = toPath(running) == target;
    struct stat st {};
    if (!same && haveInode && stat((it->path() / "exe").c_str(), &st) == 0)
      same = st.st_dev == want.st_dev && st.st_ino == want.st_ino;
    if (same && kill(pid_t(std::stol(pid)), SIGKILL) == 0) killed.push_back(pid);
  }
  // Like taskkill, return once they are gone (a process that has ended has no executable any more).
  for (int i = 0; i < 100 && !killed.empty(); ++i) {
    std::erase_if(killed, [](const std::string& pid) { return processExe(pid).empty(); });
    if (!killed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Launch(const std::string& exe) { (void)startDetached({exe}); }

void RemoveShortcuts() {
  std::vector<std::string> links;
  std::ifstream in(toPath(uninstallEntry()));
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_object() && j.contains("shortcuts") && j["shortcuts"].is_array()) {
    for (const auto& v : j["shortcuts"])
      if (v.is_string()) links.push_back(v.get<std::string>());
  } else {
    links = {startMenuLink(), pathText(toPath(desktopDir()) / kEntryName)};
  }
  for (const auto& l : links) {
    // Only our own entries, whatever the manifest says.
    if (toPath(l).filename() != kEntryName) continue;
    std::error_code ec;
    fs::remove(toPath(l), ec);
  }
}

void UnregisterUninstall() {
  std::error_code ec;
  fs::remove(uninstallEntry(), ec);
}

void SelfDelete(const std::vector<std::string>& paths) {
  // A forked helper waits until this process has exited (it is then handed to
  // another parent) and deletes the paths. The program runs single-threaded
  // in this mode, so the child may use the allocator freely.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return;
  setsid();
  int devnull = open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (devnull > 2) close(devnull);
  }
  for (int i = 0; i < 600 && getppid() == parent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const auto& p : paths) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(toPath(p), ec))) fs::remove_all(toPath(p), ec);
    else fs::remove(toPath(p), ec);
  }
  _exit(0);
}

std::string writeNewPrivateFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return "Datei existiert bereits: " + path;
    return std::string(std::strerror(errno)) + ": " + path;
  }
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(path.c_str());
    return "Schreiben fehlgeschlagen: " + path;
  }
  return {};
}

}  // namespace vesk::platform
