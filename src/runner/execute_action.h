#pragma once
// The execute step of an action whose Action is 3: run a program and wait for it.

#include "common/configkeys.h"
#include "runner/run_log.h"

namespace brastovel::runner {

// Writes "Выполнение " + LocalPath + " " + FileMask, runs that command line with RunAndWait (no
// shell; a program path with blanks is written in quotes) and waits for the program, then writes
// "Выполнение прошло успешно", or "!!!Выполнение не удалось" when it could not be started. The
// program's exit code does not matter, and a failed start is no failure of the action.
void ExecuteProgram(RunLog& log, const common::ActionSettings& action);

}  // namespace brastovel::runner
