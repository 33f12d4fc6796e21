#pragma once
// Command lines in the form of the original platform: one text, split into words here, never
// handed to a shell.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brastovel::platform {

// Splits a text into arguments by the Windows rules: blanks and tabs separate words; double
// quotes group (and are removed); 2n backslashes before a quote give n backslashes and the quote
// acts, 2n+1 give n backslashes and a literal quote; two quotes inside a quoted part give a
// literal quote; other backslashes are literal. No other character is special: ";", "|", "$",
// "~" and "*" are plain text.
std::vector<std::string> SplitArguments(std::string_view text);

// The executable file that name stands for: a name with a "/" must itself name an executable
// regular file (relative names are taken from the current directory); a name without one is
// looked for in the folders of $PATH. Nothing when there is no such file.
std::optional<std::string> FindExecutable(std::string_view name);

struct ProgramCommand {
    std::string program;                 // the program word as written (becomes argv[0])
    std::string executable;              // the file that is started
    std::vector<std::string> arguments;  // argv[1..]
};

// Resolves the program word of a command line the way the original platform does:
// - A first word in double quotes is the program, quotes removed.
// - Otherwise, when the line holds blanks, the blank-separated prefixes are tried in turn,
//   shortest first, and the whole line last ("/opt/my tools/run x" tries "/opt/my", then
//   "/opt/my tools/run", then "/opt/my tools/run x"); the first that FindExecutable resolves is
//   the program.
// The text after the program word is split by SplitArguments. Nothing when no program is found
// (including an empty or blank line).
std::optional<ProgramCommand> ResolveCommandLine(std::string_view commandLine);

}  // namespace brastovel::platform
