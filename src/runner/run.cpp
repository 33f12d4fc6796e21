/*
 * Drives one run: it reads the ini file and run settings, opens the journal, parses the argument
 * into an action range, then walks the numbered actions, running Execute programs directly and
 * handing any account part to the protocol action table. The RunContext is built only after
 * settings and journal are ready. Anything thrown inside Perform is caught in Execute and written
 * as one error line, and Finish hangs up and closes the journal before the exit status is chosen.
 */
#include "runner/run.h"

#include "platform/codepage.h"
#include "platform/tempfolder.h"
#include "runner/execute_action.h"

namespace brastovel::runner {
namespace {

using platform::operator""_cp1251;

constexpr std::string_view kJournalFileName = "log.txt";

// Empty for an empty LocalPath: the current directory, for searching and naming alike.
std::string LocalFolder(std::string_view localPath) {
    std::string folder(localPath);
    // A slash is added only when missing: "in" becomes "in/", "in/" stays as it is, so file names
    // can be appended directly.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string Joined(const std::vector<std::string>& pieces, char separator) {
    std::string text;
    for (const auto& piece : pieces) {
        // The separator goes before every piece but the first, so {"a", "b"} gives "a;b"; while
        // text is still empty no separator is added, so empty leading pieces add nothing.
        if (!text.empty()) text += separator;
        text += piece;
    }
    return text;
}

}  // namespace

Run::Run(RunOptions options, platform::MessageLoop& loop, RunView& view, ProtocolActionTable kinds)
    : m_options(std::move(options)), m_loop(loop), m_view(view), m_log(view), m_kinds(std::move(kinds)) {}

ExitStatus Run::Execute() {
    bool trapped = false;
    try {
        Perform();
    } catch (const std::exception& error) {
        trapped = true;
        ReportError(error.what());
    }
    Finish();
    if (trapped) return ExitStatus::RunError;
    // Without an error, only ReportFailure decides: one skipped action is enough for
    // FailureReported.
    return m_log.FailureReported() ? ExitStatus::FailureReported : ExitStatus::Normal;
}

void Run::Perform() {
    const common::IniFile ini(common::kIniFileName);
    m_settings = common::ReadRunSettings(ini, common::Reader::Runner);
    // Set before any action runs, since it decides whether ReportFailure throws.
    m_log.SetInterrupt(m_settings.interrupt);
    if (m_settings.log) m_log.OpenJournal(kJournalFileName);
    m_log.WriteLog("   ***начало работы***"_cp1251);
    const ActionRange range = ParseActionRange(m_options.argument);
    // Built only after settings and log are ready; if the ini or the range fails earlier, it stays
    // empty and no action runs.
    m_context.emplace(m_settings, platform::TempFolder(), m_loop, m_log, m_view);
    PerformActions(ini, range);
    m_log.WriteLog(" *** Нормальное окончание работы ***"_cp1251);
}

// Actions are numbered without gaps: the loop ends at the first number without an Action value.
void Run::PerformActions(const common::IniFile& ini, ActionRange range) {
    int lastActiveAccount = 0;
    // Starts at range.first and stops at the first missing action number, even before range.last
    // is reached.
    for (int number = range.first; common::ActionExists(ini, number); ++number) {
        m_loop.ProcessMessages();  // the tray icon and its menu stay responsive between actions
        // Checked after the pump and ActionExists, so a range whose first exceeds its last ends
        // here at its first existing number.
        if (number > range.last) return;
        const auto action = common::ReadActionSettings(ini, number, common::Reader::Runner);
        if (action.active) {
            // The account of the last active action before this one, 0 at the start; inactive
            // actions leave it unchanged.
            const int previousAccount = lastActiveAccount;
            lastActiveAccount = action.account;
            // An Execute action may also have an account, whose part is then performed after the
            // program.
            if (action.action == static_cast<int>(common::ActionKind::Execute)) ExecuteProgram(m_log, action);
            if (action.account != 0 &&
                PerformAccountPart(ini, action, number, previousAccount) == ActionEnd::LeaveLoop)
                return;
        }
        if (number == range.last) return;  // also keeps the counter from overflowing
    }
}

ActionEnd Run::PerformAccountPart(const common::IniFile& ini, const common::ActionSettings& action,
                                  int number, int previousAccount) {
    const auto account = common::ReadAccountSettings(ini, action.account, common::Reader::Runner);
    const FileMaskTable masks = BuildMaskTable(action);
    const ActionContext context{.number = number,
                                .action = action,
                                .account = account,
                                .masks = masks,
                                .localFolder = LocalFolder(action.localPath),
                                .previousAccount = previousAccount};
    // protocol is the account's raw number; LeaveLoop from the kind ends the whole action loop.
    return m_kinds.Perform(account.protocol, *m_context, context);
}

FileMaskTable Run::BuildMaskTable(const common::ActionSettings& action) {
    // Masks past the limit of FromFileMask come back as IgnoredMasks and are only logged, joined
    // by ';'.
    FileMaskTable masks = FileMaskTable::FromFileMask(action.fileMask, action.account);
    if (!masks.IgnoredMasks().empty())
        m_log.WriteLog(std::string("Маски после десятой не используются: "_cp1251) +
                       Joined(masks.IgnoredMasks(), ';'));
    return masks;
}

// The journal itself may be what failed; the view has shown the line in any case, and the run
// must still hang up and end.
void Run::ReportError(std::string_view text) {
    try {
        m_log.WriteLog(std::string("!!! Error:") + std::string(text));
    } catch (const std::exception&) {
    }
}

void Run::Finish() {
    // Runs even after an error, with m_settings as last assigned, so a failed ini read leaves its
    // initial value.
    if (m_settings.dialUpDisconnect) common::HangUpDialUp(m_options.pppPidFolder);
    m_log.CloseJournal();
}

}  // namespace brastovel::runner
