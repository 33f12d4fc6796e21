// TFtpClient against real FTP servers from Debian (pure-ftpd, pyftpdlib) on 127.0.0.1, in active and
// passive mode.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "net/ftpcli.h"
#include "platform/message_loop.h"
#include "support/ftp_server.h"

namespace brastovel::net {
namespace {

using testing::FtpServer;

// One test setup: which of the suite's servers to use, and whether the client is switched to the
// connection type the passive setups need.
struct Setup {
    const char* server;
    bool passive;
};

// The same seed always gives the same bytes, so a failing size can be reproduced. Each 32-bit
// value from mt19937 is narrowed to char, keeping its low 8 bits.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

class FtpServerTest : public ::testing::TestWithParam<Setup> {
public:
    // Both servers start once for the whole suite, and all four setups share them; that is why
    // remote names carry the test's prefix.
    static void SetUpTestSuite() {
        for (const char* kind : {"pure-ftpd", "pyftpdlib"})
            servers().emplace(kind, std::make_unique<FtpServer>(kind));
    }
    // Destroys the FtpServer objects the map owns.
    static void TearDownTestSuite() { servers().clear(); }

protected:
    // A function-local static: it is built on first use and shared by the static suite hooks and
    // every test.
    static std::map<std::string, std::unique_ptr<FtpServer>>& servers() {
        static std::map<std::string, std::unique_ptr<FtpServer>> running;
        return running;
    }

    // mkdtemp replaces the XXXXXX in pattern's buffer in place, so a fresh local folder is made
    // for each test.
    FtpServerTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brastovel-ftpit-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        client.HostName = "127.0.0.1";
        client.Port = std::to_string(server().Port());
        client.UserName = FtpServer::kUser;
        client.PassWord = FtpServer::kPassword;
        client.SetTimeout(10);
        // Setting BRASTOVEL_FTP_TRACE to any value prints every client message to stderr.
        if (std::getenv("BRASTOVEL_FTP_TRACE"))
            client.OnDisplay = [](TCustomFtpCli&, std::string& msg) {
                std::fprintf(stderr, "%s\n", msg.c_str());
            };
        if (GetParam().passive)
            client.SetConnectionType(TFtpConnectionType::ftpSocks5);  // no SOCKS server set
        // Names of one test do not meet those of another on the shared server.
        prefix = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Parameterised test names hold a "/", as in "ListingNamesTheFiles/pure_ftpd_active".
        // Turning it into "_" keeps each remote name a single file in the server root rather than
        // a path.
        for (char& c : prefix)
            if (c == '/') c = '_';
    }
    ~FtpServerTest() override { std::filesystem::remove_all(folder); }

