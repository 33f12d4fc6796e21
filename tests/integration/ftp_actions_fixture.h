#pragma once
// FTP actions as users run them: the built brastovel in a working directory of its own, with a
// Brastovel.ini written by the test, against real FTP servers from Debian on 127.0.0.1 (pure-ftpd and
// pyftpdlib, started once for the whole program through scripts/ftp-server.sh). Each test works in
// folders of its own on the servers, named after the test.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/ftp_server.h"
#include "support/runner_process.h"

namespace brastovel::testing {

namespace fs = std::filesystem;

// File name -> content.
using Files = std::map<std::string, std::string>;

// One section of Brastovel.ini with its keys in order; texts are Windows-1251.
struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};

// An FTP account for the servers' user on 127.0.0.1.
Section FtpAccount(int number, std::uint16_t port, std::string_view password = FtpServer::kPassword);

// pyftpdlib serving root through scripts/ftp-server.py, with extra lines at the end of every
// listing: one plain file line (with a time of day) for each of names, none of which exists. So a
// listing can offer names that no file system holds, such as "../escape.txt".
class ListingServer {
public:
    ListingServer(const fs::path& folder, const std::vector<std::string>& names);
    ~ListingServer();
    ListingServer(const ListingServer&) = delete;
    ListingServer& operator=(const ListingServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    const fs::path& Root() const { return m_root; }

private:
    fs::path m_root;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

class FtpActionsTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    FtpActionsTest();
    ~FtpActionsTest() override;

    // "pure-ftpd" or "pyftpdlib", running for the whole suite.
    static FtpServer& Server(std::string_view kind);

    const fs::path& Dir() const { return m_dir; }
    // A folder in the working directory holding files; its path as Brastovel.ini names it.
    std::string LocalFolder(std::string_view name, const Files& files = {}) const;
    // A folder of this test on the server ("/<test>-<name>"), owned by the server's user and holding
    // files; what it is called on the server. Without serverMayWrite, nothing can be stored, renamed
    // or deleted in it (pure-ftpd; pyftpdlib runs as root in the tests and may write anyway).
    std::string RemoteFolder(const FtpServer& server, std::string_view name, const Files& files = {},
                             bool serverMayWrite = true) const;
    // The same folder in the file system.
    static fs::path InServer(const FtpServer& server, std::string_view remote);

    void WriteIni(const std::vector<Section>& sections) const;
    // Runs brastovel with its standard output on a pipe, or on a terminal.
    RunOutcome Run() const;
    RunOutcome RunOnTerminal() const;
    // The journal's messages, without date and time; checks the shape of every line.
    std::vector<std::string> Journal() const;

private:
    static std::map<std::string, std::unique_ptr<FtpServer>, std::less<>>& Servers();

    fs::path m_dir;
    std::string m_prefix;
    mutable std::vector<fs::path> m_locked;  // remote folders to make writable again
};

// Parameterised by the server kind: behaviour every server must show alike.
class BothServersTest : public FtpActionsTest, public ::testing::WithParamInterface<const char*> {
protected:
    FtpServer& server() const { return Server(GetParam()); }
};

// Helpers for journal checks.
int CountStartingWith(const std::vector<std::string>& lines, std::string_view prefix);
// The runner's own messages: the lines without the server's replies (which begin with their code).
std::vector<std::string> WithoutReplies(const std::vector<std::string>& lines);
// The journal's messages from the first one equal to `first` on.
std::vector<std::string> From(const std::vector<std::string>& lines, std::string_view first);

}  // namespace brastovel::testing
