#pragma once
// The account part of an action: what the driver hands to the action kind that the account's
// Protocol selects (FTP, mail send, mail receive), and what it gets back.

#include <string>
#include <string_view>

#include "common/configkeys.h"
#include "platform/message_loop.h"
#include "runner/filemasks.h"
#include "runner/run_log.h"
#include "runner/run_view.h"

namespace brastovel::runner {

// What stays the same for the whole run. A kind gets it once, when it is made at its first use; it
// outlives the kind, which may keep a reference to it.
struct RunContext {
    const common::RunSettings& settings;
    std::string tempFolder;       // the system temporary folder, ending in "/"
    platform::MessageLoop& loop;  // the run's thread loop, in which the clients wait
    RunLog& log;                  // WriteLog and ReportFailure
    RunView& view;                // status text and progress
};

// One action with an account.
struct ActionContext {
    int number = 0;  // N of section "action"N
    const common::ActionSettings& action;
    const common::AccountSettings& account;  // password deciphered
    const FileMaskTable& masks;
    // LocalPath with a "/" appended when it does not end in one; empty when LocalPath is empty,
    // which means the current directory both for searching and for the files' names.
    std::string localFolder;
    int previousAccount = 0;  // Account of the last active action before this one; 0 for the first

    std::string FullLocalName(std::string_view fileName) const { return localFolder + std::string(fileName); }
};

enum class ActionEnd : int {
    NextAction,  // done, or skipped after ReportFailure: the loop goes on
    LeaveLoop,   // the run leaves the action loop (and ends normally)
};

// An action kind. It is made once per run at its first use and lives until the run ends, so that
// its client and connection can serve the following actions on the same account. Errors that are
// not failures of the action (a malformed mask, a file that cannot be created) are raised and end
// the run through its error trap.
class ProtocolAction {
public:
    virtual ~ProtocolAction() = default;
    virtual ActionEnd Perform(const ActionContext& action) = 0;
};

}  // namespace brastovel::runner
