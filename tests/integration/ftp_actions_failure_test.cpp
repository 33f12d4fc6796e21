// FTP actions that fail: refused stores and retrievals with their retries, refused logins and
// deletions, a server that cannot be reached (with and without Interrupt), names from a listing that
// would leave the local folder, 64-bit sizes, and the user name sent through a proxy.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ftp_actions_fixture.h"
#include "platform/codepage.h"
#include "support/ftp_peer.h"

namespace brastovel::testing {
namespace {

std::string W(std::string_view utf8) {
    return platform::Cp1251FromUtf8(utf8);
}

const std::string kStart = W("   ***начало работы***");
const std::string kNormalEnd = W(" *** Нормальное окончание работы ***");
const std::string kConnecting = W("Сервер FTP: 127.0.0.1 Имя пользователя: brastovel Соединяюсь...");

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
std::uint16_t ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// pure-ftpd refuses to store into a folder its user cannot write. The first file of the folder is
// tried once and then Attm times more; after it has failed, the rest of the folder is not tried.
TEST_F(FtpActionsTest, RefusedStoreIsTriedOncePlusAttmTimes) {
    FtpServer& server = Server("pure-ftpd");
    const std::string out = LocalFolder("out", {{"a-first.txt", "1"}, {"b-second.txt", "2"}});
    const std::string remote = RemoteFolder(server, "locked", {}, false);
    WriteIni({{"common", {{"Attm", "3"}, {"TimeOut", "20"}}},
              FtpAccount(1, server.Port()),
              {"action1", {{"Action", "1"}, {"LocalPath", out}, {"RemotePath", remote}, {"Delete", "1"}}}});

    EXPECT_EQ(Run().status, 1);
    const auto journal = Journal();
    EXPECT_EQ(CountStartingWith(journal, "553 "), 4);  // STOR refused
    EXPECT_EQ(From(WithoutReplies(journal),
                   W("Посылка файла ") + out + W("/a-first.txt в 127.0.0.1") + remote + "/a-first.txt"),
              (std::vector<std::string>{
                  W("Посылка файла ") + out + W("/a-first.txt в 127.0.0.1") + remote + "/a-first.txt",
                  W("Посылка файла неудалась, попытка 1"), W("Посылка файла неудалась, попытка 2"),
                  W("Посылка файла неудалась, попытка 3"),
                  W("Действие пропущено из-за неудачной посылки файлов"), kNormalEnd}));
    EXPECT_TRUE(fs::exists(fs::path(out) / "a-first.txt"));
    EXPECT_TRUE(fs::is_empty(InServer(server, remote)));
}

// The control connection stays open after a refused password, so the further attempts fail at once
// without a second login.
TEST_P(BothServersTest, WrongPasswordReachesTheServerOnce) {
    WriteIni({{"common", {{"Attm", "3"}, {"TimeOut", "20"}}},
              FtpAccount(1, server().Port(), "wrong"),
              {"action1", {{"Action", "2"}, {"LocalPath", LocalFolder("in")}}}});

    EXPECT_EQ(Run().status, 1);
    const auto journal = Journal();
    EXPECT_EQ(CountStartingWith(journal, kConnecting), 1);
    EXPECT_EQ(CountStartingWith(journal, "331 "), 1);  // one USER, one PASS
    EXPECT_EQ(
        From(WithoutReplies(journal), kConnecting),
        (std::vector<std::string>{kConnecting, W("Соединение неудачно, попытка 1"),
                                  W("Соединение неудачно, попытка 2"), W("Соединение неудачно, попытка 3"),
                                  W("Действие пропущено из-за неудачного соединения"), kNormalEnd}));
}

TEST_F(FtpActionsTest, UnreachableServerWithAndWithoutInterrupt) {
    struct Case {
        const char* interrupt;
        int status;
        std::vector<std::string> ending;  // the journal after the connect line
    };
    const Case cases[] = {
        {"1",
         2,
         {W("Соединение неудачно, попытка 1"), W("Соединение неудачно, попытка 2"),
          W("Работа программы прекращена из-за неудачного соединения"), "!!! Error:Operation aborted"}},
        {"0",
         1,
         {W("Соединение неудачно, попытка 1"), W("Соединение неудачно, попытка 2"),
          W("Действие пропущено из-за неудачного соединения"), W("Выполнение /bin/true "),
          W("Выполнение прошло успешно"), kNormalEnd}},
    };
    for (const auto& c : cases) {
        fs::remove(Dir() / "log.txt");
        WriteIni({{"common", {{"Attm", "2"}, {"Interrupt", c.interrupt}, {"TimeOut", "20"}}},
                  FtpAccount(1, ClosedPort()),
                  {"action1", {{"Action", "1"}, {"LocalPath", LocalFolder("out", {{"a.txt", "A"}})}}},
                  {"action2", {{"Action", "3"}, {"Account", "0"}, {"LocalPath", "/bin/true"}}}});
        EXPECT_EQ(Run().status, c.status) << c.interrupt;
        std::vector<std::string> expected{kStart, kConnecting};
        expected.insert(expected.end(), c.ending.begin(), c.ending.end());
        EXPECT_EQ(Journal(), expected) << c.interrupt;
    }
}

// The client creates the local file before it asks for the remote one: a refused retrieval leaves it
// empty, after every retry. A file that came but cannot be deleted stays on the server, and the
// action goes on.
TEST_F(FtpActionsTest, RefusedRetrievalAndRefusedDeletion) {
    FtpServer& server = Server("pure-ftpd");
    const std::string remote =
        RemoteFolder(server, "locked", {{"open.txt", "open"}, {"secret.txt", "secret"}}, false);
    fs::permissions(InServer(server, remote) / "secret.txt", fs::perms::none);
    const std::string in = LocalFolder("in");
    WriteIni({{"common", {{"Attm", "2"}, {"TimeOut", "20"}}},
              FtpAccount(1, server.Port()),
              {"action1", {{"Action", "2"}, {"LocalPath", in}, {"RemotePath", remote}, {"Delete", "1"}}}});

    EXPECT_EQ(Run().status, 1);
    EXPECT_EQ(ReadFile(fs::path(in) / "open.txt"), "open");
    EXPECT_TRUE(fs::exists(InServer(server, remote) / "open.txt"));
    EXPECT_TRUE(fs::exists(fs::path(in) / "secret.txt"));
    EXPECT_EQ(fs::file_size(fs::path(in) / "secret.txt"), 0u);

    const auto journal = Journal();
    const auto open = From(journal, W("Получение файла open.txt в ") + in + "/open.txt 4");
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(CountStartingWith(open, W("Удаление файла не удалось")), 1);
    const auto secret = From(WithoutReplies(journal), W("Получение файла неудалось, попытка 1"));
    ASSERT_EQ(secret.size(), 4u);
    EXPECT_EQ(secret[1], W("Получение файла неудалось, попытка 2"));
    EXPECT_EQ(secret[2], W("Действие пропущено из-за неудачного получения файлов"));
}

// A listing may offer names that are no file names here; none of them is asked for or created, each
// is reported as a file that could not be received, and the other files still come.
TEST_F(FtpActionsTest, ListedNamesThatWouldLeaveTheFolderAreNotFetched) {
    const std::vector<std::string> hostile{"../escape.txt", "..", "sub/inner.txt", "bell\a.txt"};
    ListingServer server(Dir() / "server", hostile);
    // What pyftpdlib would serve for "../escape.txt", had it been asked.
    for (const auto& [name, content] : Files{{"escape.txt", "E"}, {"fine.txt", "F"}, {"my report.txt", "R"}})
        WriteFile(server.Root() / name, content);
    const std::string in = LocalFolder("in");
    WriteIni({{"common", {{"TimeOut", "20"}}},
              FtpAccount(1, server.Port()),
              {"action1", {{"Action", "2"}, {"LocalPath", in}}}});

    EXPECT_EQ(Run().status, 1);
    std::vector<std::string> fetched;
    for (const auto& entry : fs::directory_iterator(in)) fetched.push_back(entry.path().filename().string());
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"escape.txt", "fine.txt", "my report.txt"}));
    EXPECT_FALSE(fs::exists(Dir() / "escape.txt"));

    const auto journal = Journal();
    for (const auto& name : hostile) {
        const auto from =
            From(WithoutReplies(journal), W("Получение файла ") + name + W(" в ") + in + "/" + name + " 0");
        ASSERT_GE(from.size(), 3u) << name;
        EXPECT_EQ(from[1], W("Получение файла неудалось, попытка 1")) << name;
        EXPECT_EQ(from[2], W("Действие пропущено из-за неудачного получения файлов")) << name;
    }
    EXPECT_EQ(CountStartingWith(journal, "213 "), 3);  // SIZE for the three real files only
    EXPECT_EQ(CountStartingWith(journal, "550 "), 0);
}

