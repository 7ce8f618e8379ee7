#pragma once
// Command texts of the Windows shell helpers, built without any OS call so
// they can be checked on every platform.
//
// Delayed deletion: cmd expands %name% even inside double quotes, so a path such as
// "C:\Users\Jo 100%\..." written into the text could delete something else.
// The paths therefore travel in environment variables VESK_DEL_<n>; the text
// only names them, and cmd does not expand the "%" of a variable's value again.
#include <string>
#include <utility>
#include <vector>

namespace vesk::platform {

struct DeleteCommand {
  std::string text;                                      // for "cmd /c"
  std::vector<std::pair<std::string, std::string>> env;  // variables to set for cmd
};

// A pause of about two seconds (so the caller can exit first), then for each
// path "rmdir /s /q" when folders[i] is true, else "del /f /q".
inline DeleteCommand selfDeleteCommand(const std::vector<std::string>& paths, const std::vector<bool>& folders) {
  DeleteCommand c;
  c.text = "ping -n 3 127.0.0.1 >nul";
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string var = "VESK_DEL_" + std::to_string(i);
    c.text += (i < folders.size() && folders[i]) ? " & rmdir /s /q \"%" : " & del /f /q \"%";
    c.text += var + "%\"";
    c.env.emplace_back(var, paths[i]);
  }
  return c;
}

// A PowerShell single-quoted string: single quotes inside are doubled, so a
// path like "C:\Users\O'Brien" stays one string.
inline std::string psQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The PowerShell script that creates the start-menu and desktop shortcuts to
// exe (working folder `folder`, first icon of exe, description "VESK Studio").
inline std::string shortcutScript(const std::string& startMenuLink, const std::string& exe,
                                  const std::string& folder) {
  return "$w=New-Object -ComObject WScript.Shell;foreach($l in @(" + psQuote(startMenuLink) +
         ",(Join-Path ([Environment]::GetFolderPath('Desktop')) 'VESK Studio.lnk'))){" +
         "$s=$w.CreateShortcut($l);$s.TargetPath=" + psQuote(exe) + ";$s.WorkingDirectory=" + psQuote(folder) +
         ";$s.IconLocation=" + psQuote(exe + ",0") + ";$s.Description='VESK Studio';$s.Save()}";
}

// The command line that opens Explorer with the file at path selected.
// Explorer takes the path after "/select," but wants it quoted on its own:
// "/select,C:\a b\c" quoted as one argument opens the wrong folder for a
// path with a blank. A Windows path cannot hold a double quote.
inline std::string revealCommandLine(const std::string& path) { return "explorer.exe /select,\"" + path + "\""; }

}  // namespace vesk::platform