    // at() throws for a kind that SetUpTestSuite did not start.
    FtpServer& server() { return *servers().at(GetParam().server); }
    std::string Local(std::string_view name) const { return (folder / name).string(); }
    // Relative names land in the server root, because ConnectAndPrepare changes to "/".
    std::string Remote(std::string_view name) const { return prefix + "-" + std::string(name); }
    void WriteLocal(std::string_view name, std::string_view content) const {
        std::ofstream(folder / name, std::ios::binary) << content;
    }
    std::string ReadLocal(std::string_view name) const {
        std::ifstream in(folder / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The sequence is login, binary type so bytes pass unchanged, then CWD to "/". Every test that
    // transfers files calls this first.
    void ConnectAndPrepare() {
        ASSERT_TRUE(client.Connect()) << client.ErrorMessage();
        ASSERT_TRUE(client.TypeBinary()) << client.ErrorMessage();
        client.HostDirName = "/";
        ASSERT_TRUE(client.Cwd()) << client.ErrorMessage();
    }

    // loop must be declared before client. Members are built in declaration order, and client is
    // given loop in its initializer.
    platform::MessageLoop loop;
    TFtpClient client{loop};
    std::filesystem::path folder;
    std::string prefix;
};

TEST_P(FtpServerTest, UploadAndDownloadOfSeveralSizes) {
    ConnectAndPrepare();
    // The sizes are an empty file, one byte, and 3,145,745 bytes, which is more than 3 MiB and not
    // a round number. With seed == size, the first two contents are fixed.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3 * 1024 * 1024 + 17}}) {
        SCOPED_TRACE(size);
        const std::string content = RandomBytes(size, static_cast<unsigned>(size));
        WriteLocal("up", content);
        client.LocalFileName = Local("up");
        client.HostFileName = Remote(std::to_string(size));
        ASSERT_TRUE(client.Put()) << client.ErrorMessage();
        EXPECT_EQ(client.ByteCount(), static_cast<std::int64_t>(size));
        EXPECT_EQ(server().ReadFile(client.HostFileName), content);

        // Size() asks the server for the file's size; SizeResult() must match what Put reported in
        // ByteCount().
        ASSERT_TRUE(client.Size()) << client.ErrorMessage();
        EXPECT_EQ(client.SizeResult(), static_cast<std::int64_t>(size));

        client.LocalFileName = Local("down");
        ASSERT_TRUE(client.Get()) << client.ErrorMessage();
        EXPECT_EQ(ReadLocal("down"), content);
    }
}

TEST_P(FtpServerTest, ListingNamesTheFiles) {
    ConnectAndPrepare();
    server().WriteFile(Remote("listed.txt"), "abc");
    // An empty HostFileName makes Dir() list the current directory, the root, into the local file.
    client.HostFileName.clear();
    client.LocalFileName = Local("ftpdir.txt");
    ASSERT_TRUE(client.Dir()) << client.ErrorMessage();
    // The listing file keeps CR LF line ends, so a name followed directly by "\r\n" is a whole
    // last field.
    EXPECT_NE(ReadLocal("ftpdir.txt").find(Remote("listed.txt") + "\r\n"), std::string::npos);
}

TEST_P(FtpServerTest, ResumeInBothDirections) {
    ConnectAndPrepare();
    const std::string content = RandomBytes(2 * 1024 * 1024 + 5, 7);
    // For 2,097,157 bytes, half is 1,048,578, so ResumeGet must move the other 1,048,579 bytes.
    const std::size_t half = content.size() / 2;

    // Download: the local file holds the first half already.
    server().WriteFile(Remote("down"), content);
    WriteLocal("down", content.substr(0, half));
    client.HostFileName = Remote("down");
    client.LocalFileName = Local("down");
    ASSERT_TRUE(client.ResumeGet()) << client.ErrorMessage();
    EXPECT_EQ(ReadLocal("down"), content);
    EXPECT_EQ(client.ByteCount(), static_cast<std::int64_t>(content.size() - half));

    // Upload: the server holds the first half (sent by the client, so the server may extend it).
    WriteLocal("half", content.substr(0, half));
    client.LocalFileName = Local("half");
    client.HostFileName = Remote("up");
    // A plain Put first leaves the first half on the server. ResumePut then sends the whole local
    // file from ResumeAt onward.
    ASSERT_TRUE(client.Put()) << client.ErrorMessage();
    WriteLocal("whole", content);
    client.LocalFileName = Local("whole");
    client.ResumeAt = static_cast<std::int64_t>(half);
    ASSERT_TRUE(client.ResumePut()) << client.ErrorMessage();
    EXPECT_EQ(server().ReadFile(Remote("up")), content);
}

TEST_P(FtpServerTest, DeleteAndRefusals) {
    ConnectAndPrepare();
    server().WriteFile(Remote("gone"), "x");
    client.HostFileName = Remote("gone");
    ASSERT_TRUE(client.Dele()) << client.ErrorMessage();
    EXPECT_FALSE(std::filesystem::exists(server().Root() / Remote("gone")));

    // The file is already gone, so the second delete is refused with 550.
    EXPECT_FALSE(client.Dele());
    EXPECT_EQ(client.StatusCode(), 550);

    client.LocalFileName = Local("missing");
    EXPECT_FALSE(client.Get());
    EXPECT_EQ(client.StatusCode(), 550);
    EXPECT_TRUE(std::filesystem::exists(folder / "missing"));  // created before the server refused

    EXPECT_TRUE(client.Quit());
    EXPECT_FALSE(client.Connected());
}

// A refused login leaves the control connection up, as Connected() shows, and a second Connect on
// it fails as well.
TEST_P(FtpServerTest, WrongPasswordKeepsTheConnection) {
    if (GetParam().passive) GTEST_SKIP() << "no data connection is involved";
    client.PassWord = "wrong";
    EXPECT_FALSE(client.Connect());
    EXPECT_EQ(client.StatusCode(), 530);
    EXPECT_EQ(client.ErrorMessage().substr(0, 4), "530 ");
    EXPECT_TRUE(client.Connected());
    EXPECT_FALSE(client.Connect());
}

// Offsets and sizes beyond 32 bits, without moving gigabytes: sparse files of 3 GiB are continued.
TEST_P(FtpServerTest, ResumeBeyondThreeGigabytes) {
    if (GetParam().passive) GTEST_SKIP() << "the offsets do not depend on the mode";
    // 3 << 30 is 3,221,225,472, above the largest signed 32-bit value of 2,147,483,647, so any
    // offset or size kept in 32 bits would break.
    constexpr std::int64_t kOffset = 3LL << 30;
    const std::string tail = RandomBytes(1024 * 1024, 3);
    ConnectAndPrepare();

    // Download: the server's file is 3 GiB of holes and a tail.
    server().MakeSparseFile(Remote("big-down"), kOffset);
    { std::ofstream(server().Root() / Remote("big-down"), std::ios::binary | std::ios::app) << tail; }
    client.HostFileName = Remote("big-down");
    ASSERT_TRUE(client.Size());
    EXPECT_EQ(client.SizeResult(), kOffset + static_cast<std::int64_t>(tail.size()));
    { std::ofstream(folder / "big-down"); }
    std::filesystem::resize_file(folder / "big-down", kOffset);
    client.LocalFileName = Local("big-down");
    ASSERT_TRUE(client.ResumeGet()) << client.ErrorMessage();
    std::ifstream down(folder / "big-down", std::ios::binary);
    // Only the bytes from the offset on are compared; reading the 3 GiB of holes is skipped.
    down.seekg(kOffset);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(down), {}), tail);

