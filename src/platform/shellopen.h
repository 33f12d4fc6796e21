#pragma once
// The shell's "open": the system's own programs are started directly, documents and addresses
// through the desktop's opener. Neither waits for what it started, and neither uses a shell.

#include <string>
#include <string_view>
#include <vector>

namespace brastovel::platform {

// Starts the program name ("brastovel-config") with arguments: first the file of that name in
// ProgramFolder(), then the folders of $PATH. false when it is found nowhere or cannot be
// started.
bool OpenProgram(std::string_view name, const std::vector<std::string>& arguments);

// Opens a document, a web address or a "mailto:" address with xdg-open from $PATH (target is
// one argument). false when xdg-open is missing or cannot be started; what xdg-open does later
// is not reported.
bool OpenDocument(std::string_view target);

}  // namespace brastovel::platform