// Sizes beyond 32 bits reach the journal whole; the local name is taken by a folder, so nothing has
// to be moved.
TEST_P(BothServersTest, SizeOfThreeGigabytes) {
    constexpr std::int64_t kSize = 3LL << 30;
    const std::string remote = RemoteFolder(server(), "big");
    server().MakeSparseFile(remote.substr(1) + "/big.bin", kSize);
    const std::string in = LocalFolder("in");
    fs::create_directory(fs::path(in) / "big.bin");
    WriteIni({{"common", {{"TimeOut", "20"}}},
              FtpAccount(1, server().Port()),
              {"action1", {{"Action", "2"}, {"LocalPath", in}, {"RemotePath", remote}}}});

    EXPECT_EQ(Run().status, 1);
    const auto journal = Journal();
    EXPECT_EQ(CountStartingWith(journal, "213 3221225472"), 1);
    const auto from =
        From(WithoutReplies(journal), W("Получение файла big.bin в ") + in + "/big.bin 3221225472");
    ASSERT_EQ(from.size(), 4u);
    EXPECT_EQ(from[1], W("Получение файла неудалось, попытка 1"));
    EXPECT_EQ(from[2], W("Действие пропущено из-за неудачного получения файлов"));
    EXPECT_TRUE(fs::is_directory(fs::path(in) / "big.bin"));
}

