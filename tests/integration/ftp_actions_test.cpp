// FTP actions that work: sending and fetching with masks and Delete, account reuse, the current
// directory as local folder, the progress bar on a terminal, and a malformed mask.

#include <gtest/gtest.h>

#include "ftp_actions_fixture.h"
#include "platform/codepage.h"

namespace brastovel::testing {
namespace {

// Converts a UTF-8 literal to Windows-1251, so that expectations compare byte for byte with the
// journal's messages, which are in that code page.
std::string W(std::string_view utf8) {
    return platform::Cp1251FromUtf8(utf8);
}

// The journal's last message after a run that ended normally; most tests check it with
// journal.back().
const std::string kNormalEnd = W(" *** Нормальное окончание работы ***");

// Lists one level only and includes hidden files and folders. Sorting is needed because
// directory_iterator gives no order, so the result can be compared with a sorted vector literal.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(BothServersTest, SendsTheFilesThatPassTheMasksAndDeletesThem) {
    // The explicit length of 18 keeps the NUL and the five bytes after it, which a plain char*
    // constructor would cut off. CR LF, a lone LF, 0x1a and 0xff would all show a transfer that is
    // not binary.
    const std::string binary("line\r\nbreak\n\0end\x1a\xff", 18);
    const std::string out = LocalFolder(
        "out", {{"a.txt", "A"}, {"b.txt", binary}, {"c.log", "C"}, {"a.doc", "D"}, {".hidden.txt", "H"}});
    fs::create_directory(fs::path(out) / "folder.txt");
    const std::string remote = RemoteFolder(server(), "in");
    WriteIni({{"common", {{"TimeOut", "20"}}},
              FtpAccount(1, server().Port()),
              {"action1",
               {{"Action", "1"},
                {"LocalPath", out},
                {"RemotePath", remote.substr(1)},  // the runner puts the "/" in front
                {"FileMask", "*.txt;*.log;!a*"},
                {"Delete", "1"}}}});

    const RunOutcome outcome = Run();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");  // standard output is no terminal

    const fs::path inServer = InServer(server(), remote);
    EXPECT_EQ(Names(inServer), (std::vector<std::string>{"b.txt", "c.log"}));
    EXPECT_EQ(ReadFile(inServer / "b.txt"), binary);
    EXPECT_EQ(ReadFile(inServer / "c.log"), "C");
    EXPECT_EQ(Names(out), (std::vector<std::string>{".hidden.txt", "a.doc", "a.txt", "folder.txt"}));

