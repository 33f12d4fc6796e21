#pragma once
// WriteLog and ReportFailure: the only ways the runner reports anything. Every message goes to the
// view and, while the journal is open, into "log.txt" as "<date> <time> <message>".

#include <memory>
#include <stdexcept>
#include <string_view>

#include "runner/journal.h"
#include "runner/run_view.h"

namespace brastovel::runner {

// The stop that ReportFailure raises when Interrupt is set; the run's error trap ends the run.
class EOperationAborted : public std::runtime_error {
public:
    EOperationAborted() : std::runtime_error("Operation aborted") {}
};

class RunLog {
public:
    explicit RunLog(RunView& view) : m_view(view) {}

    // Opens the journal for appending (Log on); throws as Journal does.
    void OpenJournal(std::string_view fileName);
    // Closes the journal if it is open; nothing is written any more, the view still shows.
    void CloseJournal() { m_journal.reset(); }

    // When set, ReportFailure stops the run.
    void SetInterrupt(bool interrupt) { m_interrupt = interrupt; }

    // Shows the message and, with the journal open, writes its line; a journal that refuses the
    // line raises that error (after the view has shown the message).
    void WriteLog(std::string_view message);

    // Writes "Работа программы прекращена из-за " + reason and raises EOperationAborted when
    // Interrupt is set; otherwise writes "Действие пропущено из-за " + reason and returns, and the
    // caller goes on with the next action.
    void ReportFailure(std::string_view reason);

    // True once ReportFailure has been called in this run.
    bool FailureReported() const { return m_failureReported; }

private:
    RunView& m_view;
    std::unique_ptr<Journal> m_journal;
    bool m_interrupt = false;
    bool m_failureReported = false;
};

}  // namespace brastovel::runner
