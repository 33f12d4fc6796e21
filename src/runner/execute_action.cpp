/*
 * Runs an action's program with its file mask as argument text, logging the command line and
 * whether the start succeeded.
 */
#include "runner/execute_action.h"

#include <string>

#include "common/runandwait.h"
#include "platform/codepage.h"

namespace brastovel::runner {

using platform::operator""_cp1251;

void ExecuteProgram(RunLog& log, const common::ActionSettings& action) {
    // A single blank always joins the path and the mask, even when the mask is empty.
    const std::string commandLine = action.localPath + " " + action.fileMask;
    log.WriteLog(std::string("Выполнение "_cp1251) + commandLine);
    log.WriteLog(common::RunAndWait(commandLine) ? "Выполнение прошло успешно"_cp1251
                                                 : "!!!Выполнение не удалось"_cp1251);
}

}  // namespace brastovel::runner
