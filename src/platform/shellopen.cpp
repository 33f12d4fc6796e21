/*
 * Starts programs and documents without waiting for them. OpenProgram looks for a named program
 * beside the running one, then on the search path. OpenDocument hands its target to xdg-open. Both
 * start the program detached, with the bare name as the first argument.
 */
#include "platform/shellopen.h"

#include "platform/commandline.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"

namespace brastovel::platform {
namespace {

bool StartWith(const std::string& executable, std::string_view program,
               const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{std::string(program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return StartDetached(executable, argv);
}

}  // namespace

bool OpenProgram(std::string_view name, const std::vector<std::string>& arguments) {
    // A name containing a slash is a path rather than a program name, so it is refused rather than
    // searched for.
    if (name.empty() || name.find('/') != std::string_view::npos) return false;
    const std::string folder = ProgramFolder();
    if (!folder.empty()) {
        if (auto sibling = FindExecutable(folder + std::string(name)))
            return StartWith(*sibling, name, arguments);
    }
    if (auto installed = FindExecutable(name)) return StartWith(*installed, name, arguments);
    return false;
}

bool OpenDocument(std::string_view target) {
    const std::optional<std::string> opener = FindExecutable("xdg-open");
    return opener && StartWith(*opener, "xdg-open", {std::string(target)});
}

}  // namespace brastovel::platform
