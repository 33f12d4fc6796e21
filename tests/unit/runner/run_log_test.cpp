/*
 * Exercises RunLog over a RecordingView. Every WriteLog line reaches the view, and once
 * OpenJournal has succeeded it is also appended to the journal file as a dated CR LF line.
 * Failures to open or write the journal surface as std::runtime_error. ReportFailure either marks
 * the run as failed or, with the interrupt set, throws EOperationAborted.
 */
#include "runner/run_log.h"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/codepage.h"
#include "runner_fixture.h"

namespace brastovel::runner {
namespace {

using platform::operator""_cp1251;

class RunLogTest : public testing::WorkingDirectoryTest {
protected:
    testing::RecordingView view;
    // Declared after view, so view already exists when log is built with a reference to it.
    RunLog log{view};
};

// True for "dd.mm.yyyy H:mm:ss" with one or two hour digits.
bool IsJournalDateTime(std::string_view text) {
    // A '0' in a shape stands for any digit; every other character must match exactly.
    for (const std::string_view shape : {"00.00.0000 0:00:00", "00.00.0000 00:00:00"}) {
        if (text.size() != shape.size()) continue;
        bool matches = true;
        for (std::size_t i = 0; i < shape.size(); ++i)
            matches = matches && (shape[i] == '0' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                                  : text[i] == shape[i]);
        if (matches) return true;
    }
    return false;
}

// Splits "<date> <time> <message>" CR LF lines into date-time and message; fails the test on any
// other shape.
std::vector<std::pair<std::string, std::string>> JournalLines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = text.substr(start, end - start);
        // The second blank ends the time; with no such blank, blank + 1 wraps to 0, so the pair
        // still builds and only the expectation fails.
        const std::size_t blank = line.find(' ', line.find(' ') + 1);
        EXPECT_TRUE(blank != std::string::npos && IsJournalDateTime(line.substr(0, blank))) << line;
        lines.emplace_back(line.substr(0, blank), line.substr(blank + 1));
    }
    // start reaches the end of the text only if the last line was closed by CR LF.
    EXPECT_EQ(start, text.size()) << "the journal does not end with CR LF";
    return lines;
}

TEST_F(RunLogTest, JournalIsAppendedWithDatedWindows1251Lines) {
    testing::WriteFile("log.txt", "earlier run\r\n");
    log.OpenJournal("log.txt");
    log.WriteLog("   ***начало работы***"_cp1251);
    log.WriteLog("second");
    log.CloseJournal();

    const std::string journal = testing::ReadFile("log.txt");
    ASSERT_EQ(journal.rfind("earlier run\r\n", 0), 0u);
    // 13 is the length of "earlier run\r\n", so only the lines added by this run are parsed.
    const auto lines = JournalLines(journal.substr(13));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "   ***начало работы***"_cp1251);
    EXPECT_EQ(lines[1].second, "second");
    EXPECT_EQ(view.messages,
              (std::vector<std::string>{std::string("   ***начало работы***"_cp1251), "second"}));
    // The view gets the same date-time text that starts the journal line.
    EXPECT_EQ(view.dateTimes[0], lines[0].first);
}

TEST_F(RunLogTest, WithoutJournalOnlyTheViewShows) {
    log.WriteLog("message");
    EXPECT_FALSE(std::filesystem::exists("log.txt"));
    EXPECT_EQ(view.messages, std::vector<std::string>{"message"});
}

TEST_F(RunLogTest, JournalFailuresAreErrors) {
    std::filesystem::create_directory("log.txt");
    try {
        log.OpenJournal("log.txt");
        ADD_FAILURE() << "a folder was opened as the journal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot open file log.txt");
    }

    // Opening /dev/full succeeds but every write fails for lack of space, so the error comes from
    // WriteLog, not OpenJournal.
    std::filesystem::create_symlink("/dev/full", "full.txt");
    log.OpenJournal("full.txt");
    try {
        log.WriteLog("lost");
        ADD_FAILURE() << "a full disk was not noticed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot write to file full.txt");
    }
    EXPECT_EQ(view.messages, std::vector<std::string>{"lost"});  // shown before the journal refused it
}

TEST_F(RunLogTest, ReportFailureSkipsOrStops) {
    const std::string_view reason = "неудачного соединения"_cp1251;
    log.ReportFailure(reason);
    EXPECT_TRUE(log.FailureReported());
    EXPECT_EQ(view.messages.back(), "Действие пропущено из-за неудачного соединения"_cp1251);

    // With the interrupt set, ReportFailure shows a different message and then throws instead of
    // returning.
    log.SetInterrupt(true);
    try {
        log.ReportFailure(reason);
        ADD_FAILURE() << "Interrupt did not stop";
    } catch (const EOperationAborted& e) {
        EXPECT_STREQ(e.what(), "Operation aborted");
    }
    EXPECT_EQ(view.messages.back(), "Работа программы прекращена из-за неудачного соединения"_cp1251);
}

}  // namespace
}  // namespace brastovel::runner
