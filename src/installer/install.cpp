/*
 * Takes an embedded program image from a user prompt to an installed, optionally started
 * executable. runInstaller rejects an undersized payload, derives the target path, asks for
 * consent unless silent, and hands over to install. There the bytes go to a sibling file first and
 * reach the final name only by rename, so a failed write leaves the existing program file
 * untouched. Errors travel up as text, empty meaning success, and become a message box and exit
 * status 1.
 */
#include "installer/install.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "platform/shell.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

constexpr size_t kMinPayload = size_t(1) << 20;  // anything smaller is no program
constexpr const char* kCaption = "VESK Studio Setup";

// Blank input gives an empty string; " 1.2\r\n" has a = 1 and b = 3, so three characters remain:
// "1.2".
std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// Case is ignored, so "/S" matches too. The unsigned char parameter matters: std::tolower is
// undefined for negative char values.
bool isSilentArg(std::string a) {
  std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return a == "/s" || a == "--silent";
}

std::string writeExecutable(const std::string& path, std::string_view bytes) {
  {
    std::ofstream out(toPath(path), std::ios::binary | std::ios::trunc);
    if (!out) return "Datei lässt sich nicht anlegen: " + path;
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so a full disk may only show up here; the check must come after
    // it.
    out.close();
    if (!out) return "Schreiben fehlgeschlagen: " + path;
  }
  std::error_code ec;
  fs::permissions(toPath(path), fs::perms(0755), ec);
  return ec ? ec.message() : std::string();
}

}  // namespace

std::string install(const std::string& folder, const std::string& target, std::string_view payload,
                    const std::string& version) {
  std::error_code ec;
  fs::create_directories(toPath(folder), ec);
  if (ec) return ec.message();
  fs::permissions(toPath(folder), fs::perms(0755), ec);
  platform::KillOthers(target);
  // Both names sit beside the target, which keeps the renames within one directory.
  const std::string fresh = target + ".new", old = target + ".old";
  if (std::string e = writeExecutable(fresh, payload); !e.empty()) return e;
  fs::remove(toPath(old), ec);
  const bool had = fs::exists(toPath(target), ec);
  // On a first installation there is nothing to move aside, and nothing to restore later.
  if (had) {
    fs::rename(toPath(target), toPath(old), ec);
    if (ec) return "die laufende Version lässt sich nicht ersetzen (bitte VESK Studio schließen): " + ec.message();
  }
  fs::rename(toPath(fresh), toPath(target), ec);
  if (ec) {
    // Put the previous version back, so a failed update leaves a working program.
    std::string msg = ec.message();
    if (had) fs::rename(toPath(old), toPath(target), ec);
    return msg;
  }
  // The result is ignored because the new program is already in place; a leftover is tried again
  // by the next installation.
  fs::remove(toPath(old), ec);
  (void)platform::CreateShortcuts(target);
  platform::RegisterUninstall(target, version);
  return {};
}

int runInstaller(const std::vector<std::string>& args, std::string_view payload, std::string_view versionText) {
  const bool silent = std::any_of(args.begin(), args.end(), isSilentArg);
  if (payload.size() < kMinPayload) {
    platform::MsgBox(kCaption, "Dieses Setup enthält keine Programmdatei.", false);
    return 1;
  }
  const std::string folder = platform::InstallDir();
  const std::string target = pathText(toPath(folder) / toPath(platform::programFileName()));
  std::error_code ec;
  // Only selects the wording of the question; install checks for the old file itself.
  const bool present = fs::exists(toPath(target), ec);
  if (!silent) {
    std::string question =
        present ? "VESK Studio ist schon installiert und wird aktualisiert. Deine Datenbank und Designs bleiben "
                  "erhalten.\n\nFortfahren?"
                : "VESK Studio installieren?\n\nZiel: " + folder +
                      "\n\nEs werden Verknüpfungen auf dem Desktop und im Startmenü angelegt. Administratorrechte "
                      "sind nicht nötig.";
    // Declining counts as a normal end, hence status 0.
    if (!platform::MsgBox(kCaption, question, true)) return 0;
  }
  if (std::string e = install(folder, target, payload, trim(versionText)); !e.empty()) {
    platform::MsgBox(kCaption, "Installation fehlgeschlagen:\n" + e, false);
    return 1;
  }
  // Silent mode short-circuits the question and starts the program directly.
  if (silent || platform::MsgBox(kCaption, "Fertig! VESK Studio wurde installiert.\n\nJetzt starten?", true))
    platform::Launch(target);
  return 0;
}

}  // namespace vesk