// Through a proxy the real server is named in the user name; the scripted peer plays the proxy.
TEST_F(FtpActionsTest, ProxyLearnsTheServerFromTheUserName) {
    FtpPeer proxy({Answer("220 proxy ready"), Command(), Answer("331 password please"), Command(),
                   Answer("230 logged in"), Command(), Answer("200 binary"), Command(), Answer("250 there")});
    Section account = FtpAccount(1, proxy.Port());
    account.keys[1].second = "files.example.org";  // Host
    WriteIni({{"common", {{"Proxy", "127.0.0.1"}, {"TimeOut", "20"}}},
              account,
              {"action1", {{"Action", "7"}, {"RemotePath", "in"}}}});

    EXPECT_EQ(Run().status, 0);
    EXPECT_TRUE(proxy.WaitScriptDone()) << proxy.Failure();
    EXPECT_EQ(proxy.Commands(), (std::vector<std::string>{"USER brastovel@files.example.org", "PASS secret",
                                                          "TYPE I", "CWD /in"}));
    EXPECT_EQ(Journal(), (std::vector<std::string>{
                             kStart,
                             W("Сервер FTP: files.example.org Имя пользователя: brastovel@files.example.org "
                               "Соединяюсь..."),
                             "220 proxy ready", "331 password please", "230 logged in", "200 binary",
                             "250 there", W("Неизвестное действие 7"), kNormalEnd}));
}

}  // namespace
}  // namespace brastovel::testing
