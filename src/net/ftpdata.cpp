/*
 * Runs the data socket of one FTP transfer: Listen and OnAccept set it up in active mode, Connect
 * and OnPassiveConnected in passive mode, and BeginDownload or BeginUpload give the direction.
 * ConnectionReady runs once the connection is up and the direction known, in whichever order they
 * arrive, and installs the transfer handlers. Downloads flow from ReceiveBlock into the local file
 * or DeliverLines. Uploads are a chain of SendNextBlock calls, each run by the previous block's
 * data-sent event; the first is started by a posted message in active mode or by ServerAccepted in
 * passive mode.
 */
#include "net/ftpdata.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <string>

#include "platform/tick.h"

namespace brastovel::net {

// Messages posted to m_target go to HandleMessage, which starts active uploads.
FtpDataConnection::FtpDataConnection(platform::MessageLoop& loop)
    : m_target([this](const platform::Message& msg) { HandleMessage(msg); }, loop), m_socket(loop) {}

void FtpDataConnection::Display(std::string_view note) {
    if (OnDisplay) OnDisplay(note);
}

// False when OnProgress is unset or returns false; otherwise the abort is recorded and the socket
// closed.
bool FtpDataConnection::CheckAbort() {
    if (!OnProgress || !OnProgress()) return false;
    m_aborted = true;
    Display("! Abort requested");
    m_socket.Close();
    return true;
}

void FtpDataConnection::ClearHandlers() {
    m_socket.OnSessionAvailable = nullptr;
    m_socket.OnSessionConnected = nullptr;
    m_socket.OnSessionClosed = nullptr;
    m_socket.OnDataAvailable = nullptr;
    m_socket.OnDataSent = nullptr;
}

void FtpDataConnection::Reset() {
    // Handlers are cleared first, so the Abort below reports nothing to the old transfer;
    // m_byteCount is left as it is.
    ClearHandlers();
    if (m_socket.State() != TSocketState::wsClosed) m_socket.Abort();
    m_file.Close();
    m_serverAddr.clear();
    m_partialLine.clear();
    m_direction = Direction::None;
    m_afterCr = m_toLines = false;
    m_up = m_serverAccepted = m_endOfFile = m_localFailure = m_aborted = false;
    m_startTick = 0;
}

std::uint16_t FtpDataConnection::Listen(std::string_view localAddr, std::string_view serverAddr) {
    m_serverAddr = serverAddr;
    m_passive = false;
    m_socket.SetProto("tcp");
    m_socket.SetAddr(localAddr);
    // Port 0 lets the system choose; the return value reads back the port actually bound.
    m_socket.SetPort("0");
    m_socket.SetLingerOnOff(TSocketLingerOnOff::wsLingerOn);
    m_socket.SetLingerTimeout(10);
    m_socket.OnSessionAvailable = [this](TCustomWSocket& sender, int error) { OnAccept(sender, error); };
    m_socket.Listen();
    return static_cast<std::uint16_t>(std::stoi(m_socket.GetLocalPortText()));
}

void FtpDataConnection::Connect(std::string_view addr, std::uint16_t port) {
    m_passive = true;
    m_socket.SetProto("tcp");
    m_socket.SetAddr(addr);
    m_socket.SetPort(std::to_string(port));
    m_socket.SetLingerOnOff(TSocketLingerOnOff::wsLingerOff);
    m_socket.SetLingerTimeout(0);
    m_socket.OnSessionConnected = [this](TCustomWSocket& sender, int error) {
        OnPassiveConnected(sender, error);
    };
    m_socket.Connect();
}

void FtpDataConnection::BeginDownload(bool toLines) {
    m_direction = Direction::Download;
    m_toLines = toLines;
    m_byteCount = 0;
    // When the server connected before the transfer command, the connection is already up and
    // handling starts now.
    if (m_up) ConnectionReady();
}

void FtpDataConnection::BeginUpload() {
    m_direction = Direction::Upload;
    m_byteCount = 0;
    if (m_up) ConnectionReady();
}

// Some servers connect as soon as they have the PORT command, before the transfer command.
void FtpDataConnection::OnAccept(TCustomWSocket& sender, int error) {
    if (error != 0) return;
    platform::UniqueFd accepted = sender.Accept();
    if (!accepted) return;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(accepted.Get(), reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        WSocketDottedAddr(peer.sin_addr.s_addr) != m_serverAddr)
        return;  // not the server: dropped, and the socket keeps listening
    // The listening socket's handlers are dropped before it is closed, and the accepted socket
    // takes its place.
    ClearHandlers();
    m_socket.Close();
    // An orderly close: the end of an upload must reach the server after its last byte.
    m_socket.SetLingerOnOff(TSocketLingerOnOff::wsLingerOff);
    m_socket.SetLingerTimeout(10);
    m_socket.Dup(std::move(accepted));
    m_up = true;
    // Without a direction yet, the later BeginDownload or BeginUpload calls ConnectionReady.
    if (m_direction != Direction::None) ConnectionReady();
}

void FtpDataConnection::OnPassiveConnected(TCustomWSocket&, int error) {
    if (error == 0) {
        m_up = true;
        ConnectionReady();
    }
    if (OnConnected) OnConnected(error);
}

// The connection is up and the direction known.
void FtpDataConnection::ConnectionReady() {
    SetTransferHandlers();
    // Downloads and passive uploads mark their start now; a passive upload still sends nothing
    // until ServerAccepted. An active upload posts its start message only if the server already
    // accepted and no chain has started.
    if (m_direction == Direction::Download || m_passive) {
        m_startTick = platform::TickCount();
    } else if (m_serverAccepted && m_startTick == 0) {
        m_target.Post(kMsgStartSending);
    }
}

void FtpDataConnection::SetTransferHandlers() {
    m_socket.OnSessionConnected = nullptr;
    m_socket.OnSessionAvailable = nullptr;
    if (m_direction == Direction::Download) {
        m_socket.OnSessionClosed = [this](TCustomWSocket&, int error) { DownloadClosed(error); };
        m_socket.OnDataAvailable = [this](TCustomWSocket&, int) { ReceiveBlock(); };
        m_socket.OnDataSent = nullptr;
        return;
    }
    m_socket.OnSessionClosed = [this](TCustomWSocket&, int error) { UploadClosed(error); };
    if (m_passive) return;  // blocks start from ServerAccepted
    // Active upload: bytes the server sends are read and thrown away, 2048 at a time.
    m_socket.OnDataAvailable = [](TCustomWSocket& sender, int) {
        char discard[kDiscardBlock];
        sender.Receive(discard);
    };
    m_socket.OnDataSent = [this](TCustomWSocket&, int error) { SendNextBlock(error); };
}

void FtpDataConnection::ReceiveBlock() {
    if (CheckAbort()) return;
    const std::int64_t count = m_socket.Receive(m_block);
    if (count > 0) {
        m_byteCount += count;
        const std::string_view data(m_block, static_cast<std::size_t>(count));
        if (m_toLines) {
            DeliverLines(data);
        } else if (!m_file.Write(data)) {
            Display("! Error writing local file");
            m_localFailure = true;
            // m_localFailure marks the transfer incomplete whatever the server replies, and the
            // socket is shut down both ways.
            m_socket.Shutdown(2);
        }
    } else if (count < 0 && m_socket.State() == TSocketState::wsConnected &&
               m_socket.LastError() != WSAEWOULDBLOCK) {
        Display("! Data: Receive error " + std::to_string(m_socket.LastError()));
        m_socket.Shutdown(2);
    }
}

// CR, LF and CR LF each end one line, and m_afterCr spans blocks, so a pair split between two
// reads ends only one line. Example: "ab\r\ncd\n" gives "ab" at the CR, skips the LF, then "cd" at
// the LF.
void FtpDataConnection::DeliverLines(std::string_view data) {
    for (const char c : data) {
        if (c == '\n' && m_afterCr) {
            m_afterCr = false;  // the LF of a CR LF pair
            continue;
        }
        m_afterCr = c == '\r';
        if (c != '\r' && c != '\n') {
            m_partialLine += c;
            continue;
        }
        if (OnLine) OnLine(m_partialLine);
        m_partialLine.clear();
    }
}

void FtpDataConnection::DownloadClosed(int error) {
    // A final line without an ending is delivered at close.
    if (!m_partialLine.empty() && OnLine) OnLine(m_partialLine);
    m_partialLine.clear();
    // Close writes out the buffered data, so a late write failure shows here.
    if (!m_file.Close()) {
        Display("! Error writing local file");
        m_localFailure = true;
    }
    if (OnClosed) OnClosed(error);
}

void FtpDataConnection::ServerAccepted() {
    m_serverAccepted = true;
    // Active mode: posts the start message if the connection is up and no chain has started;
    // otherwise ConnectionReady posts it when the accept arrives.
    if (!m_passive) {  // the accept starts the blocks when it comes later
        if (m_up && m_startTick == 0) m_target.Post(kMsgStartSending);
        return;
    }
    // Passive mode: the data-sent handler is installed only now, and the first block is sent
    // directly.
    m_socket.OnDataSent = [this](TCustomWSocket&, int error) { SendNextBlock(error); };
    SendNextBlock(0);
}

void FtpDataConnection::HandleMessage(const platform::Message& msg) {
    // Only the start-sending message counts, and only once per transfer: a set m_startTick means a
    // chain is running.
    if (msg.message != kMsgStartSending || !m_up || m_startTick != 0) return;
    m_startTick = platform::TickCount();
    try {
        SendNextBlock(0);
    } catch (const std::exception& e) {
        if (!OnBgException) throw;
        OnBgException(e);
    }
}

void FtpDataConnection::SendNextBlock(int error) {
    if (!m_file.IsOpen() || CheckAbort()) return;
    if (error != 0) {
        Display("! Error #" + std::to_string(error) + " sending data");
        m_socket.Close();
        return;
    }
    // One chain of blocks: in active mode it starts with the start-sending message (m_startTick set),
    // not with the socket's first write event.
    if (m_endOfFile || !m_serverAccepted || !m_up || m_startTick == 0) return;
    char block[kSendBlock];
    const std::int64_t count = m_file.Read(block, sizeof block);
    // Read gives 0 at the end of the file, a positive count for a block, and -1 on failure.
    if (count == 0) {
        // Everything is in the socket: the orderly close sends it before the end of the stream.
        m_endOfFile = true;
        m_socket.CloseDelayed();
    } else if (count > 0) {
        m_byteCount += count;
        m_socket.Send(std::span<const char>(block, static_cast<std::size_t>(count)));
    } else {
        Display("! Error reading file");
        m_localFailure = true;
        m_socket.Close();
    }
}

void FtpDataConnection::UploadClosed(int error) {
    m_file.Close();
    if (OnClosed) OnClosed(error);
}

}  // namespace brastovel::net
