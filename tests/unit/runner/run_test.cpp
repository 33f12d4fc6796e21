/*
 * Drives whole runs of runner::Run from a Brastovel.ini written into a fresh directory, with the
 * FTP action kind replaced by FakeKind, which records what each action was given and acts on its
 * RemotePath. RunWith registers a factory for that kind, builds the Run with the directory and an
 * optional range argument, and returns its exit status. The tests then compare the performed
 * actions, the view's messages and the journal. FakeLink plays a dial-up process so that a hang-up
 * under DialUpDisconnect can be observed.
 */
#include "runner/run.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <optional>

#include "common/inifile.h"
#include "common/password.h"
#include "platform/codepage.h"
#include "platform/process.h"
#include "runner_fixture.h"

namespace brastovel::runner {
namespace {

using platform::operator""_cp1251;

// What a fake action kind saw of one action.
struct Performed {
    int number;
    // The account of the last active action before this one, as passed in by the run.
    int previousAccount;
    std::string localFolder;
    std::string host;
    std::string password;
    std::string fullName;
};

// Stands in for an action kind. Its behaviour is chosen per action by RemotePath: "fail" reports a
// failure, "leave" leaves the loop, "match:<name>" applies the masks to name, and records the answer
// in fullName as "yes" or "no".
class FakeKind : public ProtocolAction {
public:
    FakeKind(const RunContext& run, std::vector<Performed>& performed) : m_run(run), m_performed(performed) {}

    ActionEnd Perform(const ActionContext& action) override {
        // FullLocalName("f.txt") shows how the action's LocalPath is joined to a file name.
        Performed record{action.number,       action.previousAccount,  action.localFolder,
                         action.account.host, action.account.password, action.FullLocalName("f.txt")};
        const std::string& remote = action.action.remotePath;
        // Matching runs before the record is pushed, so a mask error thrown here leaves no record
        // of this action.
        if (remote.starts_with("match:"))
            record.fullName = action.masks.MatchesFileMasks(remote.substr(6)) ? "yes" : "no";
        m_performed.push_back(record);
        // The failure goes through the run's own log, so Interrupt decides whether this returns or
        // throws; the record is already pushed either way.
        if (remote == "fail") m_run.log.ReportFailure("неудачного соединения"_cp1251);
        return remote == "leave" ? ActionEnd::LeaveLoop : ActionEnd::NextAction;
    }

private:
    const RunContext& m_run;
    std::vector<Performed>& m_performed;
};

class RunTest : public testing::WorkingDirectoryTest {
protected:
    // Brastovel.ini from its text, plus account sections 1 and 2 (FTP, passwords enciphered).
    void WriteIni(std::string_view text) {
        // The test's text is written first; the account sections are then added to the same file
        // through IniFile.
        testing::WriteFile("Brastovel.ini", text);
        common::IniFile ini("Brastovel.ini");
        for (int n : {1, 2}) {
            const std::string section = "account" + std::to_string(n);
            ini.WriteInteger(section, "Protocol", 1);
            ini.WriteString(section, "Host", "host" + std::to_string(n));
            // The password is stored enciphered with kPasswordKey, and the tests expect the plain
            // text in ActionContext, so the run deciphers it.
            ini.WriteString(
                section, "Passw",
                common::StoredPasswordForm(common::EncipherPassword("пароль"_cp1251, common::kPasswordKey)));
        }
    }

    ExitStatus RunWith(std::string argument = "") {
        ProtocolActionTable kinds;
        // The factory counts its calls, so a test can check how many kinds one run created.
        kinds.Register(common::Protocol::Ftp, [this](const RunContext& run) {
            ++kindsMade;
            return std::make_unique<FakeKind>(run, performed);
        });
        // The argument and Dir() go in RunOptions; the message loop and the recording view are the
        // fixture's own.
        runner::Run run(RunOptions{std::move(argument), Dir().string()}, loop, view, std::move(kinds));
        return run.Execute();
    }

