/*
 * Supports the FTP action tests. Each test gets its own temporary folder holding Brastovel.ini,
 * local folders and the journal, while the pure-ftpd and pyftpdlib servers are kept in a static
 * map across tests. Remote folders live inside a server's root under a name derived from the test,
 * and may be made unwritable to force refusals. Run starts the runner in the test folder and waits
 * within a deadline; Journal reads its messages back for the prefix, reply and first-line filters.
 * ListingServer serves pyftpdlib listings with extra names.
 */
#include "ftp_actions_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "common/password.h"
#include "support/journal.h"

extern char** environ;

namespace brastovel::testing {
namespace {

using namespace std::chrono_literals;

// Enough for three logins refused by pure-ftpd, which waits before it answers a wrong password.
constexpr auto kRunDeadline = 60s;

void GiveTo(const fs::path& path, const fs::path& owner) {
    struct stat info {};
    // Gives path the owner and group of owner so the server's user can use a folder the test made;
    // if stat or chown fails, nothing changes.
    if (::stat(owner.c_str(), &info) == 0 && ::chown(path.c_str(), info.st_uid, info.st_gid) != 0) {
        // Not root: everything already belongs to the server's user.
    }
}

// pyftpdlib with the extra listing lines; the arguments are those of scripts/ftp-server.py, then the
// names.
constexpr std::string_view kListingServer = R"(import runpy
import sys
from pyftpdlib.filesystems import AbstractedFS

script, names = sys.argv[1], sys.argv[6:]
listed = AbstractedFS.format_list

def format_list(self, basedir, listing, ignore_err=True):
    yield from listed(self, basedir, listing, ignore_err)
    for name in names:
        yield ("-rw-r--r--   1 owner    group           5 Jan 10 12:34 %s\r\n" % name).encode()

AbstractedFS.format_list = format_list
sys.argv = [script] + sys.argv[2:6]
runpy.run_path(script, run_name="__main__")
)";

}  // namespace

int CountStartingWith(const std::vector<std::string>& lines, std::string_view prefix) {
    int count = 0;
    for (const auto& line : lines) count += line.starts_with(prefix) ? 1 : 0;
    return count;
}

