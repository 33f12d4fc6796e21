#pragma once
// The data connection of one FTP transfer (RFC 959 §3.2), owned by TCustomFtpCli: the data
// socket in either mode (active: listen and accept the server's connection; passive: connect to the
// port the server named), the local file, the byte count and the pacing of uploads. The client drives
// the control connection and decides when a transfer is complete: only when both the server's final
// reply and the end of this connection have arrived.
//
// Downloads read at most 4096 bytes per notification (the socket repeats it while data waits).
// Uploads send one block of at most 1460 bytes at a time; the next block is read only when the socket
// reports the previous one sent. Before each block OnProgress may ask to abort: the connection is then
// closed, and the server's reply ends the transfer.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "net/ftplocalfile.h"
#include "net/wsocket.h"
#include "platform/message_loop.h"

namespace brastovel::net {

class FtpDataConnection {
public:
    static constexpr std::size_t kReceiveBlock = 4096;
    static constexpr std::size_t kSendBlock = 1460;

    explicit FtpDataConnection(platform::MessageLoop& loop = platform::MessageLoop::Current());
    FtpDataConnection(const FtpDataConnection&) = delete;
    FtpDataConnection& operator=(const FtpDataConnection&) = delete;

    // --- Notifications to the client (called only when set).
    // Before each block; returns true to abort the transfer.
    std::function<bool()> OnProgress;
    // Trace notes beginning "! ".
    std::function<void(std::string_view note)> OnDisplay;
    // Received lines when the download goes to lines instead of a file (CR, LF and CR LF end a line).
    std::function<void(std::string_view line)> OnLine;
    // Passive mode: the connect ended (0 = up). Upload in passive mode sends STOR only after this.
    std::function<void(int error)> OnConnected;
    // The data connection of the running transfer ended, with the close event's error.
    std::function<void(int error)> OnClosed;
    // An exception escaped the handling of this object's own message (the start of an upload).
    std::function<void(const std::exception& e)> OnBgException;

    TWSocket& Socket() { return m_socket; }
    FtpLocalFile& File() { return m_file; }
    bool IsOpen() const { return m_socket.State() != TSocketState::wsClosed; }

    // Drops any connection without notifications and forgets the previous transfer; ByteCount stays
    // readable until the next transfer begins.
    void Reset();
    // Active mode: listens at localAddr on a port the system picks and returns it. Only a connection
    // from serverAddr is taken; others are closed at once (a third party must not feed or read the
    // transfer). Throws ESocketException.
    std::uint16_t Listen(std::string_view localAddr, std::string_view serverAddr);
    // Passive mode: starts connecting to addr:port; OnConnected follows. Throws ESocketException.
    void Connect(std::string_view addr, std::uint16_t port);

    // A download begins: received bytes go to File(), or to OnLine when toLines.
    void BeginDownload(bool toLines);
    // An upload of File() begins; blocks flow once both the connection is up and ServerAccepted().
    void BeginUpload();
    // The server accepted the upload command (150 or 125).
    void ServerAccepted();

    std::int64_t ByteCount() const { return m_byteCount; }
    // Milliseconds (platform::TickCount) at which the data started moving; 0 before.
    std::int64_t StartTick() const { return m_startTick; }
    // A local read or write failed: the transfer cannot be complete whatever the server says.
    bool LocalFailure() const { return m_localFailure; }
    // OnProgress asked to abort this transfer.
    bool Aborted() const { return m_aborted; }

private:
    static constexpr std::uint32_t kMsgStartSending = platform::WM_USER + 2;
    static constexpr std::size_t kDiscardBlock = 2048;

    void Display(std::string_view note);
    bool CheckAbort();
    void ClearHandlers();
    void OnAccept(TCustomWSocket& sender, int error);
    void OnPassiveConnected(TCustomWSocket& sender, int error);
    void ConnectionReady();
    void SetTransferHandlers();
    void ReceiveBlock();
    void DeliverLines(std::string_view data);
    void DownloadClosed(int error);
    void SendNextBlock(int error);
    void UploadClosed(int error);
    void HandleMessage(const platform::Message& msg);

    platform::MessageTarget m_target;
    TWSocket m_socket;
    FtpLocalFile m_file;
    std::string m_serverAddr;  // active mode: the only address a data connection is taken from
    std::string m_partialLine;
    bool m_afterCr = false;
    enum class Direction : int { None, Download, Upload };

    bool m_passive = false;
    Direction m_direction = Direction::None;
    bool m_toLines = false;
    bool m_up = false;
    bool m_serverAccepted = false;
    bool m_endOfFile = false;
    bool m_localFailure = false;
    bool m_aborted = false;
    std::int64_t m_byteCount = 0;
    std::int64_t m_startTick = 0;
    char m_block[kReceiveBlock];
};

}  // namespace brastovel::net
