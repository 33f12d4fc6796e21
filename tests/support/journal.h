#pragma once
// The journal (log.txt) as tests read it.

#include <filesystem>
#include <string>
#include <vector>

namespace brastovel::testing {

// The messages of the journal at path, in order, without date and time. Checks (as non-fatal test
// failures) that every line reads "dd.mm.yyyy H:mm:ss message" and that the journal ends with CR LF.
std::vector<std::string> JournalMessages(const std::filesystem::path& path);

}  // namespace brastovel::testing
