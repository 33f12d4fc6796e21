#pragma once
// A real FTP server from Debian (pure-ftpd or pyftpdlib) on 127.0.0.1 and a free port, for integration
// tests: started through scripts/ftp-server.sh with a private configuration in a temporary folder and
// stopped by its pid when the object goes away.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace brastovel::testing {

class FtpServer {
public:
    // Starts kind ("pure-ftpd" or "pyftpdlib"). Throws std::runtime_error when the server does not
    // start. User and password: kUser, kPassword.
    explicit FtpServer(std::string_view kind);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    static constexpr const char* kUser = "brastovel";
    static constexpr const char* kPassword = "secret";

    std::uint16_t Port() const { return m_port; }
    // The folder the user sees as "/".
    const std::filesystem::path& Root() const { return m_root; }

    // Puts a file into the served folder, owned like the folder, so that the server may change it.
    void WriteFile(std::string_view name, std::string_view content) const;
    // Makes a sparse file of the given size in the served folder.
    void MakeSparseFile(std::string_view name, std::int64_t size) const;
    std::string ReadFile(std::string_view name) const;

private:
    void GiveToServer(const std::filesystem::path& path) const;

    std::filesystem::path m_folder;
    std::filesystem::path m_root;
    std::filesystem::path m_state;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

// scripts/ of the source tree (from BRASTOVEL_SOURCE, else relative to the test's build folder).
std::filesystem::path ScriptsFolder();

}  // namespace brastovel::testing
