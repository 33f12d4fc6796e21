#pragma once
// One run of the runner: reads Brastovel.ini of the current directory, performs the actions of the
// range once, in number order, writes the journal log.txt, and ends.

#include <optional>
#include <string>
#include <string_view>

#include "common/configkeys.h"
#include "common/dialup.h"
#include "common/inifile.h"
#include "platform/message_loop.h"
#include "runner/action_range.h"
#include "runner/protocol_action_table.h"
#include "runner/run_log.h"
#include "runner/run_view.h"

namespace brastovel::runner {

// The program's exit status.
enum class ExitStatus : int {
    Normal = 0,           // the run ended normally and no failure was reported
    FailureReported = 1,  // the run ended normally after at least one ReportFailure
    RunError = 2,         // the run was ended by its error trap ("!!! Error:" line)
    AlreadyRunning = 3,   // another run of the same user was going on; nothing was written
};

struct RunOptions {
    std::string argument;  // the program's first argument (Windows-1251), the action range
    std::string pppPidFolder = common::DefaultPppPidFolder();  // where HangUpDialUp looks
};

class Run {
public:
    // loop is the thread's message loop; the run lets it work between actions and the action kinds
    // wait in it.
    Run(RunOptions options, platform::MessageLoop& loop, RunView& view, ProtocolActionTable kinds);

    // The whole run: start line, the action loop, the normal-end line; any error ends the loop
    // and is written as "!!! Error:" + its text instead of the normal-end line. Then, in every
    // case, the dial-up links are hung up (DialUpDisconnect) and the journal is closed. Never
    // throws for the run's own errors.
    ExitStatus Execute();

private:
    void Perform();
    void PerformActions(const common::IniFile& ini, ActionRange range);
    ActionEnd PerformAccountPart(const common::IniFile& ini, const common::ActionSettings& action, int number,
                                 int previousAccount);
    FileMaskTable BuildMaskTable(const common::ActionSettings& action);
    void ReportError(std::string_view text);
    void Finish();

    RunOptions m_options;
    platform::MessageLoop& m_loop;
    RunView& m_view;
    RunLog m_log;
    common::RunSettings m_settings;
    std::optional<RunContext> m_context;  // declared before the kinds, which may keep a reference
    ProtocolActionTable m_kinds;
};

}  // namespace brastovel::runner
