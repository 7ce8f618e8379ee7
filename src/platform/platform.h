#pragma once
// The operating-system facilities the program needs, behind one interface.
// platform_linux.cpp and platform_windows.cpp implement it; exactly one is built.
#include <string>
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

}  // namespace vesk::platform
