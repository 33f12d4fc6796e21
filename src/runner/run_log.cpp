/*
 * Stamps each message with the journal's date and time, shows it on the view first, and appends it
 * to the journal only while one is open; ReportFailure marks the run failed, then logs either a
 * skip or a stop.
 */
#include "runner/run_log.h"

#include <string>

#include "platform/codepage.h"
#include "platform/localtime.h"

namespace brastovel::runner {

using platform::operator""_cp1251;

void RunLog::OpenJournal(std::string_view fileName) {
    m_journal = std::make_unique<Journal>(fileName);
}

void RunLog::WriteLog(std::string_view message) {
    const std::string dateTime = platform::JournalDateTime();
    m_view.ShowMessage(dateTime, message);
    if (!m_journal) return;
    std::string line = dateTime;
    line += ' ';
    line += message;
    m_journal->WriteLine(line);
}

void RunLog::ReportFailure(std::string_view reason) {
    // Set before the write, so the run counts as failed even if the journal then throws.
    m_failureReported = true;
    const std::string_view prefix =
        m_interrupt ? "Работа программы прекращена из-за "_cp1251 : "Действие пропущено из-за "_cp1251;
    WriteLog(std::string(prefix) + std::string(reason));
    if (m_interrupt) throw EOperationAborted();
}

}  // namespace brastovel::runner