    std::vector<int> PerformedNumbers() const {
        std::vector<int> numbers;
        for (const auto& p : performed) numbers.push_back(p.number);
        return numbers;
    }

    std::string Journal() const { return testing::ReadFile(Dir() / "log.txt"); }

    platform::MessageLoop loop;
    testing::RecordingView view;
    std::vector<Performed> performed;
    int kindsMade = 0;
};

// The run's opening and normal closing messages, kept as std::string to compare with the recorded
// ones.
const std::string kStart(std::string("   ***начало работы***"_cp1251));
const std::string kNormalEnd(std::string(" *** Нормальное окончание работы ***"_cp1251));

TEST_F(RunTest, ActionsReachTheirKindWithAccountFolderAndPreviousAccount) {
    // Actions 2 and 4 never reach the kind. PreviousAccount then reads 0 for action 1, 1 for
    // action 3 because inactive action 2 is passed over, 0 for action 5 as left by active action
    // 4, and 2 for action 6.
    WriteIni(
        "[action1]\r\nAction=1\r\nAccount=1\r\nLocalPath=/data/out\r\n"
        "[action2]\r\nAction=1\r\nAccount=2\r\nActive=0\r\n"  // inactive: PreviousAccount stays 1
        "[action3]\r\nAction=2\r\nAccount=1\r\nLocalPath=in/\r\n"
        "[action4]\r\nAction=0\r\nAccount=0\r\n"  // active without an account: PreviousAccount 0
        "[action5]\r\nAction=1\r\nAccount=2\r\n"
        "[action6]\r\nAction=1\r\n");  // Account missing reads as 1
    EXPECT_EQ(RunWith(), ExitStatus::Normal);

    ASSERT_EQ(PerformedNumbers(), (std::vector<int>{1, 3, 5, 6}));
    EXPECT_EQ(kindsMade, 1);  // one kind serves the whole run
    const std::vector<int> previous{performed[0].previousAccount, performed[1].previousAccount,
                                    performed[2].previousAccount, performed[3].previousAccount};
    EXPECT_EQ(previous, (std::vector<int>{0, 1, 0, 2}));
    EXPECT_EQ(performed[0].fullName, "/data/out/f.txt");
    EXPECT_EQ(performed[1].fullName, "in/f.txt");
    EXPECT_EQ(performed[2].fullName, "f.txt");  // empty LocalPath: the current directory
    EXPECT_EQ(performed[2].host, "host2");
    EXPECT_EQ(performed[2].password, "пароль"_cp1251);
    EXPECT_EQ(view.messages, (std::vector<std::string>{kStart, kNormalEnd}));
    // The deciphered password is not written to the journal.
    EXPECT_EQ(Journal().find("пароль"_cp1251), std::string::npos);
}

TEST_F(RunTest, ProtocolsWithoutAKindDoNothing) {
    // Accounts 3 to 5 name protocols 2, 3 and 7, which have no registered kind; those actions pass
    // without error and only action 4, on FTP account 1, is performed.
    WriteIni(
        "[action1]\r\nAction=1\r\nAccount=3\r\n[action2]\r\nAction=1\r\nAccount=4\r\n"
        "[action3]\r\nAction=1\r\nAccount=5\r\n[action4]\r\nAction=1\r\nAccount=1\r\n"
        "[account3]\r\nProtocol=2\r\n[account4]\r\nProtocol=3\r\n[account5]\r\nProtocol=7\r\n");
    EXPECT_EQ(RunWith(), ExitStatus::Normal);
    EXPECT_EQ(PerformedNumbers(), std::vector<int>{4});
}

TEST_F(RunTest, KindCanLeaveTheLoop) {
    WriteIni(
        "[action1]\r\nAction=1\r\n[action2]\r\nAction=1\r\nRemotePath=leave\r\n"
        "[action3]\r\nAction=1\r\n");
    EXPECT_EQ(RunWith(), ExitStatus::Normal);
    // Action 3 never runs once action 2 leaves the loop, yet the run still ends normally.
    EXPECT_EQ(PerformedNumbers(), (std::vector<int>{1, 2}));
    EXPECT_EQ(view.messages.back(), kNormalEnd);
}

TEST_F(RunTest, RangeSelectsActions) {
    WriteIni(
        "[action1]\r\nAction=1\r\n[action2]\r\nAction=1\r\n[action3]\r\nAction=1\r\n[action4]\r\nAction="
        "1\r\n");
    // The argument "2-3" limits the run to actions 2 and 3 of the four.
    EXPECT_EQ(RunWith("2-3"), ExitStatus::Normal);
    EXPECT_EQ(PerformedNumbers(), (std::vector<int>{2, 3}));
}

TEST_F(RunTest, FailureWithoutInterruptSkipsTheActionOnly) {
    WriteIni("[action1]\r\nAction=1\r\nRemotePath=fail\r\n[action2]\r\nAction=1\r\n");
    // A reported failure changes the exit status but not the flow: action 2 still runs and the
    // normal end is shown.
    EXPECT_EQ(RunWith(), ExitStatus::FailureReported);
    EXPECT_EQ(PerformedNumbers(), (std::vector<int>{1, 2}));
    EXPECT_EQ(view.messages,
              (std::vector<std::string>{
                  kStart, std::string("Действие пропущено из-за неудачного соединения"_cp1251), kNormalEnd}));
}

TEST_F(RunTest, FailureWithInterruptEndsTheRun) {
    WriteIni(
        "[common]\r\nInterrupt=1\r\n[action1]\r\nAction=1\r\nRemotePath=fail\r\n[action2]\r\nAction=1\r\n");
    // Interrupt=1 turns the failure into EOperationAborted, which ends the run with RunError and
    // an error line in both the view and the journal.
    EXPECT_EQ(RunWith(), ExitStatus::RunError);
    EXPECT_EQ(PerformedNumbers(), std::vector<int>{1});
    EXPECT_EQ(view.messages,
              (std::vector<std::string>{
                  kStart, std::string("Работа программы прекращена из-за неудачного соединения"_cp1251),
                  "!!! Error:Operation aborted"}));
    const std::string journal = Journal();
    EXPECT_TRUE(journal.ends_with(" !!! Error:Operation aborted\r\n")) << journal;
}

TEST_F(RunTest, MasksAreBuiltPerActionAndExtraMasksAreNamed) {
    // Action 3 has no FileMask, so "*.*" applies and "readme", lacking a dot, is refused. Action 4
    // has twelve masks; "10" is still among the first ten, and the two ignored ones are named in a
    // single message.
    WriteIni(
        "[action1]\r\nAction=1\r\nFileMask=*.txt;!a*\r\nRemotePath=match:b.txt\r\n"
        "[action2]\r\nAction=1\r\nFileMask=*.txt;!a*\r\nRemotePath=match:a.txt\r\n"
        "[action3]\r\nAction=1\r\nRemotePath=match:readme\r\n"
        "[action4]\r\nAction=1\r\nFileMask=1;2;3;4;5;6;7;8;9;10;11;12\r\nRemotePath=match:10\r\n");
    EXPECT_EQ(RunWith(), ExitStatus::Normal);
    ASSERT_EQ(performed.size(), 4u);
    EXPECT_EQ(performed[0].fullName, "yes");
    EXPECT_EQ(performed[1].fullName, "no");
    EXPECT_EQ(performed[2].fullName, "no");  // empty FileMask: "*.*"
    EXPECT_EQ(performed[3].fullName, "yes");
    EXPECT_EQ(view.messages,
              (std::vector<std::string>{
                  kStart, std::string("Маски после десятой не используются: 11;12"_cp1251), kNormalEnd}));
}

// A process called pppd, standing in for a dial-up link, with its pid file in the test's folder.
class FakeLink {
public:
    // /bin/sleep is copied under the name pppd, so the running program is called pppd; it sleeps
    // 20 s unless signalled.
    explicit FakeLink(const std::filesystem::path& folder) {
        const auto program = folder / "pppd";
        std::filesystem::copy_file("/bin/sleep", program);
        m_process = platform::Process::Start(program.string(), {"pppd", "20"});
        // The pid file holds the pid and a newline, in the test's folder.
        testing::WriteFile(folder / "ppp0.pid", std::to_string(m_process->Pid()) + "\n");
    }
    ~FakeLink() {
        // A link still running when the object goes is killed, so no process outlives the test.
        if (m_process) Finish(SIGKILL);
    }

