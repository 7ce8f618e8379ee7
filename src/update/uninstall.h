#pragma once
// The uninstall command (--uninstall), run by the uninstall entry.

namespace vesk {

// Asks twice, ends other running copies, removes the shortcuts and the
// uninstall entry, and has the program files (and, when the user agrees, the
// data folder beside them) deleted once this process has exited.
// Returns the exit status (always 0: nothing here reports failures).
int runUninstall();

}  // namespace vesk
