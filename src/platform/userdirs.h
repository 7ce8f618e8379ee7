#pragma once
// Where a user keeps files on this system: the folders a search of "the
// computer" for exported game files starts from.
#include <string>
#include <vector>

namespace vesk::platform {

// The user's content folders in the order desktop, downloads, documents,
// videos, pictures. Windows: the home folder joined with "Desktop",
// "Downloads", "Documents", "Dokumente", "Videos", "Pictures". Linux: the
// XDG user folders of user-dirs.dirs (the localised names xdg-user-dir
// reports, e.g. "Schreibtisch"), with the English name below the home folder
// for a folder the file does not name. Folders need not exist; empty when
// the home folder is unknown.
std::vector<std::string> userContentFolders();

// Fixed folders where game tools put their exports on this system
// ("C:\OpenIV", "D:\OpenIV", "C:\GTA", "D:\GTA" on Windows; none on Linux).
std::vector<std::string> toolExportFolders();

}  // namespace vesk::platform