    // Sends the signal (0: none), waits for the link to end (at most the 20 s of its sleep) and
    // returns 128 + the signal that ended it.
    int Finish(int signal) {
        if (signal != 0) ::kill(m_process->Pid(), signal);
        const int status = m_process->Wait();
        // Resetting marks the link finished, so the destructor sends nothing more.
        m_process.reset();
        return status;
    }

private:
    std::optional<platform::Process> m_process;
};

TEST_F(RunTest, ErrorTrapWritesTheErrorAndStillHangsUp) {
    // FileMask "x[" is malformed, so matching in action 1 throws, and with DialUpDisconnect=1 the
    // link is still expected to end.
    WriteIni(
        "[common]\r\nDialUpDisconnect=1\r\n[action1]\r\nAction=1\r\nFileMask=x[\r\nRemotePath=match:a\r\n"
        "[action2]\r\nAction=1\r\n");
    FakeLink link(Dir());
    EXPECT_EQ(RunWith(), ExitStatus::RunError);
    // Finish(0) sends nothing, so 128 + SIGTERM means the run itself ended the link with SIGTERM.
    EXPECT_EQ(link.Finish(0), 128 + SIGTERM);
    EXPECT_TRUE(performed.empty());  // the error came while action 1 matched its masks
    EXPECT_EQ(view.messages, (std::vector<std::string>{kStart, "!!! Error:'x[' is an invalid mask at (2)"}));
}

TEST_F(RunTest, UnwritableJournalEndsTheRunWhichStillHangsUp) {
    WriteIni("[common]\r\nDialUpDisconnect=1\r\n[action1]\r\nAction=1\r\n");
    // log.txt points at /dev/full, so the first journal write, the start message, fails after the
    // view has shown it.
    std::filesystem::create_symlink("/dev/full", "log.txt");
    FakeLink link(Dir());
    EXPECT_EQ(RunWith(), ExitStatus::RunError);
    EXPECT_EQ(link.Finish(0), 128 + SIGTERM);
    EXPECT_TRUE(performed.empty());
    EXPECT_EQ(view.messages, (std::vector<std::string>{kStart, "!!! Error:Cannot write to file log.txt"}));
}

TEST_F(RunTest, WithoutDialUpDisconnectNothingIsHungUp) {
    WriteIni("[action1]\r\nAction=1\r\n");
    FakeLink link(Dir());
    EXPECT_EQ(RunWith(), ExitStatus::Normal);
    // The SIGKILL came from the test, so the run left the link alone.
    EXPECT_EQ(link.Finish(SIGKILL), 128 + SIGKILL);  // it was still up
}

TEST_F(RunTest, LogOffLeavesNoJournal) {
    WriteIni("[common]\r\nLog=0\r\n[action1]\r\nAction=1\r\n");
    EXPECT_EQ(RunWith(), ExitStatus::Normal);
    // With Log=0 no journal is opened, though the view still shows every message.
    EXPECT_FALSE(std::filesystem::exists("log.txt"));
    EXPECT_EQ(view.messages, (std::vector<std::string>{kStart, kNormalEnd}));
}

}  // namespace
}  // namespace brastovel::runner
