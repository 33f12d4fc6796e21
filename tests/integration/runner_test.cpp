// The runner as users start it: the built program in a working directory of its own, with a
// hand-written Brastovel.ini whose execute actions run small recording scripts.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "support/files.h"
#include "support/journal.h"
#include "support/runner_process.h"

namespace brastovel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::operator""_cp1251;
using testing::Clock;
using testing::ReadFile;
using testing::RunnerProcess;
using testing::RunOutcome;
using testing::WriteFile;

// Bounds every run of the program and every wait in Eventually.
constexpr auto kDeadline = 20s;

// Waits (bounded) until the predicate holds.
template <typename Predicate>
bool Eventually(Predicate predicate) {
    // Polls every 20 ms until the deadline. The final check after the loop still counts a
    // predicate that turned true at the last moment.
    for (const auto end = Clock::now() + kDeadline; Clock::now() < end;) {
        if (predicate()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return predicate();
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The built program's path comes from BRASTOVEL_BIN, which the test runner sets.
        ASSERT_NE(std::getenv("BRASTOVEL_BIN"), nullptr) << "run through ctest";
        std::string pattern = (fs::temp_directory_path() / "brastovel-run-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // The recorder appends its arguments, joined by blanks ("$*"), as one line to record.txt,
        // so each run of it adds exactly one line.
        m_recorder = WriteScript("record.sh", "printf '%s\\n' \"$*\" >> '" + Record().string() + "'\n");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    const fs::path& Dir() const { return m_dir; }
    fs::path Record() const { return m_dir / "record.txt"; }
    const std::string& Recorder() const { return m_recorder; }

    // An executable shell script (the runner starts it without a shell; its "#!" line does).
    std::string WriteScript(const fs::path& relative, const std::string& body) {
        const fs::path path = m_dir / relative;
        fs::create_directories(path.parent_path());
        WriteFile(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    void WriteIni(std::string_view text) { WriteFile(m_dir / "Brastovel.ini", text); }

    // Execute actions 1..n of the recorder, action N with the argument "aN".
    std::string ExecuteActions(int count) const {
        // For count 2 this gives "[action1]…FileMask=a1\r\n[action2]…FileMask=a2\r\n". Account=0
        // and Action=3 make each one run the recorder with its FileMask as the argument.
        std::string ini;
        for (int n = 1; n <= count; ++n)
            ini += "[action" + std::to_string(n) + "]\r\nAction=3\r\nAccount=0\r\nLocalPath=" + Recorder() +
                   "\r\nFileMask=a" + std::to_string(n) + "\r\n";
        return ini;
    }

    // The lines that the recorder got, one per run of it.
    std::vector<std::string> Recorded() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(Record()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The journal's messages, without date and time; checks the shape of every line.
    std::vector<std::string> JournalMessages() const { return testing::JournalMessages(m_dir / "log.txt"); }

    // The pipe makes standard output no terminal, so the run prints nothing; the whole run is
    // bounded by kDeadline.
    RunOutcome Start(const std::vector<std::string>& arguments = {}) {
        testing::OutputChannel pipe = testing::PipeChannel();
        EXPECT_TRUE(pipe.output.Valid());
        return testing::RunToEnd(m_dir, arguments, std::move(pipe), kDeadline);
    }

private:
    fs::path m_dir;
    std::string m_recorder;
};

// The _cp1251 literals are in the journal's code page; the terminal test below uses UTF-8 literals
// instead.
const std::string kStart(std::string("   ***начало работы***"_cp1251));
const std::string kNormalEnd(std::string(" *** Нормальное окончание работы ***"_cp1251));
const std::string kSucceeded(std::string("Выполнение прошло успешно"_cp1251));
const std::string kFailed(std::string("!!!Выполнение не удалось"_cp1251));

std::string Executing(const std::string& commandLine) {
    return std::string("Выполнение "_cp1251) + commandLine;
}

TEST_F(RunnerTest, RangeFromTheFirstArgument) {
    WriteIni(ExecuteActions(5));
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> recorded;
    };
    const std::vector<std::string> all{"a1", "a2", "a3", "a4", "a5"};
    // Only a leading number or "from-to" range selects actions; "0", words and malformed ranges
    // run all. "3-6" stops at action5 because action6 does not exist, and "6-3" or "9" run none.
    const Case cases[] = {
        {{}, all},
        {{"0"}, all},
        {{"word"}, all},
        {{"-5"}, all},
        {{"5-"}, all},
        {{"4"}, {"a4"}},
        {{"3-6"}, {"a3", "a4", "a5"}},
        {{"2", "4"}, {"a2"}},  // further arguments are ignored
        {{"6-3"}, {}},
        {{"9"}, {}},
    };
    for (const auto& c : cases) {
        const std::string name = c.arguments.empty() ? "(none)" : c.arguments.front();
        // Both files are removed so each case starts clean; otherwise the recorder and the journal
        // would append to the previous case's lines.
        fs::remove(Record());
        fs::remove(Dir() / "log.txt");
        const RunOutcome outcome = Start(c.arguments);
        EXPECT_EQ(outcome.status, 0) << name;
        EXPECT_EQ(outcome.output, "") << name;  // standard output is no terminal
        EXPECT_EQ(Recorded(), c.recorded) << name;
        const auto journal = JournalMessages();
        // Start and end lines, plus an "Выполнение …" and a success line for each action run: for
        // "3-6", 2 + 2·3 = 8.
        EXPECT_EQ(journal.size(), 2 + 2 * c.recorded.size()) << name;
        EXPECT_EQ(journal.front(), kStart) << name;
        EXPECT_EQ(journal.back(), kNormalEnd) << name;
    }
}

TEST_F(RunnerTest, JournalIsAppendedInWindows1251) {
    // The existing line survives, which shows the journal is appended to; JournalMessages strips
    // its date and time down to "earlier".
    WriteFile(Dir() / "log.txt", "01.01.2024 0:00:00 earlier\r\n");
    WriteIni(ExecuteActions(1));
    EXPECT_EQ(Start().status, 0);
    EXPECT_EQ(JournalMessages(), (std::vector<std::string>{"earlier", kStart, Executing(Recorder() + " a1"),
                                                           kSucceeded, kNormalEnd}));
}

TEST_F(RunnerTest, GapsAndInactiveActions) {
    // action3 is missing, so action4 is never reached; action2 is switched off.
    std::string ini = ExecuteActions(4);
    ini.replace(ini.find("[action3]"), std::string("[action3]").size(), "[other]");
    // 11 is the length of "FileMask=a2"; the text is put back with "Active=0" added after it.
    ini.replace(ini.find("FileMask=a2"), 11, "FileMask=a2\r\nActive=0");
    WriteIni(ini);
    EXPECT_EQ(Start().status, 0);
    EXPECT_EQ(Recorded(), std::vector<std::string>{"a1"});
    EXPECT_EQ(JournalMessages(),
              (std::vector<std::string>{kStart, Executing(Recorder() + " a1"), kSucceeded, kNormalEnd}));
}

TEST_F(RunnerTest, NoConfigurationRunsNothing) {
    const RunOutcome outcome = Start();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(JournalMessages(), (std::vector<std::string>{kStart, kNormalEnd}));
}

TEST_F(RunnerTest, LogOffTouchesNoJournal) {
    WriteIni("[common]\r\nLog=0\r\n" + ExecuteActions(1));
    EXPECT_EQ(Start().status, 0);
    EXPECT_EQ(Recorded(), std::vector<std::string>{"a1"});
    EXPECT_FALSE(fs::exists(Dir() / "log.txt"));
}

TEST_F(RunnerTest, JournalThatCannotBeOpenedOrWrittenEndsTheRun) {
    WriteIni(ExecuteActions(1));
    // A folder where the journal should be cannot be opened as a file. The run ends with status 2
    // before the action, so nothing is recorded.
    fs::create_directory(Dir() / "log.txt");  // cannot be opened
    RunOutcome outcome = Start();
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(Recorded().empty());

    fs::remove(Dir() / "log.txt");
    // Writes to /dev/full fail with "no space left", so opening works but writing does not; again
    // status 2 and no action runs.
    fs::create_symlink("/dev/full", Dir() / "log.txt");  // cannot be written
    outcome = Start();
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(RunnerTest, ProgramPathsArgumentsAndFailedStarts) {
    // Records the number of arguments and each of them.
    const std::string spaced =
        WriteScript("my tools/count.sh",
                    "{ printf '%s' \"$#\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; echo; } >> '" +
                        Record().string() + "'\n");
    const std::string missing = (Dir() / "missing").string();
    // action1 quotes a path with a blank and adds -x, and its FileMask's double blank gives no
    // empty argument. action2's quotes keep "c d" together. action3's program is missing.
    // action4's shell text passes as five plain words. action5 has no FileMask and so no
    // arguments.
    WriteIni("[action1]\r\nAction=3\r\nAccount=0\r\nLocalPath=\"" + spaced +
             "\" -x\r\nFileMask=a  b\r\n"
             "[action2]\r\nAction=3\r\nAccount=0\r\nLocalPath=\"" +
             spaced +
             "\"\r\nFileMask=\"c d\" e\r\n"
             "[action3]\r\nAction=3\r\nAccount=0\r\nLocalPath=" +
             missing +
             "\r\nFileMask=x\r\n"
             "[action4]\r\nAction=3\r\nAccount=0\r\nLocalPath=" +
             spaced +
             "\r\nFileMask=; touch pwned $(touch pwned)\r\n"
             "[action5]\r\nAction=3\r\nAccount=0\r\nLocalPath=" +
             spaced + "\r\n");
    const RunOutcome outcome = Start();
    EXPECT_EQ(outcome.status, 0);  // a program that cannot be started is no failure of the run
    EXPECT_EQ(Recorded(),
              (std::vector<std::string>{"3|-x|a|b", "2|c d|e", "5|;|touch|pwned|$(touch|pwned)", "0"}));
    EXPECT_FALSE(fs::exists(Dir() / "pwned"));  // no shell saw the text
    const auto journal = JournalMessages();
    // 12 lines: the start line, a command line and a result for each of the five actions, and the
    // end line.
    ASSERT_EQ(journal.size(), 12u);
    EXPECT_EQ(journal[1], Executing("\"" + spaced + "\" -x a  b"));
    EXPECT_EQ(journal[3], Executing(spaced + " \"c d\" e"));  // quotes around a whole value are dropped
    EXPECT_EQ(journal[5], Executing(missing + " x"));
    EXPECT_EQ(journal[6], kFailed);
    EXPECT_EQ(journal[7], Executing(spaced + " ; touch pwned $(touch pwned)"));
    EXPECT_EQ(journal[9], Executing(spaced + " "));  // empty FileMask: a trailing blank
    EXPECT_EQ(journal[10], kSucceeded);
    EXPECT_EQ(journal[11], kNormalEnd);
}

TEST_F(RunnerTest, SecondRunEndsAtOnceWhileTheFirstWaitsForItsProgram) {
    const fs::path started = Dir() / "started";
    const fs::path release = Dir() / "release";
    // Waits (bounded, 20 s) until the test releases it.
    const std::string slow =
        WriteScript("slow.sh", "touch '" + started.string() + "'\nn=0\nwhile [ ! -e '" + release.string() +
                                   "' ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n+1)); done\n");
    // The substr drops action1's text from ExecuteActions(2), leaving only the recorder section
    // for action2.
    WriteIni("[action1]\r\nAction=3\r\nAccount=0\r\nLocalPath=" + slow + "\r\n" +
             ExecuteActions(2).substr(ExecuteActions(1).size()));
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    RunnerProcess first(Dir(), {}, devNull);
    ::close(devNull);
    // The first run is now inside its slow program. The journal is read only after this, so the
    // second run's effect can be told apart.
    ASSERT_TRUE(Eventually([&] { return fs::exists(started); }));
    const std::string journalBefore = ReadFile(Dir() / "log.txt");

    const RunOutcome second = Start();
    // While the first run is busy, a second start ends with status 3, prints nothing and leaves
    // the journal byte for byte unchanged.
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.output, "");
    EXPECT_EQ(ReadFile(Dir() / "log.txt"), journalBefore);

    WriteFile(release, "");
    EXPECT_EQ(first.Wait(Clock::now() + kDeadline), 0);
    // Only the first run's action2 recorded anything; slow.sh writes no record, and the second run
    // executed no action.
    EXPECT_EQ(Recorded(), std::vector<std::string>{"a2"});
    EXPECT_EQ(JournalMessages().back(), kNormalEnd);
}

TEST_F(RunnerTest, TerminalGetsEveryMessageInUtf8) {
    WriteIni(ExecuteActions(1));
    testing::OutputChannel terminal = testing::TerminalChannel();
    ASSERT_TRUE(terminal.output.Valid());
    const RunOutcome outcome = testing::RunToEnd(Dir(), {}, std::move(terminal), kDeadline);
    EXPECT_EQ(outcome.status, 0);
    // The terminal turns "\n" into "\r\n".
    for (const char* message : {"***начало работы***\r\n", "Выполнение прошло успешно\r\n",
                                "*** Нормальное окончание работы ***\r\n"})
        EXPECT_NE(outcome.output.find(message), std::string::npos) << outcome.output;
    // Start, command, success, end: the terminal run still writes the full journal.
    EXPECT_EQ(JournalMessages().size(), 4u);
}

TEST_F(RunnerTest, HelpAndVersion) {
    const RunOutcome help = Start({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Exit status"), std::string::npos);
    const RunOutcome version = Start({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.output.starts_with("brastovel ")) << version.output;
    // Neither --help nor --version creates a journal.
    EXPECT_FALSE(fs::exists(Dir() / "log.txt"));
}

}  // namespace
}  // namespace brastovel