std::vector<std::string> WithoutReplies(const std::vector<std::string>& lines) {
    std::vector<std::string> messages;
    for (const auto& line : lines)
        if (line.size() < 3 ||
            !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
            messages.push_back(line);
    return messages;
}

std::vector<std::string> From(const std::vector<std::string>& lines, std::string_view first) {
    // Empty when first is absent; otherwise first and every line after it.
    auto at = std::find(lines.begin(), lines.end(), first);
    return {at, lines.end()};
}

Section FtpAccount(int number, std::uint16_t port, std::string_view password) {
    // Enciphered with kPasswordKey and put in its stored form, the form the Passw key holds.
    const std::string stored =
        common::StoredPasswordForm(common::EncipherPassword(password, common::kPasswordKey));
    // Key order matters to tests that edit keys by index: index 1 is Host.
    return {"account" + std::to_string(number),
            {{"Protocol", "1"},
             {"Host", "127.0.0.1"},
             {"Port", std::to_string(port)},
             {"UserID", FtpServer::kUser},
             {"Passw", stored}}};
}

ListingServer::ListingServer(const fs::path& folder, const std::vector<std::string>& names) {
    m_root = folder / "root";
    const fs::path state = folder / "state";
    fs::create_directories(m_root);
    fs::create_directories(state);
    // The wrapper script sits in folder beside root, the served files, and state, which receives
    // the port and the server's output.
    WriteFile(folder / "listing-server.py", kListingServer);
    std::vector<std::string> args{"/usr/bin/python3",
                                  (folder / "listing-server.py").string(),
                                  (ScriptsFolder() / "ftp-server.py").string(),
                                  m_root.string(),
                                  state.string(),
                                  FtpServer::kUser,
                                  FtpServer::kPassword};
    // The names follow the six fixed arguments and match sys.argv[6:] in the script, which strips
    // them and itself before running ftp-server.py.
    args.insert(args.end(), names.begin(), names.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (state / "server.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard output goes to state/server.out and standard error joins it, so a failed start can
    // be reported with that output.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const auto argv = Pointers(args);
    const int error = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start python3");
    // ftp-server.py writes the port once the server accepts connections.
    for (const auto deadline = Clock::now() + 10s; m_port == 0 && Clock::now() < deadline;) {
        // A failed extraction stores 0, so the loop retries every 20 ms until a nonzero port is
        // read or 10 s pass.
        std::istringstream(ReadFile(state / "port")) >> m_port;
        if (m_port == 0) std::this_thread::sleep_for(20ms);
    }
    if (m_port == 0) {
        // Stopped here, because the destructor does not run for a constructor that throws.
        Stop(m_pid);
        throw std::runtime_error("the listing server did not start: " + ReadFile(state / "server.out"));
    }
}

ListingServer::~ListingServer() {
    Stop(m_pid);
}

void FtpActionsTest::SetUpTestSuite() {
    // A kind is started only when not yet in the shared map.
    for (const char* kind : {"pure-ftpd", "pyftpdlib"})
        if (!Servers().contains(kind)) Servers().emplace(kind, std::make_unique<FtpServer>(kind));
}

void FtpActionsTest::TearDownTestSuite() {
    // Destroying the unique_ptrs ends each FtpServer.
    Servers().clear();
}

std::map<std::string, std::unique_ptr<FtpServer>, std::less<>>& FtpActionsTest::Servers() {
    // A function-local static, built on first use by any suite.
    static std::map<std::string, std::unique_ptr<FtpServer>, std::less<>> running;
    return running;
}

FtpServer& FtpActionsTest::Server(std::string_view kind) {
    // Only kinds started in SetUpTestSuite may be asked for.
    return *Servers().find(kind)->second;
}

FtpActionsTest::FtpActionsTest() {
    std::string pattern = (fs::temp_directory_path() / "brastovel-ftpact-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, giving each test a fresh folder.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    m_prefix = std::string(test->test_suite_name()) + "-" + test->name();
    // Parameterized names hold '/', as in "Servers/BothServersTest", so it becomes '_' and the
    // prefix stays one path element.
    for (char& c : m_prefix)
        if (c == '/') c = '_';
}

FtpActionsTest::~FtpActionsTest() {
    fs::remove_all(m_dir);
    // Locked folders lie in the server root, outside m_dir; only their owner write bit is given
    // back.
    for (const auto& folder : m_locked)
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
}

std::string FtpActionsTest::LocalFolder(std::string_view name, const Files& files) const {
    const fs::path folder = m_dir / name;
    fs::create_directories(folder);
    for (const auto& [file, content] : files) WriteFile(folder / file, content);
    return folder.string();
}

std::string FtpActionsTest::RemoteFolder(const FtpServer& server, std::string_view name, const Files& files,
                                         bool serverMayWrite) const {
    // E.g. "/FtpActionsTest-RefusedRetrievalAndRefusedDeletion-locked", absolute from the server
    // root.
    const std::string remote = "/" + m_prefix + "-" + std::string(name);
    const fs::path folder = InServer(server, remote);
    fs::create_directories(folder);
    GiveTo(folder, server.Root());
    // Files are written through the server after the folder is handed to its user and before it is
    // locked.
    for (const auto& [file, content] : files) server.WriteFile(remote.substr(1) + "/" + file, content);
    if (!serverMayWrite) {
        m_locked.push_back(folder);
        // All write bits go, so the server's user cannot store into it; the destructor restores
        // only the owner's.
        fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    return remote;
}

fs::path FtpActionsTest::InServer(const FtpServer& server, std::string_view remote) {
    // Dropping the leading slash matters: appending an absolute path with operator/ would replace
    // the root.
    return server.Root() / remote.substr(1);
}

void FtpActionsTest::WriteIni(const std::vector<Section>& sections) const {
    std::string text;
    for (const auto& section : sections) {
        // Sections and keys are written in the order given, with CRLF line ends.
        text += "[" + section.name + "]\r\n";
        for (const auto& [key, value] : section.keys) text += key + "=" + value + "\r\n";
    }
    WriteFile(m_dir / "Brastovel.ini", text);
}

RunOutcome FtpActionsTest::Run() const {
    // Both forms wait at most kRunDeadline.
    return RunToEnd(m_dir, {}, PipeChannel(), kRunDeadline);
}

RunOutcome FtpActionsTest::RunOnTerminal() const {
    return RunToEnd(m_dir, {}, TerminalChannel(), kRunDeadline);
}

// Every TEST_P of BothServersTest, in whichever file, runs against both servers.
INSTANTIATE_TEST_SUITE_P(Servers, BothServersTest, ::testing::Values("pure-ftpd", "pyftpdlib"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // Test names may hold only letters, digits and '_', so "pure-ftpd"
                             // becomes "pureftpd".
                             std::erase(name, '-');
                             return name;
                         });

std::vector<std::string> FtpActionsTest::Journal() const {
    // The runner writes log.txt into the test folder, its current directory.
    return JournalMessages(m_dir / "log.txt");
}

}  // namespace brastovel::testing
