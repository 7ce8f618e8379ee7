#pragma once
// The setup program: installs the embedded main program for the current user,
// creates the shortcuts and the uninstall entry, and offers to start it.
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Installs payload as target inside folder: ends running copies, writes
// target + ".new", moves the old file aside, moves the new one in place,
// creates the shortcuts and registers the uninstall entry. When the new file
// cannot be moved in place, the previous version is put back. Returns "" or the
// error text.
std::string install(const std::string& folder, const std::string& target, std::string_view payload,
                    const std::string& version);

// The setup program's main flow over its arguments (after the program name),
// the embedded program and the embedded version text. Returns the exit status.
int runInstaller(const std::vector<std::string>& args, std::string_view payload, std::string_view versionText);

}  // namespace vesk