    // Upload: the server holds 3 GiB; the client sends the rest.
    server().MakeSparseFile(Remote("big-up"), kOffset);
    // The 3 GiB plus tail local file is reused, and sending starts at ResumeAt. The server's file
    // must end exactly kOffset + tail.size() bytes long.
    client.LocalFileName = Local("big-down");
    client.HostFileName = Remote("big-up");
    client.ResumeAt = kOffset;
    ASSERT_TRUE(client.ResumePut()) << client.ErrorMessage();
    EXPECT_EQ(std::filesystem::file_size(server().Root() / Remote("big-up")),
              static_cast<std::uintmax_t>(kOffset) + tail.size());
    std::ifstream up(server().Root() / Remote("big-up"), std::ios::binary);
    up.seekg(kOffset);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(up), {}), tail);
}

// Every server in both modes; WrongPassword and ResumeBeyondThreeGigabytes skip the passive ones.
const Setup kSetups[] = {
    {"pure-ftpd", false},
    {"pure-ftpd", true},
    {"pyftpdlib", false},
    {"pyftpdlib", true},
};

// Names come out as "pure_ftpd_passive" and the like. '-' is replaced because gtest allows only
// letters, digits and '_' in parameter names.
INSTANTIATE_TEST_SUITE_P(Servers, FtpServerTest, ::testing::ValuesIn(kSetups), [](const auto& info) {
    std::string name = std::string(info.param.server) + (info.param.passive ? "_passive" : "_active");
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
});

}  // namespace
}  // namespace brastovel::net