    const auto journal = Journal();
    EXPECT_EQ(CountStartingWith(journal, W("Посылка файла ")), 2);
    for (const char* name : {"b.txt", "c.log"})
        EXPECT_EQ(CountStartingWith(journal, W("Посылка файла ") + out + "/" + name + W(" в 127.0.0.1") +
                                                 remote + "/" + name),
                  1)
            << name;
    EXPECT_EQ(journal.back(), kNormalEnd);
}

// Here "*.txt;!y*" fetches x.txt and "my report.txt", skips y.txt by exclusion and z.dat by not
// matching, and leaves the folder alone. Delete=1 then removes only the two fetched files on the
// server. The name with a blank checks that the listing is parsed past spaces.
TEST_P(BothServersTest, FetchesTheListedFilesThatPassTheMasksAndDeletesThem) {
    const std::string remote = RemoteFolder(
        server(), "out", {{"x.txt", "X"}, {"y.txt", "Y"}, {"z.dat", "Z"}, {"my report.txt", "report"}});
    fs::create_directory(InServer(server(), remote) / "folder.txt");  // a folder is never fetched
    const std::string in = LocalFolder("in");
    WriteIni({{"common", {{"TimeOut", "20"}}},
              FtpAccount(1, server().Port()),
              {"action1",
               {{"Action", "2"},
                {"LocalPath", in},
                {"RemotePath", remote},
                {"FileMask", "*.txt;!y*"},
                {"Delete", "1"}}}});

    const RunOutcome outcome = Run();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(Names(in), (std::vector<std::string>{"my report.txt", "x.txt"}));
    EXPECT_EQ(ReadFile(fs::path(in) / "x.txt"), "X");
    EXPECT_EQ(ReadFile(fs::path(in) / "my report.txt"), "report");
    EXPECT_EQ(Names(InServer(server(), remote)), (std::vector<std::string>{"folder.txt", "y.txt", "z.dat"}));
    // The run writes the server listing to a file under Dir()/tmp; an empty folder after the run
    // shows the file was removed.
    EXPECT_TRUE(fs::is_empty(Dir() / "tmp")) << "the listing file is deleted once read";

    const auto journal = Journal();
    EXPECT_EQ(CountStartingWith(journal, W("Получение списка файлов...")), 1);
    // Each fetch line ends with the byte count: "X" is 1 byte and "report" is 6.
    EXPECT_EQ(CountStartingWith(journal, W("Получение файла x.txt в ") + in + "/x.txt 1"), 1);
    EXPECT_EQ(CountStartingWith(journal, W("Получение файла my report.txt в ") + in + "/my report.txt 6"), 1);
    EXPECT_EQ(CountStartingWith(journal, W("Получение файла ")), 2);
    EXPECT_EQ(CountStartingWith(journal, W("Удаление файла не удалось")), 0);
    EXPECT_EQ(journal.back(), kNormalEnd);
}

// Actions 1, 3 and 4 use account 1; action 2 is switched off and names another account, so it does
// not count: one login serves them all, and each later action only changes the directory.
TEST_P(BothServersTest, ActionsOnOneAccountShareOneLogin) {
    const std::string out = LocalFolder("out", {{"one.txt", "1"}, {"two.txt", "22"}});
    const std::string back = LocalFolder("back");
    const std::string remote = RemoteFolder(server(), "box");
    WriteIni({{"common", {{"TimeOut", "20"}}},
              FtpAccount(1, server().Port()),
              FtpAccount(2, server().Port()),
              {"action1", {{"Action", "1"}, {"LocalPath", out}, {"RemotePath", remote}}},
              {"action2", {{"Action", "1"}, {"Account", "2"}, {"Active", "0"}, {"LocalPath", out}}},
              {"action3", {{"Action", "2"}, {"LocalPath", back}, {"RemotePath", remote}}},
              {"action4", {{"Action", "3"}, {"LocalPath", "/bin/true"}, {"RemotePath", remote}}}});

    const RunOutcome outcome = Run();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(Names(back), (std::vector<std::string>{"one.txt", "two.txt"}));
    EXPECT_EQ(ReadFile(fs::path(back) / "two.txt"), "22");

    const auto journal = Journal();
    EXPECT_EQ(CountStartingWith(journal, W("Сервер FTP: ")), 1);
    EXPECT_EQ(CountStartingWith(journal, "230"), 1);
    EXPECT_EQ(CountStartingWith(journal, "250 "), 3);  // one CWD per action
    // Keeps journal.end() - 4 inside the vector; with fewer than four lines the range below would
    // start before begin().
    ASSERT_GE(journal.size(), 4u);
    const std::vector<std::string> tail(journal.end() - 4, journal.end());
    // The last four lines fix the order: the program's success, its account's CWD reply, the
    // message naming action 3, then the normal end.
    EXPECT_EQ(tail[0], W("Выполнение прошло успешно"));
    EXPECT_TRUE(tail[1].starts_with("250 ")) << tail[1];  // the execute action's account part: CWD only
    EXPECT_EQ(tail[2], W("Неизвестное действие 3"));
    EXPECT_EQ(tail[3], kNormalEnd);
}

TEST_P(BothServersTest, EmptyLocalPathIsTheCurrentDirectory) {
    WriteFile(Dir() / "data.dat", "data");
    const std::string upload = RemoteFolder(server(), "up");
    const std::string download = RemoteFolder(server(), "down", {{"fetched.dat", "got"}});
    WriteIni({{"common", {{"TimeOut", "20"}}},
              FtpAccount(1, server().Port()),
              {"action1", {{"Action", "1"}, {"RemotePath", upload}, {"FileMask", "*.dat"}}},
              {"action2", {{"Action", "2"}, {"RemotePath", download}, {"FileMask", "*.dat"}}}});

    EXPECT_EQ(Run().status, 0);
    EXPECT_EQ(ReadFile(InServer(server(), upload) / "data.dat"), "data");
    EXPECT_EQ(ReadFile(Dir() / "fetched.dat"), "got");
    const auto journal = Journal();
    EXPECT_EQ(CountStartingWith(journal, W("Посылка файла data.dat в 127.0.0.1") + upload + "/data.dat"), 1);
    // The local name is logged bare, with no folder in front; 3 is the size of "got".
    EXPECT_EQ(CountStartingWith(journal, W("Получение файла fetched.dat в fetched.dat 3")), 1);
}

TEST_F(FtpActionsTest, ProgressBarOnATerminalLeavesTheJournalAlone) {
    FtpServer& server = Server("pure-ftpd");
    // 2 << 20 is 2,097,152 bytes, exactly the "2.0 MiB / 2.0 MiB" the bar must reach.
    const std::string out = LocalFolder("out", {{"big.bin", std::string(2 << 20, 'b')}});
    WriteIni(
        {{"common", {{"TimeOut", "20"}}},
         FtpAccount(1, server.Port()),
         {"action1", {{"Action", "1"}, {"LocalPath", out}, {"RemotePath", RemoteFolder(server, "in")}}}});

    const RunOutcome outcome = RunOnTerminal();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.output.find("big.bin [####################]  100%  2.0 MiB / 2.0 MiB"),
              std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find("Посылка файла " + out + "/big.bin"), std::string::npos);  // in UTF-8
    const auto journal = Journal();
    EXPECT_EQ(journal.back(), kNormalEnd);
    // No ESC byte (0x1b) may appear in any journal line, so the bar's terminal control sequences
    // reach only the terminal.
    for (const auto& line : journal) EXPECT_EQ(line.find('\033'), std::string::npos) << line;
}

// "[a-" opens a range that never closes. The run ends with status 2 before any file is sent, and
// the later execute action never starts, so no "Выполнение " line appears.
TEST_F(FtpActionsTest, MalformedMaskEndsTheRun) {
    FtpServer& server = Server("pure-ftpd");
    const std::string out = LocalFolder("out", {{"a.txt", "A"}});
    const std::string remote = RemoteFolder(server, "in");
    WriteIni({FtpAccount(1, server.Port()),
              {"action1",
               {{"Action", "1"}, {"LocalPath", out}, {"RemotePath", remote}, {"FileMask", "*.txt;[a-"}}},
              {"action2", {{"Action", "3"}, {"Account", "0"}, {"LocalPath", "/bin/true"}}}});

    EXPECT_EQ(Run().status, 2);
    const auto journal = Journal();
    EXPECT_EQ(journal.back(), "!!! Error:'[a-' is an invalid mask at (1)");
    EXPECT_EQ(CountStartingWith(journal, W("Посылка файла ")), 0);
    EXPECT_EQ(CountStartingWith(journal, W("Выполнение ")), 0);
    EXPECT_TRUE(fs::is_empty(InServer(server, remote)));
}

}  // namespace
}  // namespace brastovel::testing
