/*
 * Resolves the command line into an executable and its arguments. It starts the executable with
 * the program word as the first argv entry, then blocks in Wait until the program ends. It returns
 * false only when resolving or starting fails.
 */
#include "common/runandwait.h"

#include "platform/commandline.h"
#include "platform/process.h"

namespace brastovel::common {

bool RunAndWait(std::string_view commandLine) {
    std::optional<platform::ProgramCommand> command = platform::ResolveCommandLine(commandLine);
    if (!command) return false;
    std::vector<std::string> argv{command->program};
    argv.insert(argv.end(), command->arguments.begin(), command->arguments.end());
    std::optional<platform::Process> process = platform::Process::Start(command->executable, argv);
    if (!process) return false;
    process->Wait();
    return true;
}

}  // namespace brastovel::common
