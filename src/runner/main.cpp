// The runner's program entry: options, the single-instance rule, then one run.

#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "platform/instancelock.h"
#include "platform/message_loop.h"
#include "platform/tick.h"
#include "runner/headless_view.h"
#include "runner/protocol_action_table.h"
#include "runner/run.h"
#include "runner/terminal_view.h"

namespace {

using brastovel::runner::ExitStatus;

constexpr std::string_view kHelp = R"(Usage: brastovel [RANGE]
Performs the actions of Brastovel.ini in the current directory once, in number order,
writes the journal log.txt there and exits.

RANGE
  N        action N only
  N-M      actions N to M
  nothing, 0 or anything else: every action from 1 on
The actions must be numbered without gaps: the run stops at the first missing one.

Options
  --help     print this text and exit
  --version  print the version and exit

When standard output is a terminal, every journal message is printed there as well, and
a progress bar shows the file being moved.

Exit status
  0  the run ended normally and no action failed
  1  the run ended normally, but at least one action failed
  2  an error ended the run (the journal's "!!! Error:" line says which)
  3  another run of the same user was going on; nothing was done or written
)";

int ToInt(ExitStatus status) {
    return static_cast<int>(status);
}

// A terminal gets the messages and a progress bar; cron and timers get nothing on standard output.
std::unique_ptr<brastovel::runner::RunView> MakeView() {
    using namespace brastovel;
    // isatty is false under cron, a timer or a pipe, so no echo stream is given.
    if (!::isatty(STDOUT_FILENO)) return std::make_unique<runner::HeadlessView>(nullptr);
    return std::make_unique<runner::TerminalView>(std::cout, runner::TerminalView::ColumnsOf(STDOUT_FILENO),
                                                  platform::TickCount);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brastovel;
    // Only argv[1] is read; further arguments are ignored. It is converted to Windows-1251, the
    // code page the run works in, before it is compared or handed on as the range.
    const std::string argument = argc > 1 ? platform::Cp1251FromUtf8(argv[1]) : std::string();
    // Help and version are answered before the lock is taken, so they work while another run holds
    // it.
    if (argument == "--help") {
        std::cout << kHelp;
        return ToInt(ExitStatus::Normal);
    }
    if (argument == "--version") {
        std::cout << "brastovel " BRASTOVEL_VERSION "\n";
        return ToInt(ExitStatus::Normal);
    }

    // Failures before the run has its journal can only be told on standard error.
    try {
        // The lock lives until main returns, which covers the whole run. A second instance of the
        // same user gets status 3 before any journal is opened.
        const std::optional<platform::InstanceLock> lock = platform::InstanceLock::Acquire("brastovel");
        if (!lock) return ToInt(ExitStatus::AlreadyRunning);
        // The loop and the view are declared before run, which takes references to them, so they
        // are destroyed after it.
        platform::MessageLoop loop;
        const std::unique_ptr<runner::RunView> view = MakeView();
        runner::Run run(runner::RunOptions{argument}, loop, *view, runner::RegisteredProtocolActions());
        // Execute's ExitStatus becomes the process status 0, 1 or 2 listed in the help text.
        return ToInt(run.Execute());
    } catch (const std::exception& error) {
        std::cerr << "brastovel: " << error.what() << "\n";
        return ToInt(ExitStatus::RunError);
    }
}
