#pragma once
// A scripted FTP server for protocol tests. It listens on 127.0.0.1 (port 0), accepts one control
// connection and plays a script on its own thread: send reply lines, read the client's commands (all
// of them are recorded), open data connections in either mode (active: connect back to the address of
// the last PORT command; passive: answer PASV with its own listener) and move data over them. After the
// script it goes on recording commands until the client closes or the peer is destroyed. Every wait is
// bounded; a step that times out ends the script and is reported by Failure().

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace brastovel::testing {

struct PeerStep {
    enum class Kind : int {
        Reply,        // send text followed by CR LF
        Raw,          // send text as it is
        Command,      // wait for one command line
        Connect,      // active mode: connect to the address of the last PORT command
        Passive,      // listen on a free port, reply "227 Entering Passive Mode (...)", accept later
        Accept,       // accept the client's connection to the passive listener
        Send,         // send text over the data connection
        SendBytes,    // send count pattern bytes over the data connection (stops if the client closes)
        Receive,      // read the data connection until the client closes it
        CloseData,    // close the data connection
        ResetData,    // close the data connection with a reset (RST)
        Hangup,       // close the control connection
        Pause,        // wait count milliseconds
        WaitDataEnd,  // wait until the client closes the data connection, without reading
    };
    Kind kind;
    std::string text;
    std::int64_t count = 0;
};

// Script helpers: {Reply("220 ready"), Command(), Reply("331 password"), ...}
inline PeerStep Answer(std::string line) {
    return {PeerStep::Kind::Reply, std::move(line)};
}
inline PeerStep Raw(std::string bytes) {
    return {PeerStep::Kind::Raw, std::move(bytes)};
}
inline PeerStep Command() {
    return {PeerStep::Kind::Command, {}};
}
inline PeerStep ConnectData() {
    return {PeerStep::Kind::Connect, {}};
}
inline PeerStep Passive() {
    return {PeerStep::Kind::Passive, {}};
}
inline PeerStep AcceptData() {
    return {PeerStep::Kind::Accept, {}};
}
inline PeerStep SendData(std::string bytes) {
    return {PeerStep::Kind::Send, std::move(bytes)};
}
inline PeerStep SendPattern(std::int64_t count) {
    return {PeerStep::Kind::SendBytes, {}, count};
}
inline PeerStep ReceiveData() {
    return {PeerStep::Kind::Receive, {}};
}
inline PeerStep CloseData() {
    return {PeerStep::Kind::CloseData, {}};
}
inline PeerStep ResetData() {
    return {PeerStep::Kind::ResetData, {}};
}
inline PeerStep Hangup() {
    return {PeerStep::Kind::Hangup, {}};
}
inline PeerStep Pause(int ms) {
    return {PeerStep::Kind::Pause, {}, ms};
}
inline PeerStep WaitDataEnd() {
    return {PeerStep::Kind::WaitDataEnd, {}};
}

// The byte at offset i of SendPattern's data.
inline char PatternByte(std::int64_t i) {
    return static_cast<char>('a' + i % 23);
}

class FtpPeer {
public:
    explicit FtpPeer(std::vector<PeerStep> script,
                     std::chrono::milliseconds stepTimeout = std::chrono::milliseconds(5000));
    ~FtpPeer();
    FtpPeer(const FtpPeer&) = delete;
    FtpPeer& operator=(const FtpPeer&) = delete;

    std::uint16_t Port() const { return m_port; }

    // Waits (bounded) until the script has been played; true when it ran to its end.
    bool WaitScriptDone(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

    std::vector<std::string> Commands() const;
    std::string Received() const;  // bytes read by Receive steps
    std::string Failure() const;   // empty when every step worked

private:
    void Run();
    void Play();
    bool Step(const PeerStep& step);
    bool ReadCommand(std::string& line);
    bool ConnectToPortAddress();
    bool AcceptPassive();
    bool SendAll(int fd, std::string_view bytes);
    bool WaitReadable(int fd);
    void Fail(std::string text);
    void Record(std::string line);

    std::vector<PeerStep> m_script;
    std::chrono::milliseconds m_timeout;
    platform::UniqueFd m_listener;
    platform::UniqueFd m_control;
    platform::UniqueFd m_passive;
    platform::UniqueFd m_data;
    platform::UniqueFd m_stopRead;  // readable once the peer is being destroyed
    platform::UniqueFd m_stopWrite;
    std::uint16_t m_port = 0;
    std::string m_pending;  // control bytes read but not yet a full line

    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::string m_received;
    std::string m_failure;
    bool m_scriptDone = false;
    bool m_scriptEnded = false;
    std::condition_variable m_ended;
    std::thread m_thread;
};

}  // namespace brastovel::testing
