// The command texts the Windows shell helpers hand to cmd and PowerShell.
#include "platform/cmdline.h"

#include <gtest/gtest.h>

namespace vesk::platform {
namespace {

// Each path travels in an environment variable numbered by its position, and the command text
// holds nothing but those variable names. The text is therefore the same whatever characters the
// paths contain.
TEST(SelfDeleteCommand, PathsNeverEnterTheCommandText) {
  // Paths cmd would expand, split or run if they were written into the text.
  const std::vector<std::string> paths = {
      "C:\\Users\\Jo 100%\\AppData\\Local\\Programs\\VESK Studio",
      "C:\\Temp\\%PATH%\\VESK-Studio.exe",
      "C:\\a & del C:\\b\\VESK-Studio.exe.old",
  };
  DeleteCommand c = selfDeleteCommand(paths, {true, false, false});
  // The three pings serve as a pause of about two seconds before the deleting starts. The flags
  // run parallel to the paths: true gives rmdir for a folder, false gives del for a file.
  EXPECT_EQ(c.text,
            "ping -n 3 127.0.0.1 >nul & rmdir /s /q \"%VESK_DEL_0%\" & del /f /q \"%VESK_DEL_1%\" & "
            "del /f /q \"%VESK_DEL_2%\"");
  ASSERT_EQ(c.env.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(c.env[i].first, "VESK_DEL_" + std::to_string(i));
    EXPECT_EQ(c.env[i].second, paths[i]);  // handed over unchanged
  }
  // Without paths the pause remains, with no trailing "&".
  EXPECT_EQ(selfDeleteCommand({}, {}).text, "ping -n 3 127.0.0.1 >nul");
}

TEST(ShortcutScript, QuotesEveryPathAsOnePowerShellString) {
  // {text, PowerShell string}
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Users\\Jo", "'C:\\Users\\Jo'"},
      {"C:\\Users\\O'Brien", "'C:\\Users\\O''Brien'"},
      {"''", "''''''"},
      {"", "''"},
  };
  // Inside single quotes PowerShell needs just the quote itself doubled. Two quotes thus become
  // four, plus the outer pair makes six, and empty text still gives a valid empty string.
  for (const auto& [text, quoted] : cases) EXPECT_EQ(psQuote(text), quoted) << text;

  const std::string exe = "C:\\Users\\O'Brien\\AppData\\Local\\Programs\\VESK Studio\\VESK-Studio.exe";
  // One loop writes both shortcuts. The desktop folder is asked for when the script runs, while
  // the other paths are fixed text. The icon index ",0" belongs inside the quoted string, after
  // the program path.
  EXPECT_EQ(shortcutScript("C:\\Users\\O'Brien\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\VESK "
                           "Studio.lnk",
                           exe, "C:\\Users\\O'Brien\\AppData\\Local\\Programs\\VESK Studio"),
            "$w=New-Object -ComObject WScript.Shell;foreach($l in @('C:\\Users\\O''Brien\\AppData\\Roaming\\Microsoft"
            "\\Windows\\Start Menu\\Programs\\VESK Studio.lnk',(Join-Path ([Environment]::GetFolderPath('Desktop')) "
            "'VESK Studio.lnk'))){$s=$w.CreateShortcut($l);$s.TargetPath='C:\\Users\\O''Brien\\AppData\\Local\\Programs"
            "\\VESK Studio\\VESK-Studio.exe';$s.WorkingDirectory='C:\\Users\\O''Brien\\AppData\\Local\\Programs\\VESK "
            "Studio';$s.IconLocation='C:\\Users\\O''Brien\\AppData\\Local\\Programs\\VESK Studio\\VESK-Studio.exe,0';"
            "$s.Description='VESK Studio';$s.Save()}");
}

TEST(RevealCommandLine, ThePathIsQuotedOnItsOwnAfterTheSwitch) {
  // {path, command line}: Explorer needs the quotes around the path alone,
  // or a path with a blank opens the wrong folder.
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"C:\\Users\\Jürgen\\AppData\\Local\\Programs\\VESK Studio\\VESK-Studio-Daten\\exports\\a.zip",
       "explorer.exe /select,\"C:\\Users\\Jürgen\\AppData\\Local\\Programs\\VESK Studio\\VESK-Studio-Daten\\exports\\a.zip\""},
      {"D:\\Packs\\jbib_000_u.ydd", "explorer.exe /select,\"D:\\Packs\\jbib_000_u.ydd\""},
  };
  // The second path has no blank and is quoted all the same, so the quotes do not depend on the
  // path's content.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(revealCommandLine(c.path), c.want);
  }
}

}  // namespace
}  // namespace vesk::platform
