#pragma once
// Shell integration shared by the main program and the installer: message
// boxes, the per-user install folder, shortcuts, the uninstall entry, ending
// other copies of the program, starting it, and deleting files after exit.
// shell_windows.cpp uses the Windows tools (PowerShell, reg, taskkill, cmd);
// shell_linux.cpp gives the same behaviour the freedesktop way: .desktop files,
// an uninstall manifest file and the terminal where no message box exists.
#include <string>
#include <vector>

namespace vesk::platform {

// File name of the main program in the install folder ("VESK-Studio.exe" on Windows).
const char* programFileName();

// Shows a message. With question true it asks Yes/No and returns true for Yes;
// otherwise it returns true once the message was shown. Blocks until answered.
// On Linux without a graphical message box it talks through the terminal
// (standard input closed or empty counts as No).
bool MsgBox(const std::string& title, const std::string& text, bool question);

// The per-user install folder (not created here): %LocalAppData%\Programs\VESK Studio
// on Windows, $XDG_DATA_HOME/VESK Studio or ~/.local/share/VESK Studio on Linux.
std::string InstallDir();

// Path of the start-menu shortcut (Linux: the .desktop file in the applications folder).
std::string startMenuLink();

// Creates the start-menu and desktop shortcuts to exe. Returns "" or the error
// of the tool run (Windows) or of writing the menu entry (Linux).
std::string CreateShortcuts(const std::string& exe);

// Registers the per-user uninstall entry whose command runs exe with --uninstall
// (Windows: the registry key; Linux: the manifest file uninstallEntry()).
// Failures are ignored.
void RegisterUninstall(const std::string& exe, const std::string& version);

// Linux: the uninstall manifest file.
std::string uninstallEntry();

// Ends every other running process of the executable exe, never the caller.
// Windows ends them by exe's file name; Linux by process ID after comparing
// each process's executable with exe. Outcome ignored.
void KillOthers(const std::string& exe);

// Starts exe without arguments and does not wait; failures are ignored.
void Launch(const std::string& exe);

// Removes the shortcuts that CreateShortcuts made; failures are ignored.
void RemoveShortcuts();

// Removes the uninstall entry; failures are ignored.
void UnregisterUninstall();

// After the calling process has exited, deletes each path: a folder with all
// its contents, else the file. Starts the deletion and returns at once.
void SelfDelete(const std::vector<std::string>& paths);

// Writes text to a new file that only the owner may read and write (0600).
// Refuses when the file exists. Returns "" or the error text.
std::string writeNewPrivateFile(const std::string& path, const std::string& text);

}  // namespace vesk::platform
