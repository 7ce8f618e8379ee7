#include "update/uninstall.h"

#include <filesystem>
#include <string>
#include <vector>

#include "core/datadir.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

bool sameFolder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

}  // namespace

int runUninstall() {
  const std::string exe = platform::executablePath();
  if (exe.empty()) return 0;
  const fs::path folder = toPath(exe).parent_path();
  const std::string data = portableDataDir(pathText(folder));
  const std::string caption = "VESK Studio deinstallieren";
  if (!platform::MsgBox(caption, "VESK Studio wirklich deinstallieren?", true)) return 0;
  const bool dropData = platform::MsgBox(
      caption,
      "Auch deine Daten löschen (Datenbank, Designs, Anmeldung)?\n\nNein = die Daten bleiben im Ordner " + data +
          " erhalten.",
      true);

  platform::KillOthers(exe);
  platform::RemoveShortcuts();
  platform::UnregisterUninstall();

  std::vector<std::string> paths = {exe, exe + ".old", exe + ".new"};
  if (dropData) {
    // The whole folder goes only when it is the folder the installer made; a
    // copy started from elsewhere (Downloads, a USB stick) must not take its
    // neighbours with it, so there only the program files and its data go.
    if (sameFolder(folder, toPath(platform::InstallDir()))) paths = {pathText(folder)};
    else paths.push_back(data);
  }
  // The closing message comes first: the deletion waits only about two
  // seconds for this process to end, and a box still open then would keep the
  // program file in use (Windows deletes no running program).
  platform::MsgBox("VESK Studio", "VESK Studio wurde deinstalliert.", false);
  platform::SelfDelete(paths);
  return 0;
}

}  // namespace vesk
