// The setup program and the uninstall command on Linux: a per-user install
// under a temporary HOME, the .desktop entries, the uninstall manifest, and
// the removal of exactly what was installed. (On Windows the installer writes
// the registry and the user's profile: tests/windows checks that under Wine.)
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "support/run.h"
#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using testing::Child;
using testing::eventually;
using testing::readAll;
using testing::TempDir;
using testing::writeAll;

// Reverses the quoting of a desktop entry's Exec value for a single argument.
std::string execProgram(const std::string& value) {
  std::string s;  // the string-value escapes first
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char n = value[++i];
      s += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      s += value[i];
    }
  }
  std::string arg;
  if (!s.empty() && s[0] == '"') {
    for (size_t i = 1; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      arg += s[i];
    }
  } else {
    arg = s;
  }
  std::string out;  // "%%" is a literal percent sign
  for (size_t i = 0; i < arg.size(); ++i) {
    out += arg[i];
    if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
  }
  return out;
}

std::string entryValue(const std::string& text, const std::string& key) {
  size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

// The running processes of exe (Linux: by /proc/<pid>/exe).
std::vector<testing::ProcessId> processesOf(const fs::path& exe) {
  std::vector<testing::ProcessId> found;
#ifndef _WIN32
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ec2;
    fs::path target = fs::read_symlink(it->path() / "exe", ec2);
    if (!ec2 && target == exe) found.push_back(std::stoll(pathText(it->path().filename())));
  }
#endif
  return found;
}

