#pragma once
// The program's arguments and its console, the same way on every system.
#include <string>
#include <vector>

namespace vesk::platform {

// The arguments after the program name, as UTF-8. On Windows they are read
// from the UTF-16 command line (GetCommandLineW), since argv carries them in
// the ANSI code page, where a name outside it cannot arrive; elsewhere they
// are argv[1..].
std::vector<std::string> programArguments(int argc, char** argv);

// Makes standard output and standard error reach the console the program was
// started from, writing UTF-8. A Windows GUI program has no console of its
// own: it attaches to its parent's, unless its output already goes somewhere
// (a pipe or a file). Call it only in the modes that print (help, developer
// commands, the self-test): a program attached to a console is ended when
// that console closes. Elsewhere nothing needs doing.
void useParentConsole();

}  // namespace vesk::platform
