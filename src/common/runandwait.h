#pragma once
// Runs a program of the execute action and waits for it.

#include <string_view>

namespace brastovel::common {

// Starts the program of commandLine (Windows-1251) and waits without limit until it ends.
// The program word and the arguments follow platform::ResolveCommandLine: a quoted first word is
// the program; otherwise blank-separated prefixes are tried until one names an executable file;
// the rest is split into arguments by the Windows rules. Nothing goes through a shell: a
// FileMask of "; rm -rf ~" gives the arguments ";", "rm", "-rf" and "~". The program inherits the
// current directory, the environment and the standard descriptors, no other descriptor.
// Returns false at once, without waiting, when no program can be started; true when it was
// started and has ended, whatever its exit code.
bool RunAndWait(std::string_view commandLine);

}  // namespace brastovel::common