class Setup : public ::testing::Test {
 protected:
  TempDir dir;
  // A home folder whose name needs quoting everywhere.
  fs::path home = dir.path / "Jo's 100% $Home";
  fs::path share = home / ".local" / "share";
  fs::path folder = share / "VESK Studio";
  fs::path target = folder / "VESK-Studio";
  fs::path menuEntry = share / "applications" / "vesk-studio.desktop";
  fs::path deskEntry = home / "Desktop" / "vesk-studio.desktop";
  fs::path manifest = folder / "uninstall.json";
  fs::path data = folder / "VESK-Studio-Daten";
  int runs = 0;

  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the Linux install (.desktop entries, uninstall manifest); Windows' is checked under Wine by tests/windows";
#endif
    fs::create_directories(home / "Desktop");
    fs::create_directories(dir.path / "bin");  // PATH without browsers or tools
  }
  void TearDown() override {
    for (auto p : processesOf(target)) testing::killProcess(p);  // what a test started itself
  }
  struct Result {
    int status;
    std::string out;
  };
  Result run(const std::string& exe, const std::vector<std::string>& args, const std::string& answers) {
    fs::path out = dir.path / toPath("run" + std::to_string(++runs) + ".txt");
    Child c(exe, args,
            {{"HOME", pathText(home)}, {"PATH", pathText(dir.path / "bin")}, {"XDG_DATA_HOME", ""},
             {"XDG_CONFIG_HOME", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
            answers, out);
    int st = c.wait();
    return {st, readAll(out)};
  }
  Result install(const std::string& answers, std::vector<std::string> args = {}) {
    return run(VESK_INSTALLER, args, answers);
  }
  Result uninstall(const std::string& answers) { return run(pathText(target), {"--uninstall"}, answers); }
};

TEST_F(Setup, InstallsPerUserWithEntriesAndManifest) {
  Result r = install("j\nn\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("VESK Studio Setup"), std::string::npos);
  EXPECT_NE(r.out.find("VESK Studio installieren?\n\nZiel: " + pathText(folder) + "\n\nEs werden Verknüpfungen"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Fertig! VESK Studio wurde installiert.\n\nJetzt starten?"), std::string::npos);

  // The embedded program, byte for byte, executable.
  ASSERT_TRUE(fs::exists(target));
  EXPECT_TRUE(readAll(target) == readAll(VESK_BINARY));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms(0777), fs::perms(0755));
  EXPECT_FALSE(fs::exists(toPath(pathText(target) + ".new")));
  EXPECT_FALSE(fs::exists(toPath(pathText(target) + ".old")));

  for (const fs::path& entry : {menuEntry, deskEntry}) {
    SCOPED_TRACE(pathText(entry));
    std::string text = readAll(entry);
    ASSERT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_EQ(entryValue(text, "Name"), "VESK Studio");
    EXPECT_EQ(execProgram(entryValue(text, "Exec")), pathText(target)) << entryValue(text, "Exec");
    EXPECT_EQ(entryValue(text, "Path"), pathText(folder));
  }
  EXPECT_EQ(fs::status(deskEntry).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

  Json m = Json::parse(readAll(manifest));
  EXPECT_EQ(m["displayName"], "VESK Studio");
  EXPECT_EQ(m["displayVersion"], "1.3.0");
  EXPECT_EQ(m["installLocation"], pathText(folder));
  EXPECT_EQ(m["uninstall"], Json::array({pathText(target), "--uninstall"}));
  EXPECT_EQ(m["shortcuts"], Json::array({pathText(menuEntry), pathText(deskEntry)}));

  // A second run updates in place and says so.
  Result again = install("n\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("VESK Studio ist schon installiert und wird aktualisiert."), std::string::npos)
      << again.out;
}

TEST_F(Setup, DecliningInstallsNothing) {
  Result r = install("n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(menuEntry));
  Result closed = install("");  // no answer at all counts as No
  EXPECT_EQ(closed.status, 0);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Setup, SetupWithoutProgramRefusesEvenSilently) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"/S"}}) {
    Result r = run(VESK_INSTALLER_SMALL, args, "j\nj\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Dieses Setup enthält keine Programmdatei."), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST_F(Setup, UninstallKeepsTheDataUnlessConfirmed) {
  ASSERT_EQ(install("j\nn\n").status, 0);
  writeAll(data / "library.json", "{}");
  writeAll(toPath(pathText(target) + ".old"), "alt");

  // "No" to the first question changes nothing.
  Result no = uninstall("n\n");
  EXPECT_EQ(no.status, 0);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::exists(menuEntry));
  EXPECT_TRUE(fs::exists(manifest));

  // "No" to the second: the program goes, the data stays.
  Result r = uninstall("j\nn\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Nein = die Daten bleiben im Ordner " + pathText(data) + " erhalten."), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("VESK Studio wurde deinstalliert."), std::string::npos);
  EXPECT_TRUE(eventually([&] { return !fs::exists(target) && !fs::exists(toPath(pathText(target) + ".old")); }));
  EXPECT_FALSE(fs::exists(menuEntry));
  EXPECT_FALSE(fs::exists(deskEntry));
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_EQ(readAll(data / "library.json"), "{}");

  // Installed again, "Yes" to both: the install folder goes with the data.
  ASSERT_EQ(install("j\nn\n").status, 0);
  EXPECT_EQ(readAll(data / "library.json"), "{}");  // the installer never touches the data
  ASSERT_EQ(uninstall("j\nj\n").status, 0);
  EXPECT_TRUE(eventually([&] { return !fs::exists(folder); }));
  EXPECT_FALSE(fs::exists(menuEntry));
  EXPECT_TRUE(fs::exists(share / "applications"));  // only what the setup made
  EXPECT_TRUE(fs::exists(home / "Desktop"));
}

TEST_F(Setup, SilentInstallStartsTheProgramAndUninstallEndsIt) {
  Result r = install("", {"--SILENT"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("installieren?"), std::string::npos);  // no question asked
  ASSERT_TRUE(fs::exists(target));
  // The started copy serves once it has written its port file into its data folder.
  ASSERT_TRUE(eventually([&] { return !processesOf(target).empty() && fs::exists(data / "port"); }))
      << readAll(dir.path / "run1.txt");
  std::vector<testing::ProcessId> running = processesOf(target);

  ASSERT_EQ(uninstall("j\nn\n").status, 0);
  // The running copy was ended; the uninstalling process itself was not.
  for (auto p : running) EXPECT_TRUE(eventually([&] { return !testing::processAlive(p) || processesOf(target).empty(); }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(target); }));
  EXPECT_TRUE(fs::exists(data / "port"));  // the data folder stays
}

}  // namespace
}  // namespace vesk
